#pragma once

#include "utils/ordered_json.h"

#include <QJsonValue>

// The signed-in user's wallet.
struct Wallet {
    double balance = 0;

    // A "balance" text that is not a number throws json::JsonFormatError.
    static Wallet fromJson(const QJsonValue &json);
    OrderedJson toJson() const;

    bool operator==(const Wallet &) const = default;
};
