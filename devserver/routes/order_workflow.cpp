/*
 * Runs an order from its creation to its review, and records a player's interest in an offer
 * posted in an order hall. create() does its own checks and then commits the order together with
 * the merchant's payment. The eight later steps share perform(), which finds the step in a table,
 * checks the caller and the order's status against it, and calls the step's apply function. The
 * tables must be in place first, so migrate() has to run before the handlers.
 */
#include "routes/order_workflow.h"

#include "routes/order_workflow_appliers.h"
#include "routes/order_workflow_support.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"
#include "stores/group_store.h"
#include "stores/order_store.h"
#include "stores/wallet_ledger.h"

#include <QDebug>
#include <QJsonObject>

namespace devserver::order_workflow {

using namespace detail;
using namespace appliers;

namespace {

using S = OrderStatus;

// Single bits, so that one transition can name several roles: merchant or player is 1 | 2 = 3.
// They stand for the caller's part in one order and are not the account roles that roleOf()
// returns.
enum Role : unsigned { kMerchantRole = 1, kPlayerRole = 2, kServiceRole = 4 };

// Packs a set of statuses into one number, with a bit for each: statuses numbered 3 and 5 give 8 +
// 32 = 40. Status numbers must stay below the bit width of unsigned, or the shift is undefined.
constexpr unsigned from(std::initializer_list<S> statuses)
{
    unsigned mask = 0;
    for (S s : statuses)
        mask |= 1u << statusNumber(s);
    return mask;
}

enum class OrderFrom { Path, Body };   // where the order number is read

enum class Action { Modify, Cancel, RequestAcceptance, Confirm, HandleAcceptance, CompletePayment, Arbitrate, Review };

// orderFrom comes last and has a default, so only a step that reads the order number from the body
// has to name it.
struct Transition {
    Action action;
    unsigned roles;
    unsigned fromStatuses;
    Apply apply;
    OrderFrom orderFrom = OrderFrom::Path;
};

// One matching role is enough. Each bit is tested before its lookup, so isService() is asked only
// when the step admits the service role.
bool hasRole(DevServer &server, const OrderRecord &o, const QString &me, unsigned roles)
{
    return ((roles & kMerchantRole) && isMerchant(o, me)) || ((roles & kPlayerRole) && isPlayer(o, me))
        || ((roles & kServiceRole) && isService(server, o, me));
}

// Who may do what from which status. Every transition opens the same way: the order, the
// caller's membership, the caller's role on the order, the order's status, in that order.
const Transition kTransitions[] = {
    {Action::Modify, kMerchantRole, from({S::InProgress}), applyModify},
    {Action::Cancel, kMerchantRole | kPlayerRole, from({S::InProgress}), applyCancel},
    {Action::RequestAcceptance, kPlayerRole, from({S::InProgress}), applyRequestAcceptance},
    {Action::Confirm, kPlayerRole, from({S::PendingConfirm}), applyConfirm},
    {Action::HandleAcceptance, kMerchantRole, from({S::Acceptance}), applyHandleAcceptance},
    {Action::CompletePayment, kServiceRole, from({S::PendingSettlement}), applyCompletePayment},
    {Action::Arbitrate, kServiceRole, from({S::Arbitration}), applyArbitrate},
    {Action::Review, kMerchantRole | kPlayerRole, from({S::Completed}), applyReview, OrderFrom::Body},
};

const Transition &transitionOf(Action action);

ApiReply perform(DevServer &server, const ApiRequest &req, Action action)
{
    const Transition &t = transitionOf(action);
    // A missing path argument or body key gives an empty order number, which is left to
    // loadOrder() to deal with.
    const QString orderNo = t.orderFrom == OrderFrom::Path
                                ? req.pathArgs.value(0)
                                : body::object(req.body).value(QStringLiteral("orderNo")).toString();
    const QString me = req.session->accid;
    ApiReply error;
    const auto order = loadOrder(server, orderNo, me, &error);
    if (!order)
        return error;
    if (!hasRole(server, *order, me, t.roles))
        return noRight();
    // Uses the same shift as from(), so the test is whether the current status is in the step's
    // set.
    if (!(t.fromStatuses & (1u << statusNumber(order->status))))
        return wrongStatus();
    return t.apply({server, req, *order, me});
}

// The first match wins, so an action gets one row. Each Action must have a row in kTransitions: a
// new one without it runs into Q_UNREACHABLE, which is undefined behaviour.
const Transition &transitionOf(Action action)
{
    for (const Transition &t : kTransitions) {
        if (t.action == action)
            return t;
    }
    Q_UNREACHABLE();
}

} // namespace

// Counts from the server's own clock, nowSecs(), so 90 minutes adds 5400 seconds to it.
QString timeText(DevServer &server, qint64 plusMinutes)
{
    return order_store::localTimeText(server.nowSecs() + plusMinutes * 60);
}

bool migrate(DevServer &server)
{
    QString error;
    const QSqlDatabase db = server.db();
    // Stops at the first migration that fails, so error still holds that one's message when it is
    // logged.
    if (order_store::migrate(db, &error) && order_store::migrateWorkflow(db, &error)
        && wallet_ledger::migrate(db, &error))
        return true;
    qWarning().noquote() << "[devserver] order workflow tables:" << error;
    return false;
}

ApiReply create(DevServer &server, const ApiRequest &req)
{
    const QString me = req.session->accid;
    const QJsonObject b = body::object(req.body);
    const QString tid = b.value(QStringLiteral("tid")).toString();
    const QString key = b.value(QStringLiteral("idempotency_key")).toString().trimmed();
    // The key is trimmed first, so one made of blanks counts as missing.
    if (key.isEmpty() || key.size() > kMaxKeyLength)
        return fail(kBadRequest, QStringLiteral("缺少有效的幂等键"));
    // A retried request carries the same key and gets the order it created.
    if (const auto earlier = order_store::byIdempotencyKey(server.db(), me, key)) {
        // Looked up ahead of the group and balance checks because the first request has changed
        // both: the group now has an active order and the wallet holds less, so a retry would be
        // refused. Only the group is compared; with other amounts or remarks the same key still
        // returns the first order unchanged.
        if (earlier->tid != tid)
            return fail(kKeyConflict, QStringLiteral("该幂等键已用于其他订单"));
        return ApiReply::ok(order_store::detailJson(*earlier));
    }
    const auto group = group_store::byTid(server.db(), tid);
    if (!group)
        return fail(kGroupNotEligible, QStringLiteral("群不存在"));
    if (!group_store::isMember(server.db(), tid, me))
        return fail(kNotMember, QStringLiteral("你不是该群成员"));
    if (roleOf(server, me) != kRoleMerchant)
        return fail(kForbidden, QStringLiteral("只有商家可以创建订单"));
    const QStringList members = group_store::members(server.db(), tid);
    // The size must match exactly: a larger group is refused just like a smaller one.
    if (group->groupType != kNormalGroup || members.size() != kOrderGroupSize)
        return fail(kGroupNotEligible, QStringLiteral("只能在3人普通群中创建订单"));
    // Checking the latest order is enough, since a new one can't be created here while that one is
    // active.
    if (const auto latest = order_store::latestHeadlineForTeam(server.db(), tid); latest && isActive(latest->status))
        return fail(kGroupNotEligible, QStringLiteral("该群已有进行中的订单"));

    qint64 amount = 0;
    qint64 deposit = 0;
    const MoneyCheck amountCheck = readMoney(req.body, QStringLiteral("amount"), &amount);
    if (amountCheck == MoneyCheck::Absent)
        return fail(kBadRequest, QStringLiteral("请输入订单金额"));
    // A zero amount is refused here even when readMoney() accepts it, while a deposit of zero is
    // allowed.
    if (amountCheck != MoneyCheck::Ok || amount <= 0)
        return fail(kBadRequest, QStringLiteral("订单金额必须大于0"));
    switch (readMoney(req.body, QStringLiteral("deposit"), &deposit)) {
    case MoneyCheck::Negative:
        return fail(kBadRequest, QStringLiteral("打手押金不能为负数"));
    case MoneyCheck::Malformed:
        return fail(kBadRequest, QStringLiteral("金额格式不正确"));
    // Unlike the amount, the deposit may be left out, and then counts as zero.
    case MoneyCheck::Absent:
        deposit = 0;
        break;
    case MoneyCheck::Ok:
        break;
    }
    const QString deadline = b.value(QStringLiteral("deadline")).toString();
    QDateTime due;
    if (auto bad = checkDeadline(server, deadline, &due))
        return *bad;
    const QString remark = b.value(QStringLiteral("remark")).toString().trimmed();
    if (auto bad = checkRemark(remark))
        return *bad;
    // An exact match is enough: with 5000 cents in the wallet, an order of 5000 passes and one of
    // 5001 doesn't. The deposit plays no part in this check.
    if (wallet_ledger::balanceCents(server.db(), me) < amount)
        return fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"));

    OrderRecord order;
    order.tid = tid;
    order.merchantAccid = me;
    // Places are given by account role, not by position in the member list, and the first member
    // with a role keeps the place.
    for (const QString &accid : members) {
        if (accid == me)
            continue;
        const int role = roleOf(server, accid);
        if (role == kRolePlayer && order.playerAccid.isEmpty())
            order.playerAccid = accid;
        else if (role == kRoleService && order.customerServiceAccid.isEmpty())
            order.customerServiceAccid = accid;
    }
    order.amountCents = amount;
    order.depositCents = deposit;
    // Written from the parsed time, so stored deadlines share one format whatever text the caller
    // sent.
    order.deadline = due.toString(kTimeFormat);
    order.remark = remark;
    order.status = S::InProgress;
    order.idempotencyKey = key;
    order.createdAt = timeText(server);
    // The two-argument arg() fills both places in one pass, so the "%1" put in for the balance
    // isn't replaced itself. The text passed to commit() has the amount filled in and still holds
    // a %1 where the balance belongs.
    const QString line = QStringLiteral("订单担保扣除%1元，当前余额%2元").arg(yuan(amount), QStringLiteral("%1"));
    // The negative amount takes the full price from the merchant at creation; the deposit is only
    // recorded on the order.
    return commit(server, {}, order, QStringLiteral("created"), me, {{me, -amount, QStringLiteral("deduct"), line}},
                  true);
}

// This and the seven entry points after it only choose an action. To change who may act, or from
// which status, edit kTransitions.
ApiReply modify(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::Modify);
}

