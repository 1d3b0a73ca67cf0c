/*
 * Turns a permitted order transition into a changed copy of the order and hands it to commit,
 * which stores it with its history row and wallet lines. Each function reads its own request
 * members first and returns a refusal before commit, so a bad request leaves the stored order
 * alone. A modification waits in the pending fields until applyConfirm merges or drops it.
 * Settlement and arbitration share one split of the money and both end in Completed. Role and
 * status are taken as already checked, so these functions need a caller that has done so.
 */
#include "routes/order_workflow_appliers.h"

#include "routes/order_workflow_support.h"
#include "routes/request_helpers.h"
#include "stores/wallet_ledger.h"

#include <QJsonObject>

namespace devserver::order_workflow::appliers {

using namespace detail;
using S = OrderStatus;

namespace {

// Settlement and arbitration split the order's money the same way.
ApiReply settle(const Step &st, bool arbitration)
{
    // The fee, the player's share and the merchant's share must add up to amount plus deposit. The
    // request gives the fee and one share, and the other share is what remains. With amount
    // 100.00, deposit 20.00, fee 5.00 and player_amount 90.00, the total is 12000 cents and the
    // merchant gets 12000 - 500 - 9000 = 2500, or 25.00.
    const OrderRecord &order = st.order;
    qint64 fee = 0;
    qint64 player = 0;
    qint64 merchant = 0;
    switch (readMoney(st.req.body, QStringLiteral("fee"), &fee)) {
    case MoneyCheck::Absent:
        return fail(kBadRequest, QStringLiteral("请填写平台手续费"));
    case MoneyCheck::Negative:
        return fail(kBadRequest, QStringLiteral("金额不能为负数"));
    case MoneyCheck::Malformed:
        return fail(kBadRequest, QStringLiteral("金额格式不正确"));
    case MoneyCheck::Ok:
        break;
    }
    // Both shares are read before either is judged, so a negative value in one is reported ahead
    // of a malformed value in the other.
    const MoneyCheck byPlayer = readMoney(st.req.body, QStringLiteral("player_amount"), &player);
    const MoneyCheck byMerchant = readMoney(st.req.body, QStringLiteral("merchant_settlement"), &merchant);
    if (byPlayer == MoneyCheck::Negative || byMerchant == MoneyCheck::Negative)
        return fail(kBadRequest, QStringLiteral("金额不能为负数"));
    if (byPlayer == MoneyCheck::Malformed || byMerchant == MoneyCheck::Malformed)
        return fail(kBadRequest, QStringLiteral("金额格式不正确"));
    // The two flags are equal when both shares were given or when neither was; exactly one must be
    // present. An explicit null counts as not given.
    if ((byPlayer == MoneyCheck::Ok) == (byMerchant == MoneyCheck::Ok))
        return fail(kBadRequest, QStringLiteral("请按打手金额或商家金额中的一种结算"));
    const qint64 total = order.amountCents + order.depositCents;
    const qint64 given = byPlayer == MoneyCheck::Ok ? player : merchant;
    // Negative when the fee and the given share exceed the total. A remainder of exactly 0 is
    // accepted.
    const qint64 rest = total - fee - given;
    if (rest < 0)
        return fail(kBadRequest, QStringLiteral("输入金额过大"));
    OrderRecord after = order;
    after.feeCents = fee;
    after.playerAmountCents = byPlayer == MoneyCheck::Ok ? player : rest;
    after.merchantSettlementCents = byPlayer == MoneyCheck::Ok ? rest : merchant;
    after.status = S::Completed;
    after.completedAt = timeText(st.server);
    after.paymentDeadline = order.paymentDeadline;
    const QString kind = arbitration ? QStringLiteral("arbitration_return") : QStringLiteral("settlement_return");
    // The three-argument arg fills its places in one pass, so the "%1" passed as the third value
    // survives in the text. The commit step fills it with the balance, which is known only after
    // the money has moved.
    const QString line = (arbitration ? QStringLiteral("订单%1仲裁完成，退回%2元，当前余额%3元")
                                      : QStringLiteral("订单%1结算完成，退回%2元，当前余额%3元"))
                             .arg(after.orderNo, yuan(after.merchantSettlementCents), QStringLiteral("%1"));
    // Only the merchant's share is credited to a wallet here; the player's share and the fee are
    // just recorded on the order. A merchant share of 0 causes no movement, because commit skips
    // zero lines.
    return commit(st.server, order, after, arbitration ? QStringLiteral("arbitrated") : QStringLiteral("completed"),
                  st.me, {{after.merchantAccid, after.merchantSettlementCents, kind, line}});
}

} // namespace

// Writes the proposal beside the current values: amount, deposit, deadline and remark stay in
// force until applyConfirm, and no money moves here.
ApiReply applyModify(const Step &st)
{
    const OrderRecord &order = st.order;
    if (order.playerAccid.isEmpty())
        return fail(kWrongStatus, QStringLiteral("订单还没有打手，无法修改"));
    const QJsonObject b = body::object(st.req.body);
    OrderRecord after = order;
    bool any = false;
    qint64 cents = 0;
    switch (readMoney(st.req.body, QStringLiteral("amount"), &cents)) {
    case MoneyCheck::Absent:
        break;
    case MoneyCheck::Ok:
        // Zero passes readMoney, so it has to be refused here; for the deposit below, zero is a
        // valid value.
        if (cents <= 0)
            return fail(kBadRequest, QStringLiteral("订单金额必须大于0"));
        after.pendingAmountCents = cents;
        any = true;
        break;
    default:
        return fail(kBadRequest, QStringLiteral("订单金额必须大于0"));
    }
    switch (readMoney(st.req.body, QStringLiteral("deposit"), &cents)) {
    case MoneyCheck::Absent:
        break;
    case MoneyCheck::Ok:
        after.pendingDepositCents = cents;
        any = true;
        break;
    case MoneyCheck::Negative:
        return fail(kBadRequest, QStringLiteral("打手押金不能为负数"));
    case MoneyCheck::Malformed:
        return fail(kBadRequest, QStringLiteral("金额格式不正确"));
    }
    // A null or non-text deadline still counts as present. It turns into an empty text, which
    // checkDeadline refuses as unreadable.
    if (b.contains(QStringLiteral("deadline"))) {
        const QString deadline = b.value(QStringLiteral("deadline")).toString();
        QDateTime due;
        if (auto bad = checkDeadline(st.server, deadline, &due))
            return *bad;
        // Written back in the one stored format, so a deadline sent with "T" is kept with a blank.
        after.pendingDeadline = due.toString(kTimeFormat);
        any = true;
    }
    // Unlike the money members, a null remark is refused instead of ignored. An empty text is a
    // real change and clears the remark once confirmed.
    if (b.contains(QStringLiteral("remark"))) {
        if (!b.value(QStringLiteral("remark")).isString())
            return fail(kBadRequest, QStringLiteral("请求参数有误"));
        const QString remark = b.value(QStringLiteral("remark")).toString().trimmed();
        if (auto bad = checkRemark(remark))
            return *bad;
        after.pendingRemark = remark;
        any = true;
    }
    if (!any)
        return fail(kBadRequest, QStringLiteral("没有要修改的内容"));
    // Only an increase needs cover: going from 100.00 to 130.00 asks for 3000 cents in the wallet,
    // while a cut or an unchanged amount gives 0 or less and skips the check.
    const qint64 raise = after.pendingAmountCents.value_or(order.amountCents) - order.amountCents;
    if (raise > 0 && wallet_ledger::balanceCents(st.server.db(), st.me) < raise)
        return fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"));
    after.status = S::PendingConfirm;
    // timeText takes minutes, so 24 hours are passed as 1440.
    after.confirmDeadline = timeText(st.server, qint64(kAnswerHours) * 60);
    return commit(st.server, order, after, QStringLiteral("modified"), st.me, {});
}

// Cancelling does not end the order or return money. It sends the order to arbitration, where
// applyArbitrate divides the amount and deposit.
ApiReply applyCancel(const Step &st)
{
    OrderRecord after = st.order;
    after.status = S::Arbitration;
    after.cancelBy = st.me;
    return commit(st.server, st.order, after, QStringLiteral("cancelled"), st.me, {});
}

// Opens the 24-hour window in which the other side answers through applyHandleAcceptance.
ApiReply applyRequestAcceptance(const Step &st)
{
    OrderRecord after = st.order;
    after.status = S::Acceptance;
    after.acceptanceDeadline = timeText(st.server, qint64(kAnswerHours) * 60);
    return commit(st.server, st.order, after, QStringLiteral("acceptance_requested"), st.me, {});
}

ApiReply applyConfirm(const Step &st)
{
    const OrderRecord &order = st.order;
    const auto accept = body::flag(st.req.body, QStringLiteral("accept"));
    // Tests whether an answer was given at all; the answer itself is *accept, so an explicit false
    // goes on to the rejection branch.
    if (!accept)
        return fail(kBadRequest, QStringLiteral("请求参数有误"));
    OrderRecord after = order;
    QList<WalletLine> wallet;
    if (*accept) {
        // New amount minus old, and 0 when the modification left the amount alone.
        const qint64 delta = order.pendingAmountCents.value_or(order.amountCents) - order.amountCents;
        after.amountCents = order.pendingAmountCents.value_or(order.amountCents);
        after.depositCents = order.pendingDepositCents.value_or(order.depositCents);
        after.deadline = order.pendingDeadline.value_or(order.deadline);
        after.remark = order.pendingRemark.value_or(order.remark);
        after.status = S::InProgress;
        // The raise was checked when the merchant asked for it; the money may have gone since.
        if (delta > 0 && wallet_ledger::balanceCents(st.server.db(), order.merchantAccid) < delta)
            return fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"));
        // The wallet takes the opposite sign of the change. A raise from 100.00 to 130.00 books
        // -3000 as a deduction; a cut to 80.00 makes delta -2000 and books +2000 as a refund. A
        // changed deposit moves no money here.
        if (delta > 0)
            wallet.append({order.merchantAccid, -delta, QStringLiteral("deduct"),
                           QStringLiteral("订单%1修改后追加扣除%2元，当前余额%3元")
                               .arg(order.orderNo, yuan(delta), QStringLiteral("%1"))});
        else if (delta < 0)
            wallet.append({order.merchantAccid, -delta, QStringLiteral("refund"),
                           QStringLiteral("订单%1修改后退回%2元，当前余额%3元")
                               .arg(order.orderNo, yuan(-delta), QStringLiteral("%1"))});
    } else {
        // The current amount, deposit, deadline and remark stay as they were; only the proposal is
        // lost.
        after.status = S::Arbitration;
        after.arbitrationBy = st.me;
        after.arbitrationReason = QStringLiteral("modification_rejected");
    }
    // Needed for both answers, so that no old proposal or confirm deadline stays on the order. The
    // merge above reads from the untouched original, not from this copy.
    clearPending(after);
    return commit(st.server, order, after,
                  *accept ? QStringLiteral("modification_confirmed") : QStringLiteral("modification_rejected"), st.me,
                  wallet);
}

// Acceptance starts the 24-hour payment window; rejection leads to arbitration and records who
// refused. No money moves on either path.
ApiReply applyHandleAcceptance(const Step &st)
{
    const auto accept = body::flag(st.req.body, QStringLiteral("accept"));
    if (!accept)
        return fail(kBadRequest, QStringLiteral("请求参数有误"));
    OrderRecord after = st.order;
    if (*accept) {
        after.status = S::PendingSettlement;
        after.paymentDeadline = timeText(st.server, qint64(kAnswerHours) * 60);
    } else {
        after.status = S::Arbitration;
        after.arbitrationBy = st.me;
        after.arbitrationReason = QStringLiteral("acceptance_rejected");
    }
    return commit(st.server, st.order, after,
                  *accept ? QStringLiteral("acceptance_accepted") : QStringLiteral("acceptance_rejected"), st.me, {});
}

ApiReply applyCompletePayment(const Step &st)
{
    return settle(st, false);
}

// Differs from applyCompletePayment only in the wallet line's kind and text and in the action
// name; the split is identical.
ApiReply applyArbitrate(const Step &st)
{
    return settle(st, true);
}

ApiReply applyReview(const Step &st)
{
    const OrderRecord &order = st.order;
    const auto rating = body::integer(st.req.body, QStringLiteral("rating"));
    if (!rating || *rating < 1 || *rating > 5)
        return fail(kBadRequest, QStringLiteral("评分必须是1到5的整数"));
    // The merchant's side is asked first, as the client shows it.
    OrderRecord after = order;
    // Each side can rate once. If one account holds both sides, its first review fills the
    // merchant's rating, its second the player's, and a third is refused. A caller on neither side
    // gets that same refusal.
    if (isMerchant(order, st.me) && !order.merchantRating)
        after.merchantRating = int(*rating);
    else if (isPlayer(order, st.me) && !order.playerRating)
        after.playerRating = int(*rating);
    else
        return fail(kAlreadyRated, QStringLiteral("你已评价过该订单"));
    const QString at = timeText(st.server);
    const QString me = st.me;
    // The status does not change, so the history row has equal "from" and "to". The review row is
    // written inside commit's transaction, and a failure there fails the rating as well.
    const ApiReply saved = commit(st.server, order, after, QStringLiteral("reviewed"), me, {}, false,
                                  [&](QSqlDatabase &db, const OrderRecord &stored) {
                                      return order_store::addReview(db, stored.orderNo, me, int(*rating), at);
                                  });
    // Success is answered with a bare ok, not with the order detail that commit returns.
    if (saved.code != 0)
        return saved;
    return ApiReply::ok();
}

} // namespace devserver::order_workflow::appliers
