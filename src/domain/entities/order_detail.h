#pragma once

#include "utils/ordered_json.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The backend's full record of one order, keyed by its order number. Money arrives
// as numbers or numeric texts; times stay texts exactly as sent.
struct OrderDetail {
    QString orderNo;
    QString tid;
    QString merchantAccid;
    QString playerAccid;
    QString customerServiceAccid;
    std::optional<QString> accountOwnerAccid;
    double amount = 0;
    double deposit = 0;
    double fee = 0;
    double playerAmount = 0;
    double merchantSettlement = 0;
    QString deadline;
    QString remark;
    std::optional<QString> confirmDeadline;
    std::optional<QString> acceptanceDeadline;
    std::optional<QString> paymentDeadline;
    int status = 0;
    std::optional<QString> cancelBy;
    std::optional<QString> arbitrationBy;
    std::optional<QString> arbitrationReason;
    QString createdAt;
    std::optional<QString> completedAt;
    std::optional<int> merchantRating;
    std::optional<int> playerRating;
    std::optional<double> pendingAmount;
    std::optional<double> pendingDeposit;
    std::optional<QString> pendingDeadline;
    std::optional<QString> pendingRemark;

    // Throws json::JsonTypeError as the decoding rules say.
    static OrderDetail fromJson(const QJsonValue &json);
    // All 28 keys in declaration order; absent members as null.
    OrderedJson toJson() const;

    bool operator==(const OrderDetail &) const = default;

    // The money converters used by fromJson.
    static double money(const QJsonValue &v);
    static std::optional<double> moneyOrNone(const QJsonValue &v);
};

size_t qHash(const OrderDetail &o, size_t seed = 0) noexcept;
