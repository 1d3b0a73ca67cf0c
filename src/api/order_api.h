#pragma once

#include "api/request_options.h"
#include "domain/entities/order_detail.h"
#include "utils/result.h"

#include <QJsonArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Money is integer cents and goes out as a text with exactly two decimals ("100.00");
// optional arguments that are none are left out of the body.
class OrderApi {
public:
    static QCoro::Task<Result<OrderDetail>> createOrder(QString tid, qint64 amountCents, qint64 depositCents, QString deadline,
                                                        QString remark, QString idempotencyKey);
    // Only the given members are sent; none of them gives an empty object.
    static QCoro::Task<Result<std::optional<OrderDetail>>> modifyOrder(QString orderNo,
                                                                       std::optional<qint64> amountCents = std::nullopt,
                                                                       std::optional<qint64> depositCents = std::nullopt,
                                                                       std::optional<QString> deadline = std::nullopt,
                                                                       std::optional<QString> remark = std::nullopt);
    static QCoro::Task<Result<std::optional<OrderDetail>>> confirmModification(QString orderNo, bool accept);
    static QCoro::Task<Result<OrderDetail>> requestAcceptance(QString orderNo);
    static QCoro::Task<Result<OrderDetail>> handleAcceptance(QString orderNo, bool accept);
    static QCoro::Task<Result<OrderDetail>> cancelOrder(QString orderNo);
    static QCoro::Task<Result<OrderDetail>> getOrderByNo(QString orderNo);
    static QCoro::Task<Result<OrderDetail>> completePayment(QString orderNo, qint64 feeCents,
                                                            std::optional<qint64> playerCents = std::nullopt,
                                                            std::optional<qint64> merchantCents = std::nullopt);
    static QCoro::Task<Result<OrderDetail>> arbitrate(QString orderNo, qint64 feeCents,
                                                      std::optional<qint64> playerCents = std::nullopt,
                                                      std::optional<qint64> merchantCents = std::nullopt);
    static QCoro::Task<Result<Unit>> submitReview(QString orderNo, int rating);
    // The intent button sends "group_tid", "merchant_accid" and "msg_text".
    static QCoro::Task<Result<Unit>> markInterested(RequestBody body);
    // Team conversations with an active order, as they came; empty when absent.
    static QCoro::Task<Result<QJsonArray>> getActiveConversations();

    // Cents as a text with two decimals.
    static QString moneyText(qint64 cents);
    // OrderDetail when the payload is an object, none otherwise.
    static std::optional<OrderDetail> orderOrNone(const QJsonValue &payload);
};
