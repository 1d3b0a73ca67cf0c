/*
 * Decodes the wallet balance from a number or a numeric text and writes it back as a number.
 */
#include "domain/entities/wallet.h"

#include "utils/json_reader.h"

Wallet Wallet::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("wallet"));
    Wallet w;
    const QJsonValue b = r.value(QStringLiteral("balance"));
    // Any other kind, including a missing balance, keeps the 0 from the struct.
    if (b.isDouble()) {
        w.balance = b.toDouble();
    } else if (b.isString()) {
        const auto parsed = json::parseDouble(b.toString());
        // Only the first 64 characters are quoted, which keeps the error message short.
        if (!parsed)
            throw json::JsonFormatError(QStringLiteral("\"wallet.balance\": not a number: \"%1\"").arg(b.toString().left(64)));
        w.balance = *parsed;
    }
    return w;
}

OrderedJson Wallet::toJson() const
{
    OrderedJson o;
    o.add(QStringLiteral("balance"), balance);
    return o;
}
