/*
 * Turns each order operation into one HTTP request through the shared ApiClient and hands back the
 * client's task, so callers await the result and find success or failure in it. Amounts come in as
 * whole cents and leave as text through one formatter. Replies are decoded by a function passed
 * along with most requests: some must hold an order, others may succeed without one. No state is
 * kept here between calls.
 */
#include "api/order_api.h"

#include "api/http_client.h"
#include "utils/json_reader.h"
#include "utils/money.h"
#include "utils/ordered_json.h"

namespace {

// Only the order number goes through ApiClient::segment; the action is appended as it stands, so
// it must bring its own leading slash. If segment leaves "A1" unchanged, "A1" with "/cancel" gives
// "/orders/A1/cancel".
QString orderPath(const QString &orderNo, const char *action)
{
    return QStringLiteral("/orders/") + ApiClient::segment(orderNo) + QLatin1String(action);
}

// Shared by completePayment and arbitrate, so both send the same keys. The fee is always written,
// while an amount that is not given leaves its key out altogether instead of sending null.
OrderedJson settlementBody(qint64 fee, const std::optional<qint64> &playerAmount,
                           const std::optional<qint64> &merchantSettlement)
{
    OrderedJson body;
    body.add(QStringLiteral("fee"), OrderApi::moneyText(fee));
    // Tests whether a value was given, not whether it is non-zero: an amount of 0 cents is still
    // sent.
    if (playerAmount)
        body.add(QStringLiteral("player_amount"), OrderApi::moneyText(*playerAmount));
    if (merchantSettlement)
        body.add(QStringLiteral("merchant_settlement"), OrderApi::moneyText(*merchantSettlement));
    return body;
}

} // namespace

QString OrderApi::moneyText(qint64 cents)
{
    return money::text(cents);
}

// Decoder for replies that may succeed without an order: anything but a JSON object, such as null
// or a string, becomes none rather than an error. Callers must therefore handle a successful
// result that is empty.
std::optional<OrderDetail> OrderApi::orderOrNone(const QJsonValue &payload)
{
    if (!payload.isObject())
        return std::nullopt;
    return OrderDetail::fromJson(payload);
}

// The idempotency key comes from the caller and is not generated here, so a retry of the same
// order has to pass the same key again. The deadline is forwarded as text, without parsing.
QCoro::Task<Result<OrderDetail>> OrderApi::createOrder(QString tid, qint64 amount, qint64 deposit, QString deadline,
                                                       QString remark, QString idempotencyKey)
{
    OrderedJson body;
    body.add(QStringLiteral("tid"), tid)
        .add(QStringLiteral("amount"), moneyText(amount))
        .add(QStringLiteral("deposit"), moneyText(deposit))
        .add(QStringLiteral("deadline"), deadline)
        .add(QStringLiteral("remark"), remark)
        .add(QStringLiteral("idempotency_key"), idempotencyKey);
    return HttpClient::instance().api().post<OrderDetail>(QStringLiteral("/orders/create"), body,
                                                          &OrderDetail::fromJson);
}

// Sends only the fields that were given. An empty remark is a given value and goes out as "",
// whereas nullopt omits the key; with no field given, the request is still made with nothing added
// to the body.
QCoro::Task<Result<std::optional<OrderDetail>>> OrderApi::modifyOrder(QString orderNo, std::optional<qint64> amount,
                                                                      std::optional<qint64> deposit,
                                                                      std::optional<QString> deadline,
                                                                      std::optional<QString> remark)
{
    OrderedJson body;
    if (amount)
        body.add(QStringLiteral("amount"), moneyText(*amount));
    if (deposit)
        body.add(QStringLiteral("deposit"), moneyText(*deposit));
    if (deadline)
        body.add(QStringLiteral("deadline"), *deadline);
    if (remark)
        body.add(QStringLiteral("remark"), *remark);
    return HttpClient::instance().api().put<std::optional<OrderDetail>>(
        QStringLiteral("/orders/") + ApiClient::segment(orderNo), body, &OrderApi::orderOrNone);
}

