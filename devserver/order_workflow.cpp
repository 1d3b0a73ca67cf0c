/*
 * Moves an order from status to status, together with the money and messages that go with it. The
 * order handlers load the record, check the caller's part in it and the current status, change a
 * copy and pass it to commit(). The usual path is create (1), requestAcceptance (3),
 * handleAcceptance (5) and completePayment (6), with modify (2) and confirm as a loop back to 1.
 * Cancelling and the two rejections lead to 4, which arbitrate closes as 6. Amounts are whole
 * cents. The handlers use req.session unchecked, so a session must be present.
 */
#include "order_workflow.h"

#include "cache_sync.h"
#include "group_store.h"
#include "im/im_service.h"
#include "order_store.h"
#include "request_helpers.h"
#include "user_store.h"
#include "wallet_ledger.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>

namespace devserver::order_workflow {

namespace {

// Roles and group types are compared with values that user_store and group_store return, so the
// numbers must agree with the ones held there.
constexpr int kP2P = 1;
constexpr int kRolePlayer = 1;
constexpr int kRoleMerchant = 2;
constexpr int kRoleService = 3;
constexpr int kNormalGroup = 1;
constexpr int kOrderHall = 2;

// These numbers are written to the order and its history; renumbering them would change the
// meaning of rows already stored.
constexpr int kInProgress = 1;
constexpr int kPendingConfirm = 2;
constexpr int kAcceptance = 3;
constexpr int kArbitration = 4;
constexpr int kPendingSettlement = 5;
constexpr int kCompleted = 6;

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

ApiReply fail(int code, const QString &message)
{
    return ApiReply::error(code, message);
}

ApiReply notFound()
{
    return fail(kOrderNotFound, QStringLiteral("订单不存在"));
}

ApiReply noRight()
{
    return fail(kForbidden, QStringLiteral("无权执行该操作"));
}

ApiReply wrongStatus()
{
    return fail(kWrongStatus, QStringLiteral("当前订单状态不允许该操作"));
}

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// An unknown account gives -1, which equals none of the role constants, so role checks fail for
// it.
int roleOf(DevServer &server, const QString &accid)
{
    const auto user = user_store::byAccid(server.db(), accid);
    return user ? user->role : -1;
}

// Falls back to the accid, so that a card still names someone when the user is not found.
QString nicknameOf(DevServer &server, const QString &accid)
{
    const auto user = user_store::byAccid(server.db(), accid);
    return user ? user->nickname : accid;
}

// Takes the time from server.nowSecs(), as timeText() does, so that the deadlines checked and the
// deadlines written follow one clock.
QDateTime now(DevServer &server)
{
    return QDateTime::fromSecsSinceEpoch(server.nowSecs());
}

// A deadline as the client writes it (a blank or "T" between date and time), local time.
std::optional<QDateTime> parseTime(const QString &text)
{
    // The first format that fits wins, and blanks around the text are ignored. create() and
    // modify() write the result back with kTimeFormat, so the form with "T" is not what gets
    // stored.
    for (const QString &format : {kTimeFormat, QStringLiteral("yyyy-MM-ddTHH:mm:ss")}) {
        const QDateTime t = QDateTime::fromString(text.trimmed(), format);
        if (t.isValid())
            return t;
    }
    return std::nullopt;
}

// Absent is kept apart from the errors because callers differ on it: create() takes a missing
// deposit as 0, modify() leaves the value as it was, settle() insists on a fee.
enum class MoneyCheck { Ok, Absent, Malformed, Negative };

// A money member: a number or a numeric text, at most two decimals, finite and bounded.
MoneyCheck readMoney(const QJsonValue &body, const QString &key, qint64 *cents)
{
    // A null member counts as missing. *cents is written on Ok alone, so callers give it a
    // starting value.
    const QJsonValue v = body::object(body).value(key);
    if (v.isUndefined() || v.isNull())
        return MoneyCheck::Absent;
    // The sign is looked at before parsing so that a negative amount can get its own message. Text
    // is judged by its first character: "-0" is Negative, while the number 0 goes on to
    // parseCents().
    if ((v.isDouble() && v.toDouble() < 0) || (v.isString() && v.toString().trimmed().startsWith(QLatin1Char('-'))))
        return MoneyCheck::Negative;
    const auto parsed = order_store::parseCents(v);
    if (!parsed)
        return MoneyCheck::Malformed;
    *cents = *parsed;
    return MoneyCheck::Ok;
}

// Checks a deadline text: readable, at least five minutes and at most a year ahead.
std::optional<ApiReply> checkDeadline(DevServer &server, const QString &text)
{
    const auto t = parseTime(text);
    if (!t)
        return fail(kBadRequest, QStringLiteral("截止时间格式不正确"));
    const QDateTime present = now(server);
    // The lower bound is a minute looser than the stated minimum: five minutes become 5 * 60 - 60
    // = 240 seconds. A deadline picked at exactly five minutes thus survives a short delay before
    // it is checked here.
    if (*t < present.addSecs(qint64(kMinLimitMinutes) * 60 - 60))
        return fail(kBadRequest, QStringLiteral("最少要有5分钟的时效"));
    if (*t > present.addDays(kMaxLimitDays))
        return fail(kBadRequest, QStringLiteral("时效不能超过一年"));
    return std::nullopt;
}

std::optional<ApiReply> checkRemark(const QString &remark)
{
    // size() counts UTF-16 units, so a character outside the basic plane, such as many emoji,
    // counts as two.
    if (remark.size() > kMaxRemarkLength)
        return fail(kBadRequest, QStringLiteral("备注最长144个字符"));
    return std::nullopt;
}

QString yuan(qint64 cents)
{
    return order_store::centsText(cents);
}

// One movement for commit() to make. delta is in signed cents, negative when money leaves the
// wallet; kind goes both to the ledger and into the message as its action.
struct WalletLine {
    QString accid;
    qint64 delta = 0;
    QString kind;
    QString text;   // "%1" becomes the balance after the movement
};

// Writes made with the order in its transaction (a review row); false undoes the whole action.
using ExtraWrites = std::function<bool(QSqlDatabase &db, const OrderRecord &stored)>;

// The order, its history row, its wallet movements and the IM cards that tell of them in one
// transaction: committed once, and nothing leaves before that.
ApiReply commit(DevServer &server, const OrderRecord &before, const OrderRecord &after, const QString &action,
                const QString &by, const QList<WalletLine> &wallet, bool isNew = false,
                const ExtraWrites &extra = {})
{
    // Of `before` the status alone is read, for the history row. create() passes an empty record
    // with isNew, which is logged as a move from -1.
    QSqlDatabase db = server.db();
    const QString at = timeText(server);
    std::optional<OrderRecord> stored;
    std::optional<ApiReply> refused;
    const bool done = server.im().inOneTransaction(db, [&] {
        QString why;
        // insert() hands back the record as stored, and the steps below take the order number from
        // there, because create() leaves after.orderNo unset.
        if (isNew) {
            stored = order_store::insert(db, after, &why);
        } else if (order_store::update(db, after, &why)) {
            stored = after;   // every column it has is written as it is
        }
        if (!stored) {
            qWarning().noquote() << "[devserver] order" << after.orderNo << "not stored:" << why;
            return false;
        }
        if (!order_store::addHistory(db, {stored->orderNo, isNew ? -1 : before.status, stored->status, action, by, at}))
            return false;
        if (extra && !extra(db, *stored))
            return false;
        QList<std::pair<WalletLine, qint64>> moved;
        // Empty accounts and zero amounts are passed over, so a settlement that returns nothing to
        // the merchant makes no ledger entry and sends no wallet message.
        for (const WalletLine &line : wallet) {
            if (line.accid.isEmpty() || line.delta == 0)
                continue;
            bool belowZero = false;
            const auto balance = wallet_ledger::move(db, line.accid, line.delta, line.kind, stored->orderNo, at, &belowZero);
            if (!balance) {
                // `refused` carries the reason out of the lambda; without it the caller would get
                // the general storage error instead of being told to top up the wallet.
                refused = belowZero ? fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"))
                                    : fail(500, QStringLiteral("钱包变更失败，请稍后重试"));
                return false;
            }
            moved.append({line, *balance});
        }
        // A card that cannot be posted is logged and the order still goes through, whereas the
        // failures above return false and undo the action.
        const ImSendOutcome card = postOrderCard(server, *stored, action);
        if (card.code != 0)
            qWarning().noquote() << "[devserver] order card" << action << "for" << stored->orderNo
                                 << "not posted:" << card.error;
        // The messages wait until the whole list of movements has succeeded, since a later one may
        // still be refused. The balance shown is the one right after the line's own movement.
        for (const auto &[line, balance] : moved) {
            QJsonObject o{{QStringLiteral("type"), QStringLiteral("wallet")},
                          {QStringLiteral("action"), line.kind},
                          {QStringLiteral("text"), line.text.arg(yuan(balance))}};
            server.im().sendSystemMessage(kP2P, line.accid, QStringLiteral("[钱包消息]"), compact(o));
        }
        return true;
    });
    // With no reason set, the failure came from storing the order, its history or the extra
    // writes, or from the transaction itself.
    if (!done)
        return refused.value_or(fail(500, QStringLiteral("订单保存失败，请稍后重试")));
    return ApiReply::ok(order_store::detailJson(*stored));
}

// The order named by the path, visible to the caller (a member of its team).
std::optional<OrderRecord> loadOrder(DevServer &server, const ApiRequest &req, ApiReply *error)
{
    // *error is set in both cases that return nothing, so a caller can return it at once. An
    // unknown order and one of a team the caller is not in get different codes.
    const auto order = order_store::byNo(server.db(), req.pathArgs.value(0));
    if (!order) {
        *error = notFound();
        return std::nullopt;
    }
    if (!group_store::isMember(server.db(), order->tid, req.session->accid)) {
        *error = fail(kNotMember, QStringLiteral("你不是该群成员"));
        return std::nullopt;
    }
    return order;
}

bool isMerchant(const OrderRecord &o, const QString &accid)
{
    return !accid.isEmpty() && o.merchantAccid == accid;
}

// An order may have no player: create() leaves playerAccid empty when no member has that role.
// Without the first test an empty accid would match such an order.
bool isPlayer(const OrderRecord &o, const QString &accid)
{
    return !accid.isEmpty() && o.playerAccid == accid;
}

// Being named in the order is not enough. The role is looked up again, so an account that has lost
// the service role since the order was created can no longer settle it.
bool isService(DevServer &server, const OrderRecord &o, const QString &accid)
{
    return !accid.isEmpty() && o.customerServiceAccid == accid && roleOf(server, accid) == kRoleService;
}

// Drops a proposal as a whole. modify() copies the record and sets just the members it was sent,
// so a pending value left over here would slip into the next proposal and be applied when that one
// is accepted.
void clearPending(OrderRecord &o)
{
    o.pendingAmountCents.reset();
    o.pendingDepositCents.reset();
    o.pendingDeadline.reset();
    o.pendingRemark.reset();
    o.confirmDeadline.reset();
}

// Shared by completePayment() and arbitrate(), which differ in the status they need, the action
// and the wording. The service account names the fee and one side's share; the other side gets
// what remains of amount plus deposit.
ApiReply settle(DevServer &server, const ApiRequest &req, bool arbitration)
{
    ApiReply error;
    auto order = loadOrder(server, req, &error);
    if (!order)
        return error;
    const QString me = req.session->accid;
    if (!isService(server, *order, me))
        return noRight();
    if (order->status != (arbitration ? kArbitration : kPendingSettlement))
        return wrongStatus();
    qint64 fee = 0;
    qint64 player = 0;
    qint64 merchant = 0;
    switch (readMoney(req.body, QStringLiteral("fee"), &fee)) {
    case MoneyCheck::Absent:
        return fail(kBadRequest, QStringLiteral("请填写平台手续费"));
    case MoneyCheck::Negative:
        return fail(kBadRequest, QStringLiteral("金额不能为负数"));
    case MoneyCheck::Malformed:
        return fail(kBadRequest, QStringLiteral("金额格式不正确"));
    case MoneyCheck::Ok:
        break;
    }
    const MoneyCheck byPlayer = readMoney(req.body, QStringLiteral("player_amount"), &player);
    const MoneyCheck byMerchant = readMoney(req.body, QStringLiteral("merchant_settlement"), &merchant);
    if (byPlayer == MoneyCheck::Negative || byMerchant == MoneyCheck::Negative)
        return fail(kBadRequest, QStringLiteral("金额不能为负数"));
    if (byPlayer == MoneyCheck::Malformed || byMerchant == MoneyCheck::Malformed)
        return fail(kBadRequest, QStringLiteral("金额格式不正确"));
    // Negative and malformed values have been turned away by now, so equal results mean that both
    // shares were given or both are missing. Exactly one is needed, as the other is computed from
    // it.
    if ((byPlayer == MoneyCheck::Ok) == (byMerchant == MoneyCheck::Ok))
        return fail(kBadRequest, QStringLiteral("请按打手金额或商家金额中的一种结算"));
    // With amount 10000, deposit 2000, fee 500 and player_amount 8000, the rest is 12000 - 500 -
    // 8000 = 3500 for the merchant. Had the 8000 come as merchant_settlement, the 3500 would be
    // the player's. A rest of 0 is accepted, a negative one means more was given out than the
    // order holds.
    const qint64 total = order->amountCents + order->depositCents;
    const qint64 given = byPlayer == MoneyCheck::Ok ? player : merchant;
    const qint64 rest = total - fee - given;
    if (rest < 0)
        return fail(kBadRequest, QStringLiteral("输入金额过大"));
    OrderRecord after = *order;
    after.feeCents = fee;
    after.playerAmountCents = byPlayer == MoneyCheck::Ok ? player : rest;
    after.merchantSettlementCents = byPlayer == MoneyCheck::Ok ? rest : merchant;
    after.status = kCompleted;
    after.completedAt = timeText(server);
    after.paymentDeadline = order->paymentDeadline;
    const QString kind = arbitration ? QStringLiteral("arbitration_return") : QStringLiteral("settlement_return");
    // arg() with several arguments replaces the markers in one pass, so the "%1" put in for %3
    // stays as text and commit() can fill in the balance later. Chained arg() calls would not keep
    // it apart from the order number's marker.
    const QString line = (arbitration ? QStringLiteral("订单%1仲裁完成，退回%2元，当前余额%3元")
                                      : QStringLiteral("订单%1结算完成，退回%2元，当前余额%3元"))
                             .arg(after.orderNo, yuan(after.merchantSettlementCents), QStringLiteral("%1"));
    // The merchant's share is the one wallet movement made here; the player's share and the fee
    // are recorded on the order.
    return commit(server, *order, after, arbitration ? QStringLiteral("arbitrated") : QStringLiteral("completed"), me,
                  {{after.merchantAccid, after.merchantSettlementCents, kind, line}});
}

} // namespace

// The offset is in minutes, hence the kAnswerHours * 60 at the callers.
QString timeText(DevServer &server, qint64 plusMinutes)
{
    return order_store::localTimeText(server.nowSecs() + plusMinutes * 60);
}

bool migrate(DevServer &server)
{
    QString error;
    const QSqlDatabase db = server.db();
    // The chain stops at the first step that fails, so the logged error is that step's and the
    // later tables are not touched.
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
    if (key.isEmpty() || key.size() > kMaxKeyLength)
        return fail(kBadRequest, QStringLiteral("缺少有效的幂等键"));
    // A retried request carries the same key and gets the order it created.
    if (const auto earlier = order_store::byIdempotencyKey(server.db(), me, key)) {
        // This lookup has to come before the group checks: the order made by the first request may
        // still be active and would make its own retry fail. Apart from the team nothing is
        // compared, so a retry with another amount gets the earlier order unchanged.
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
    if (group->groupType != kNormalGroup || members.size() != kOrderGroupSize)
        return fail(kGroupNotEligible, QStringLiteral("只能在3人普通群中创建订单"));
    if (const auto latest = order_store::latestForTeam(server.db(), tid); latest && order_store::isActive(latest->status))
        return fail(kGroupNotEligible, QStringLiteral("该群已有进行中的订单"));

    qint64 amount = 0;
    qint64 deposit = 0;
    const MoneyCheck amountCheck = readMoney(req.body, QStringLiteral("amount"), &amount);
    if (amountCheck == MoneyCheck::Absent)
        return fail(kBadRequest, QStringLiteral("请输入订单金额"));
    // Negative and malformed amounts share the message for zero; the deposit below tells them
    // apart, and may be 0.
    if (amountCheck != MoneyCheck::Ok || amount <= 0)
        return fail(kBadRequest, QStringLiteral("订单金额必须大于0"));
    switch (readMoney(req.body, QStringLiteral("deposit"), &deposit)) {
    case MoneyCheck::Negative:
        return fail(kBadRequest, QStringLiteral("打手押金不能为负数"));
    case MoneyCheck::Malformed:
        return fail(kBadRequest, QStringLiteral("金额格式不正确"));
    case MoneyCheck::Absent:
        deposit = 0;
        break;
    case MoneyCheck::Ok:
        break;
    }
    const QString deadline = b.value(QStringLiteral("deadline")).toString();
    if (auto bad = checkDeadline(server, deadline))
        return *bad;
    const QString remark = b.value(QStringLiteral("remark")).toString().trimmed();
    if (auto bad = checkRemark(remark))
        return *bad;
    // Answers early, before anything is written. The movement in commit() reports an overdraft by
    // itself, which covers money spent in between.
    if (wallet_ledger::balanceCents(server.db(), me) < amount)
        return fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"));

    OrderRecord order;
    order.tid = tid;
    order.merchantAccid = me;
    // The first player and the first service account found fill the two places. A place may stay
    // empty and the order is still created; without a player modify() refuses it, and without a
    // service account nobody passes isService() to settle it.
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
    // The result is used without a test because checkDeadline() has already parsed the same text.
    order.deadline = parseTime(deadline)->toString(kTimeFormat);
    order.remark = remark;
    order.status = kInProgress;
    order.idempotencyKey = key;
    order.createdAt = timeText(server);
    // The full amount leaves the merchant's wallet at creation, while the deposit is recorded and
    // moves no money here. The text names no order number because the record has none yet.
    const QString line = QStringLiteral("订单担保扣除%1元，当前余额%2元").arg(yuan(amount), QStringLiteral("%1"));
    return commit(server, {}, order, QStringLiteral("created"), me, {{me, -amount, QStringLiteral("deduct"), line}},
                  true);
}

// Stores a proposal: new values go to the pending members, while the amount, deposit, deadline and
// remark in force stay as they are until the player accepts in confirm(). No money moves here.
ApiReply modify(DevServer &server, const ApiRequest &req)
{
    ApiReply error;
    auto order = loadOrder(server, req, &error);
    if (!order)
        return error;
    const QString me = req.session->accid;
    if (!isMerchant(*order, me))
        return noRight();
    if (order->status != kInProgress)
        return wrongStatus();
    // The player is the one who answers in confirm(); without one the order would be stuck in
    // kPendingConfirm.
    if (order->playerAccid.isEmpty())
        return fail(kWrongStatus, QStringLiteral("订单还没有打手，无法修改"));
    const QJsonObject b = body::object(req.body);
    OrderRecord after = *order;
    bool any = false;
    qint64 cents = 0;
    switch (readMoney(req.body, QStringLiteral("amount"), &cents)) {
    case MoneyCheck::Absent:
        break;
    case MoneyCheck::Ok:
        if (cents <= 0)
            return fail(kBadRequest, QStringLiteral("订单金额必须大于0"));
        after.pendingAmountCents = cents;
        any = true;
        break;
    default:
        return fail(kBadRequest, QStringLiteral("订单金额必须大于0"));
    }
    switch (readMoney(req.body, QStringLiteral("deposit"), &cents)) {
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
    if (b.contains(QStringLiteral("deadline"))) {
        const QString deadline = b.value(QStringLiteral("deadline")).toString();
        if (auto bad = checkDeadline(server, deadline))
            return *bad;
        after.pendingDeadline = parseTime(deadline)->toString(kTimeFormat);
        any = true;
    }
    // Presence is tested, not emptiness: an empty remark is a real change that wipes the old one,
    // while a missing member keeps it.
    if (b.contains(QStringLiteral("remark"))) {
        if (!b.value(QStringLiteral("remark")).isString())
            return fail(kBadRequest, QStringLiteral("请求参数有误"));
        const QString remark = b.value(QStringLiteral("remark")).toString().trimmed();
        if (auto bad = checkRemark(remark))
            return *bad;
        after.pendingRemark = remark;
        any = true;
    }
    // Values are not compared with the current ones, so sending the same amount again still counts
    // as a change.
    if (!any)
        return fail(kBadRequest, QStringLiteral("没有要修改的内容"));
    // The increase alone must be covered, since the current amount has already been taken from the
    // wallet. Going from 10000 to 12500 asks for 2500; a lower amount gives a negative raise and
    // skips the balance check.
    const qint64 raise = after.pendingAmountCents.value_or(order->amountCents) - order->amountCents;
    if (raise > 0 && wallet_ledger::balanceCents(server.db(), me) < raise)
        return fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"));
    after.status = kPendingConfirm;
    after.confirmDeadline = timeText(server, qint64(kAnswerHours) * 60);
    return commit(server, *order, after, QStringLiteral("modified"), me, {});
}

// Does not end the order or return money: it hands the order to arbitration, where arbitrate()
// splits the sum. Merchant and player may both do this, but not while a proposal or an acceptance
// waits for its answer.
ApiReply cancel(DevServer &server, const ApiRequest &req)
{
    ApiReply error;
    auto order = loadOrder(server, req, &error);
    if (!order)
        return error;
    const QString me = req.session->accid;
    if (!isMerchant(*order, me) && !isPlayer(*order, me))
        return noRight();
    if (order->status != kInProgress)
        return wrongStatus();
    OrderRecord after = *order;
    after.status = kArbitration;
    after.cancelBy = me;
    return commit(server, *order, after, QStringLiteral("cancelled"), me, {});
}

// The player's step towards settlement. Until the merchant answers through handleAcceptance(),
// modify() and cancel() are refused, because they need kInProgress.
ApiReply requestAcceptance(DevServer &server, const ApiRequest &req)
{
    ApiReply error;
    auto order = loadOrder(server, req, &error);
    if (!order)
        return error;
    const QString me = req.session->accid;
    if (!isPlayer(*order, me))
        return noRight();
    if (order->status != kInProgress)
        return wrongStatus();
    OrderRecord after = *order;
    after.status = kAcceptance;
    after.acceptanceDeadline = timeText(server, qint64(kAnswerHours) * 60);
    return commit(server, *order, after, QStringLiteral("acceptance_requested"), me, {});
}

ApiReply confirm(DevServer &server, const ApiRequest &req)
{
    ApiReply error;
    auto order = loadOrder(server, req, &error);
    if (!order)
        return error;
    const QString me = req.session->accid;
    if (!isPlayer(*order, me))
        return noRight();
    if (order->status != kPendingConfirm)
        return wrongStatus();
    // A missing or unreadable flag is an error and not a "no", since a "no" sends the order to
    // arbitration.
    const auto accept = body::flag(req.body, QStringLiteral("accept"));
    if (!accept)
        return fail(kBadRequest, QStringLiteral("请求参数有误"));
    OrderRecord after = *order;
    QList<WalletLine> wallet;
    if (*accept) {
        // delta is what the merchant still has to pay. From 10000 to 13000 it is 3000, booked as
        // -3000 (deduct); from 10000 to 8000 it is -2000, booked as +2000 (refund). At 0, as when
        // just the remark changes, the wallet is left alone.
        const qint64 delta = order->pendingAmountCents.value_or(order->amountCents) - order->amountCents;
        after.amountCents = order->pendingAmountCents.value_or(order->amountCents);
        after.depositCents = order->pendingDepositCents.value_or(order->depositCents);
        after.deadline = order->pendingDeadline.value_or(order->deadline);
        after.remark = order->pendingRemark.value_or(order->remark);
        // This changes the copy. If the balance check below fails, nothing is stored and the order
        // stays in kPendingConfirm, so the player can accept again after the merchant has topped
        // up.
        after.status = kInProgress;
        // The raise was checked when the merchant asked for it; the money may have gone since.
        if (delta > 0 && wallet_ledger::balanceCents(server.db(), order->merchantAccid) < delta)
            return fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"));
        if (delta > 0)
            wallet.append({order->merchantAccid, -delta, QStringLiteral("deduct"),
                           QStringLiteral("订单%1修改后追加扣除%2元，当前余额%3元")
                               .arg(order->orderNo, yuan(delta), QStringLiteral("%1"))});
        else if (delta < 0)
            wallet.append({order->merchantAccid, -delta, QStringLiteral("refund"),
                           QStringLiteral("订单%1修改后退回%2元，当前余额%3元")
                               .arg(order->orderNo, yuan(-delta), QStringLiteral("%1"))});
    } else {
        // No pending value is taken over on this branch, so arbitration splits the amount and
        // deposit that were in force before the proposal.
        after.status = kArbitration;
        after.arbitrationBy = me;
        after.arbitrationReason = QStringLiteral("modification_rejected");
    }
    // Done for both answers, as the proposal is closed either way; the values accepted above were
    // read from *order, which keeps them.
    clearPending(after);
    return commit(server, *order, after,
                  *accept ? QStringLiteral("modification_confirmed") : QStringLiteral("modification_rejected"), me,
                  wallet);
}

// Accepting pays nobody yet: it moves the order to kPendingSettlement and sets the payment
// deadline, and the service account then closes it with completePayment(). Refusing leads to
// arbitration, with the merchant recorded as the one who caused it.
ApiReply handleAcceptance(DevServer &server, const ApiRequest &req)
{
    ApiReply error;
    auto order = loadOrder(server, req, &error);
    if (!order)
        return error;
    const QString me = req.session->accid;
    if (!isMerchant(*order, me))
        return noRight();
    if (order->status != kAcceptance)
        return wrongStatus();
    const auto accept = body::flag(req.body, QStringLiteral("accept"));
    if (!accept)
        return fail(kBadRequest, QStringLiteral("请求参数有误"));
    OrderRecord after = *order;
    if (*accept) {
        after.status = kPendingSettlement;
        after.paymentDeadline = timeText(server, qint64(kAnswerHours) * 60);
    } else {
        after.status = kArbitration;
        after.arbitrationBy = me;
        after.arbitrationReason = QStringLiteral("acceptance_rejected");
    }
    return commit(server, *order, after,
                  *accept ? QStringLiteral("acceptance_accepted") : QStringLiteral("acceptance_rejected"), me, {});
}

// Needs kPendingSettlement, which handleAcceptance() sets when the merchant accepts.
ApiReply completePayment(DevServer &server, const ApiRequest &req)
{
    return settle(server, req, false);
}

// Needs kArbitration, reached through cancel(), a rejected proposal or a rejected acceptance.
ApiReply arbitrate(DevServer &server, const ApiRequest &req)
{
    return settle(server, req, true);
}

// The order number comes in the body and not in the path, so loadOrder() cannot serve here and its
// checks are made again. The status stays kCompleted, which lets the two sides rate in either
// order.
ApiReply review(DevServer &server, const ApiRequest &req)
{
    const QJsonObject b = body::object(req.body);
    auto order = order_store::byNo(server.db(), b.value(QStringLiteral("orderNo")).toString());
    if (!order)
        return notFound();
    const QString me = req.session->accid;
    if (!group_store::isMember(server.db(), order->tid, me))
        return fail(kNotMember, QStringLiteral("你不是该群成员"));
    if (!isMerchant(*order, me) && !isPlayer(*order, me))
        return noRight();
    if (order->status != kCompleted)
        return wrongStatus();
    const auto rating = body::integer(req.body, QStringLiteral("rating"));
    if (!rating || *rating < 1 || *rating > 5)
        return fail(kBadRequest, QStringLiteral("评分必须是1到5的整数"));
    // The merchant's side is asked first, as the client shows it.
    OrderRecord after = *order;
    // merchantRating is the rating given by the merchant, playerRating the one given by the
    // player. A rating that is set is not replaced; a second attempt ends in kAlreadyRated.
    if (isMerchant(*order, me) && !order->merchantRating)
        after.merchantRating = int(*rating);
    else if (isPlayer(*order, me) && !order->playerRating)
        after.playerRating = int(*rating);
    else
        return fail(kAlreadyRated, QStringLiteral("你已评价过该订单"));
    const QString at = timeText(server);
    // The review row joins the transaction that writes the rating to the order. If addReview()
    // fails, the rating is undone with it, so the caller is not taken for someone who has already
    // rated.
    const ApiReply saved = commit(server, *order, after, QStringLiteral("reviewed"), me, {}, false,
                                  [&](QSqlDatabase &db, const OrderRecord &stored) {
                                      return order_store::addReview(db, stored.orderNo, me, int(*rating), at);
                                  });
    if (saved.code != 0)
        return saved;
    return ApiReply::ok();
}

// Membership of the team is enough to read an order; neither role nor status matters.
ApiReply byNo(DevServer &server, const ApiRequest &req)
{
    ApiReply error;
    const auto order = loadOrder(server, req, &error);
    if (!order)
        return error;
    return ApiReply::ok(order_store::detailJson(*order));
}

// A player applies for an offer posted in an order hall. No order is created: the request records
// the interest, opens a conversation between the two and tells both of it.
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
    // The merchant is named by the caller, so the account is checked too: it must be another
    // member of this hall and have the merchant role. Otherwise the card would go to whichever
    // account the request names.
    if (merchant == me || !group_store::isMember(server.db(), tid, merchant) || roleOf(server, merchant) != kRoleMerchant)
        return fail(kForbidden, QStringLiteral("对方不是本群商家"));
    // The cards go out under the system's name: their text is the merchant's stored offer,
    // never what the caller sends as msg_text.
    const auto offer = server.im().teamMessageText(serverId, merchant, tid);
    if (!offer)
        return fail(kOfferNotFound, QStringLiteral("订单消息不存在"));
    const QString text = *offer;
    if (text.size() > kMaxOfferLength)
        return fail(kBadRequest, QStringLiteral("订单内容过长"));

    // The result decides on the cards alone. When it is false the conversations are still set up
    // and the reply is still ok, but nobody is sent a card.
    const bool fresh = order_store::addInterest(server.db(), tid, me, merchant, text, timeText(server));
    // The two of them meet in a one-to-one conversation, which appears in both lists.
    server.im().createConversationFor(me, kP2P, merchant);
    server.im().createConversationFor(merchant, kP2P, me);
    if (fresh) {
        const QString player = nicknameOf(server, me);
        const QString shop = nicknameOf(server, merchant);
        // Both cards carry the same offer in content; the text differs, as it names the other side
        // to the one who reads it.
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
