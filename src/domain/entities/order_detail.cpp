/*
 * Decodes the backend's order record into an OrderDetail, writes it back as JSON and hashes it.
 * fromJson reads the members through one JsonReader and passes money through two converters that
 * accept numbers and numeric texts alike. toJson writes the same keys, so a decoded record can go
 * out again, its money now always as numbers. qHash covers the same members as the defaulted
 * operator==, so a new member has to be added to the decoder, the encoder and the hash together.
 */
#include "domain/entities/order_detail.h"

#include "utils/json_reader.h"

#include <QHash>

// For money that always needs a value: 12.5 and "12.5" both give 12.5, while a missing member,
// null, a bool or a text that does not parse gives 0.0 instead of throwing. One odd amount
// therefore does not reject the whole order.
double OrderDetail::money(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString())
        return json::parseDouble(v.toString()).value_or(0.0);
    return 0.0;
}

// Converts as money() does, but answers none where that gives 0.0. A pending amount of "0" thus
// stays distinct from no pending amount: "0" gives 0.0, null gives none.
std::optional<double> OrderDetail::moneyOrNone(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString())
        return json::parseDouble(v.toString());
    return std::nullopt;
}

OrderDetail OrderDetail::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("order"));
    OrderDetail o;
    o.orderNo = r.requiredString(QStringLiteral("order_no"));
    o.tid = r.requiredString(QStringLiteral("tid"));
    o.merchantAccid = r.requiredString(QStringLiteral("merchant_accid"));
    o.playerAccid = r.requiredString(QStringLiteral("player_accid"));
    o.customerServiceAccid = r.requiredString(QStringLiteral("customer_service_accid"));
    o.accountOwnerAccid = r.optionalString(QStringLiteral("account_owner_accid"));
    // r.value() hands over the raw JSON value, which leaves the check of its kind to money()
    // rather than to the reader.
    o.amount = money(r.value(QStringLiteral("amount")));
    o.deposit = money(r.value(QStringLiteral("deposit")));
    o.fee = money(r.value(QStringLiteral("fee")));
    o.playerAmount = money(r.value(QStringLiteral("player_amount")));
    o.merchantSettlement = money(r.value(QStringLiteral("merchant_settlement")));
    o.deadline = r.requiredString(QStringLiteral("deadline"));
    o.remark = r.requiredString(QStringLiteral("remark"));
    o.confirmDeadline = r.optionalString(QStringLiteral("confirm_deadline"));
    o.acceptanceDeadline = r.optionalString(QStringLiteral("acceptance_deadline"));
    o.paymentDeadline = r.optionalString(QStringLiteral("payment_deadline"));
    // Kept as the plain number, not as an OrderStatus, so a status outside 1..6 is still written
    // back unchanged by toJson; order_status::fromInt gives it its meaning.
    o.status = r.requiredTruncated<int>(QStringLiteral("status"));
    o.cancelBy = r.optionalString(QStringLiteral("cancel_by"));
    o.arbitrationBy = r.optionalString(QStringLiteral("arbitration_by"));
    o.arbitrationReason = r.optionalString(QStringLiteral("arbitration_reason"));
    o.createdAt = r.requiredString(QStringLiteral("created_at"));
    o.completedAt = r.optionalString(QStringLiteral("completed_at"));
    o.merchantRating = r.optionalTruncated<int>(QStringLiteral("merchant_rating"));
    o.playerRating = r.optionalTruncated<int>(QStringLiteral("player_rating"));
    // These two use moneyOrNone because 0 would read as a proposed amount of zero.
    o.pendingAmount = moneyOrNone(r.value(QStringLiteral("pending_amount")));
    o.pendingDeposit = moneyOrNone(r.value(QStringLiteral("pending_deposit")));
    o.pendingDeadline = r.optionalString(QStringLiteral("pending_deadline"));
    o.pendingRemark = r.optionalString(QStringLiteral("pending_remark"));
    return o;
}

