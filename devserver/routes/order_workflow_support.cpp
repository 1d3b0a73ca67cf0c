/*
 * Holds what the order transitions share: refusals, readers and checks for request values, tests
 * of who the caller is on an order, and the commit step that makes a change lasting. The check
 * functions return an empty optional when the value is fine and a ready refusal otherwise, so a
 * caller passes on whatever it gets. Commit is the one place here that writes, and it keeps order,
 * history, wallet and messages together in one transaction. Deadlines are local-time texts
 * reckoned from the server's clock.
 */
#include "routes/order_workflow_support.h"

#include "im/cache_sync.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"
#include "stores/group_store.h"
#include "stores/user_store.h"
#include "stores/wallet_ledger.h"

#include <QDebug>
#include <QJsonDocument>

namespace devserver::order_workflow::detail {

// Stored deadlines have this form. The deadline hook in the routes parses and writes the same
// pattern with its own literal, so the two must change together.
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

// An unknown account gives -1, so callers can compare the result with a role directly.
int roleOf(DevServer &server, const QString &accid)
{
    return user_store::roleByAccid(server.db(), accid).value_or(-1);
}

// Falls back to the account id, so there is a name to show even without a user record.
QString nicknameOf(DevServer &server, const QString &accid)
{
    const auto user = user_store::byAccid(server.db(), accid);
    return user ? user->nickname : accid;
}

QDateTime now(DevServer &server)
{
    return QDateTime::fromSecsSinceEpoch(server.nowSecs());
}

// A deadline as the client writes it (a blank or "T" between date and time), local time.
std::optional<QDateTime> parseTime(const QString &text)
{
    // The first format that yields a real date wins. A text such as "2030-02-30 10:00:00" fits
    // neither, because the day does not exist.
    for (const QString &format : {kTimeFormat, QStringLiteral("yyyy-MM-ddTHH:mm:ss")}) {
        const QDateTime t = QDateTime::fromString(text.trimmed(), format);
        if (t.isValid())
            return t;
    }
    return std::nullopt;
}

// A money member: a number or a numeric text, at most two decimals, finite and bounded.
MoneyCheck readMoney(const QJsonValue &body, const QString &key, qint64 *cents)
{
    const QJsonValue v = body::object(body).value(key);
    // Null counts as absent, so a client may send it for a value it leaves alone. The output is
    // written only when the result is Ok.
    if (v.isUndefined() || v.isNull())
        return MoneyCheck::Absent;
    // Judged before parsing so that callers can word this case differently. Only the leading sign
    // of a text counts: "-abc" is Negative, not Malformed.
    if ((v.isDouble() && v.toDouble() < 0) || (v.isString() && v.toString().trimmed().startsWith(QLatin1Char('-'))))
        return MoneyCheck::Negative;
    const auto parsed = order_store::parseCents(v);
    if (!parsed)
        return MoneyCheck::Malformed;
    *cents = *parsed;
    return MoneyCheck::Ok;
}

// Checks a deadline text: readable, at least five minutes and at most a year ahead.
std::optional<ApiReply> checkDeadline(DevServer &server, const QString &text, QDateTime *parsed)
{
    const auto t = parseTime(text);
    if (!t)
        return fail(kBadRequest, QStringLiteral("截止时间格式不正确"));
    const QDateTime present = now(server);
    // The bound is one minute looser than the limit: 5 * 60 - 60 = 240 seconds. At 12:00:00 a
    // deadline of 12:04:00 passes and 12:03:59 is refused.
    if (*t < present.addSecs(qint64(kMinLimitMinutes) * 60 - 60))
        return fail(kBadRequest, QStringLiteral("最少要有5分钟的时效"));
    if (*t > present.addDays(kMaxLimitDays))
        return fail(kBadRequest, QStringLiteral("时效不能超过一年"));
    // The output is optional; a caller that only wants the check may pass null.
    if (parsed)
        *parsed = *t;
    return std::nullopt;
}

std::optional<ApiReply> checkRemark(const QString &remark)
{
    // The size counts UTF-16 units, so an emoji outside the basic plane uses two of the 144.
    if (remark.size() > kMaxRemarkLength)
        return fail(kBadRequest, QStringLiteral("备注最长144个字符"));
    return std::nullopt;
}

QString yuan(qint64 cents)
{
    return order_store::centsText(cents);
}

// The order, its history row, its wallet movements and the IM cards that tell of them in one
// transaction: committed once, and nothing leaves before that.
ApiReply commit(DevServer &server, const OrderRecord &before, const OrderRecord &after, const QString &action,
                const QString &by, const QList<WalletLine> &wallet, bool isNew, const ExtraWrites &extra)
{
    QSqlDatabase db = server.db();
    // Taken once, so the history row and the wallet movements of one change carry the same time.
    const QString at = timeText(server);
    std::optional<OrderRecord> stored;
    // Carries a wallet refusal out of the transaction. Other failures leave it empty and get the
    // general 500 reply at the end.
    std::optional<ApiReply> refused;
    const bool done = server.im().inOneTransaction(db, [&] {
        QString why;
        if (isNew) {
            // Later steps use the record that insert returns, not the one passed in.
            stored = order_store::insert(db, after, &why);
        } else if (order_store::update(db, after, &why)) {
            stored = after;   // every column it has is written as it is
        }
        if (!stored) {
            qWarning().noquote() << "[devserver] order" << after.orderNo << "not stored:" << why;
            return false;
        }
        // A new order has no earlier status, so -1 is written in its place.
        if (!order_store::addHistory(db, {stored->orderNo, isNew ? -1 : statusNumber(before.status), statusNumber(stored->status), action, by, at}))
            return false;
        if (extra && !extra(db, *stored))
            return false;
        QList<std::pair<WalletLine, qint64>> moved;
        // Lets callers pass a share that came out as 0, or a line without an account, without
        // creating a movement.
        for (const WalletLine &line : wallet) {
            if (line.accid.isEmpty() || line.delta == 0)
                continue;
            bool belowZero = false;
            // This is the deciding balance check, as checks made earlier by the transitions ran
            // outside the transaction. The flag tells a balance that is too small from other
            // failures, and either one abandons the whole change.
            const auto balance = wallet_ledger::move(db, line.accid, line.delta, line.kind, stored->orderNo, at, &belowZero);
            if (!balance) {
                refused = belowZero ? fail(kInsufficientBalance, QStringLiteral("钱包余额不足，请先充值"))
                                    : fail(500, QStringLiteral("钱包变更失败，请稍后重试"));
                return false;
            }
            moved.append({line, *balance});
        }
        // A card that cannot be posted is only logged; the order change still goes through.
        const ImSendOutcome card = postOrderCard(server, *stored, action);
        if (card.code != 0)
            qWarning().noquote() << "[devserver] order card" << action << "for" << stored->orderNo
                                 << "not posted:" << card.error;
        // Messages wait until all movements have succeeded. Each fills the "%1" left in its text
        // with the balance right after its own movement.
        for (const auto &[line, balance] : moved) {
            QJsonObject o{{QStringLiteral("type"), QStringLiteral("wallet")},
                          {QStringLiteral("action"), line.kind},
                          {QStringLiteral("text"), line.text.arg(yuan(balance))}};
            server.im().sendSystemMessage(kP2P, line.accid, QStringLiteral("[钱包消息]"), compact(o));
        }
        return true;
    });
    if (!done)
        return refused.value_or(fail(500, QStringLiteral("订单保存失败，请稍后重试")));
    return ApiReply::ok(order_store::detailJson(*stored));
}

bool isMerchant(const OrderRecord &o, const QString &accid)
{
    return !accid.isEmpty() && o.merchantAccid == accid;
}

// The empty check matters because an order without a player has an empty playerAccid, which an
// empty caller would otherwise match.
bool isPlayer(const OrderRecord &o, const QString &accid)
{
    return !accid.isEmpty() && o.playerAccid == accid;
}

// Being named on the order is not enough: the account must hold the service role at the time of
// the call.
bool isService(DevServer &server, const OrderRecord &o, const QString &accid)
{
    return !accid.isEmpty() && o.customerServiceAccid == accid && roleOf(server, accid) == kRoleService;
}

// Drops the confirm deadline along with the proposal it belongs to; the acceptance and payment
// deadlines stay.
void clearPending(OrderRecord &o)
{
    o.pendingAmountCents.reset();
    o.pendingDepositCents.reset();
    o.pendingDeadline.reset();
    o.pendingRemark.reset();
    o.confirmDeadline.reset();
}

// The order named by the request, visible to the caller (a member of its team).
std::optional<OrderRecord> loadOrder(DevServer &server, const QString &orderNo, const QString &me, ApiReply *error)
{
    // An unknown number is reported before membership is tested, since the team is known only from
    // the order. The error is written only when nothing is returned.
    const auto order = order_store::byNo(server.db(), orderNo);
    if (!order) {
        *error = notFound();
        return std::nullopt;
    }
    if (!group_store::isMember(server.db(), order->tid, me)) {
        *error = fail(kNotMember, QStringLiteral("你不是该群成员"));
        return std::nullopt;
    }
    return order;
}

} // namespace devserver::order_workflow::detail
