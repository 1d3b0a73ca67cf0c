/*
 * Reads the wallet and credits a user's balance, with amounts held as doubles rather than the
 * integer cents of the order calls.
 */
#include "api/wallet_api.h"

#include "api/http_client.h"
#include "domain/entities/order_detail.h"
#include "utils/json_reader.h"
#include "utils/ordered_json.h"

QCoro::Task<Result<Wallet>> WalletApi::getWalletInfo()
{
    return HttpClient::instance().api().get<Wallet>(QStringLiteral("/wallet/info"), &Wallet::fromJson);
}

QCoro::Task<Result<double>> WalletApi::adminRecharge(qint64 userId, double amount, QString idempotencyKey)
{
    OrderedJson body;
    // User 7 and amount 12.5 give {"user_id":7,"amount":12.5}.
    body.add(QStringLiteral("user_id"), userId).add(QStringLiteral("amount"), amount);
    // An empty key is left out of the body, and such a request has no protection against being
    // credited twice when it is repeated.
    if (!idempotencyKey.isEmpty())
        body.add(QStringLiteral("idempotency_key"), idempotencyKey);
    return HttpClient::instance().api().post<double>(QStringLiteral("/admin/wallet/recharge"), body,
                                                     [](const QJsonValue &v) {
                                                         // Only "balance" is taken from the answer; money
                                                         // turns it into a double.
                                                         const json::JsonReader r(v, QStringLiteral("data"));
                                                         // Number, numeric text (0 when not), else 0.
                                                         return OrderDetail::money(r.value(QStringLiteral("balance")));
                                                     });
}