// Accepting and refusing use the same endpoint; only the boolean in the body tells them apart, so
// it is written in both cases.
QCoro::Task<Result<std::optional<OrderDetail>>> OrderApi::confirmModification(QString orderNo, bool accept)
{
    OrderedJson body;
    body.add(QStringLiteral("accept"), accept);
    return HttpClient::instance().api().post<std::optional<OrderDetail>>(orderPath(orderNo, "/confirm"), body,
                                                                         &OrderApi::orderOrNone);
}

QCoro::Task<Result<OrderDetail>> OrderApi::requestAcceptance(QString orderNo)
{
    return HttpClient::instance().api().post<OrderDetail>(orderPath(orderNo, "/request-acceptance"), {},
                                                          &OrderDetail::fromJson);
}

QCoro::Task<Result<OrderDetail>> OrderApi::handleAcceptance(QString orderNo, bool accept)
{
    OrderedJson body;
    body.add(QStringLiteral("accept"), accept);
    return HttpClient::instance().api().post<OrderDetail>(orderPath(orderNo, "/handle-acceptance"), body,
                                                          &OrderDetail::fromJson);
}

QCoro::Task<Result<OrderDetail>> OrderApi::cancelOrder(QString orderNo)
{
    return HttpClient::instance().api().post<OrderDetail>(orderPath(orderNo, "/cancel"), {}, &OrderDetail::fromJson);
}

// The number follows a "by-no" prefix here, so orderPath does not fit and segment is applied
// directly.
QCoro::Task<Result<OrderDetail>> OrderApi::getOrderByNo(QString orderNo)
{
    return HttpClient::instance().api().get<OrderDetail>(QStringLiteral("/orders/by-no/") + ApiClient::segment(orderNo),
                                                         &OrderDetail::fromJson);
}

QCoro::Task<Result<OrderDetail>> OrderApi::completePayment(QString orderNo, qint64 fee,
                                                           std::optional<qint64> playerAmount,
                                                           std::optional<qint64> merchantSettlement)
{
    return HttpClient::instance().api().post<OrderDetail>(orderPath(orderNo, "/complete-payment"),
                                                          settlementBody(fee, playerAmount, merchantSettlement),
                                                          &OrderDetail::fromJson);
}

// Differs from completePayment only in the action at the end of the path.
QCoro::Task<Result<OrderDetail>> OrderApi::arbitrate(QString orderNo, qint64 fee, std::optional<qint64> playerAmount,
                                                     std::optional<qint64> merchantSettlement)
{
    return HttpClient::instance().api().post<OrderDetail>(orderPath(orderNo, "/arbitrate"),
                                                          settlementBody(fee, playerAmount, merchantSettlement),
                                                          &OrderDetail::fromJson);
}

// The order number travels in the body, so it is not passed through segment, and its key is
// spelled "orderNo", unlike the snake_case keys of the other requests.
QCoro::Task<Result<Unit>> OrderApi::submitReview(QString orderNo, int rating)
{
    OrderedJson body;
    body.add(QStringLiteral("orderNo"), orderNo).add(QStringLiteral("rating"), rating);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/reviews"), body);
}

// The caller builds the whole body; it is moved on without a look at its keys.
QCoro::Task<Result<Unit>> OrderApi::markInterested(RequestBody body)
{
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/orders/mark_interested"), std::move(body));
}

QCoro::Task<Result<QJsonArray>> OrderApi::getActiveConversations()
{
    return HttpClient::instance().api().get<QJsonArray>(QStringLiteral("/orders/active-conversations"),
                                                        [](const QJsonValue &v) {
                                                            // An absent payload counts as an empty list. This
                                                            // test has to come before requireArray, which is
                                                            // given only payloads that are present.
                                                            if (json::JsonReader::isAbsent(v))
                                                                return QJsonArray();
                                                            return json::requireArray(v);
                                                        });
}