ApiReply cancel(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::Cancel);
}

ApiReply requestAcceptance(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::RequestAcceptance);
}

ApiReply confirm(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::Confirm);
}

ApiReply handleAcceptance(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::HandleAcceptance);
}

ApiReply completePayment(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::CompletePayment);
}

ApiReply arbitrate(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::Arbitrate);
}

ApiReply review(DevServer &server, const ApiRequest &req)
{
    return perform(server, req, Action::Review);
}

// Reading asks only for what loadOrder() requires: no particular role on the order and no
// particular status.
ApiReply byNo(DevServer &server, const ApiRequest &req)
{
    ApiReply error;
    const auto order = loadOrder(server, req.pathArgs.value(0), req.session->accid, &error);
    if (!order)
        return error;
    return ApiReply::ok(order_store::detailJson(*order));
}

ApiReply markInterested(DevServer &server, const ApiRequest &req)
{
    const QString me = req.session->accid;
    const QJsonObject b = body::object(req.body);
    const QString tid = b.value(QStringLiteral("group_tid")).toString();
    const QString merchant = b.value(QStringLiteral("merchant_accid")).toString();
    const QString serverId = b.value(QStringLiteral("msg_server_id")).toString();
    if (tid.isEmpty() || merchant.isEmpty() || serverId.isEmpty())
        return fail(kBadRequest, QStringLiteral("请求参数有误"));
    const auto group = group_store::byTid(server.db(), tid);
    if (!group || group->groupType != kOrderHall)
        return fail(kGroupNotEligible, QStringLiteral("只能在接单大厅申请接单"));
    if (!group_store::isMember(server.db(), tid, me))
        return fail(kNotMember, QStringLiteral("你不是该群成员"));
    if (roleOf(server, me) != kRolePlayer)
        return fail(kForbidden, QStringLiteral("只有打手可以申请接单"));
    // The merchant's id comes from the request, so membership of this group and the account role
    // are both checked before anything is done in that name.
    if (merchant == me || !group_store::isMember(server.db(), tid, merchant) || roleOf(server, merchant) != kRoleMerchant)
        return fail(kForbidden, QStringLiteral("对方不是本群商家"));
    // The cards go out under the system's name: their text is the merchant's stored offer,
    // never what the caller sends as msg_text.
    const auto offer = server.im().teamMessageText(serverId, merchant, tid);
    if (!offer)
        return fail(kOfferNotFound, QStringLiteral("订单消息不存在"));
    const QString text = *offer;
    // Can only be checked now, because the text comes from the stored message and not from the
    // request.
    if (text.size() > kMaxOfferLength)
        return fail(kBadRequest, QStringLiteral("订单内容过长"));

    // Decides only whether cards go out. The conversations are requested and ok is returned either
    // way, so repeating a request doesn't send the cards twice.
    const bool fresh = order_store::addInterest(server.db(), tid, me, merchant, text, timeText(server));
    // The two of them meet in a one-to-one conversation, which appears in both lists.
    server.im().createConversationFor(me, kP2P, merchant);
    server.im().createConversationFor(merchant, kP2P, me);
    if (fresh) {
        const QString player = nicknameOf(server, me);
        const QString shop = nicknameOf(server, merchant);
        // The two cards differ only in their sentence, which names the other party; both carry the
        // same offer as content.
        const QJsonObject toMerchant{{QStringLiteral("type"), QStringLiteral("intent")},
                                     {QStringLiteral("action"), QStringLiteral("interested")},
                                     {QStringLiteral("text"), QStringLiteral("打手%1申请接你的订单 [查看订单]").arg(player)},
                                     {QStringLiteral("content"), text}};
        const QJsonObject toPlayer{{QStringLiteral("type"), QStringLiteral("intent")},
                                   {QStringLiteral("action"), QStringLiteral("interested")},
                                   {QStringLiteral("text"), QStringLiteral("你已向商家%1申请接单 [查看订单]").arg(shop)},
                                   {QStringLiteral("content"), text}};
        server.im().sendSystemMessage(kP2P, merchant, QStringLiteral("[接单意向]"), compact(toMerchant));
        server.im().sendSystemMessage(kP2P, me, QStringLiteral("[接单意向]"), compact(toPlayer));
    }
    return ApiReply::ok();
}

} // namespace devserver::order_workflow