OrderedJson OrderDetail::toJson() const
{
    OrderedJson j;
    // Optional members go through addOrNull so that their keys stay in the output: an order
    // without a rating still has "merchant_rating", with null.
    j.add(QStringLiteral("order_no"), orderNo)
        .add(QStringLiteral("tid"), tid)
        .add(QStringLiteral("merchant_accid"), merchantAccid)
        .add(QStringLiteral("player_accid"), playerAccid)
        .add(QStringLiteral("customer_service_accid"), customerServiceAccid)
        .addOrNull(QStringLiteral("account_owner_accid"), accountOwnerAccid)
        .add(QStringLiteral("amount"), amount)
        .add(QStringLiteral("deposit"), deposit)
        .add(QStringLiteral("fee"), fee)
        .add(QStringLiteral("player_amount"), playerAmount)
        .add(QStringLiteral("merchant_settlement"), merchantSettlement)
        .add(QStringLiteral("deadline"), deadline)
        .add(QStringLiteral("remark"), remark)
        .addOrNull(QStringLiteral("confirm_deadline"), confirmDeadline)
        .addOrNull(QStringLiteral("acceptance_deadline"), acceptanceDeadline)
        .addOrNull(QStringLiteral("payment_deadline"), paymentDeadline)
        .add(QStringLiteral("status"), status)
        .addOrNull(QStringLiteral("cancel_by"), cancelBy)
        .addOrNull(QStringLiteral("arbitration_by"), arbitrationBy)
        .addOrNull(QStringLiteral("arbitration_reason"), arbitrationReason)
        .add(QStringLiteral("created_at"), createdAt)
        .addOrNull(QStringLiteral("completed_at"), completedAt)
        .addOrNull(QStringLiteral("merchant_rating"), merchantRating)
        .addOrNull(QStringLiteral("player_rating"), playerRating)
        .addOrNull(QStringLiteral("pending_amount"), pendingAmount)
        .addOrNull(QStringLiteral("pending_deposit"), pendingDeposit)
        .addOrNull(QStringLiteral("pending_deadline"), pendingDeadline)
        .addOrNull(QStringLiteral("pending_remark"), pendingRemark);
    return j;
}

namespace {
// Hashes a presence flag along with the value, so that none and a present 0 or empty text, which
// compare unequal, feed different input to the hash.
template <class T>
size_t hashOpt(const std::optional<T> &v, size_t seed)
{
    return v ? qHashMulti(seed, true, *v) : qHash(false, seed);
}
} // namespace

size_t qHash(const OrderDetail &o, size_t seed) noexcept
{
    // Each result is the seed of the next step, so the hash depends on the order of the members:
    // the same text in cancelBy or in arbitrationBy is mixed in at a different place.
    seed = qHashMulti(seed, o.orderNo, o.tid, o.merchantAccid, o.playerAccid, o.customerServiceAccid);
    seed = hashOpt(o.accountOwnerAccid, seed);
    seed = qHashMulti(seed, o.amount, o.deposit, o.fee, o.playerAmount, o.merchantSettlement, o.deadline, o.remark);
    seed = hashOpt(o.confirmDeadline, seed);
    seed = hashOpt(o.acceptanceDeadline, seed);
    seed = hashOpt(o.paymentDeadline, seed);
    seed = qHashMulti(seed, o.status);
    seed = hashOpt(o.cancelBy, seed);
    seed = hashOpt(o.arbitrationBy, seed);
    seed = hashOpt(o.arbitrationReason, seed);
    seed = qHashMulti(seed, o.createdAt);
    seed = hashOpt(o.completedAt, seed);
    seed = hashOpt(o.merchantRating, seed);
    seed = hashOpt(o.playerRating, seed);
    seed = hashOpt(o.pendingAmount, seed);
    seed = hashOpt(o.pendingDeposit, seed);
    seed = hashOpt(o.pendingDeadline, seed);
    return hashOpt(o.pendingRemark, seed);
}
