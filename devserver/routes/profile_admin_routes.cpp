/*
 * Handles the requests by which staff ban and unban accounts, assign vanity numbers and credit
 * merchant wallets, and by which a signed-in user reads their own balance. A staff request goes
 * through the same stages: read the body, load caller and target from the user store, check the
 * roles, then write. Changes to an account finish by syncing it to IM. A recharge works
 * differently: its wallet movement, retry key and chat line are written inside one transaction of
 * the IM service.
 */
#include "routes/profile_admin_routes.h"

#include "im/cache_sync.h"
#include "dev_server.h"
#include "im/im_service.h"
#include "stores/order_store.h"
#include "routes/order_workflow.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"
#include "stores/wallet_ledger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>


namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

constexpr int kBadRequest = 1000;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kVanityTaken = 1120;
constexpr int kVanityRange = 1121;
constexpr int kP2P = 1;
constexpr int kRoleMerchant = 2;
constexpr int kRoleService = 3;
constexpr int kRoleAdmin = 4;
// Both ends are allowed. The refusal text in the vanity route spells out the same two numbers, so
// they have to change together.
constexpr qint64 kVanityMin = 1000;
constexpr qint64 kVanityMax = 3000000;

ApiReply badRequest(const QString &message = QStringLiteral("请求参数有误"))
{
    return ApiReply::error(kBadRequest, message, 400);
}

ApiReply forbidden(const QString &message = QStringLiteral("无权限操作"))
{
    return ApiReply::error(kForbidden, message, 403);
}

// Staff means exactly roles 3 and 4. The check in outranks compares roles as numbers, so the
// numeric order of these constants carries meaning.
bool isStaff(int role)
{
    return role == kRoleService || role == kRoleAdmin;
}

// The caller may act on the target: staff whose role is strictly above the target's.
bool outranks(const UserRecord &caller, const UserRecord &target)
{
    // Strictly lower is required: role 3 may act on a merchant (2) but not on another 3 or on an
    // admin (4), and two admins cannot act on each other.
    return isStaff(caller.role) && target.role < caller.role && caller.id != target.id;
}

ApiReply setBanned(DevServer &s, const ApiRequest &req, bool banned)
{
    const auto accid = body::text(req.body, QStringLiteral("accid"));
    if (!accid || accid->isEmpty())
        return badRequest();
    const auto caller = user_store::byId(s.db(), req.session->userId);
    const auto target = user_store::byAccid(s.db(), *accid);
    // The caller's role is tested before a missing target is reported, so a caller who is not
    // staff gets 403 whether or not the account exists.
    if (!caller || !isStaff(caller->role))
        return forbidden();
    if (!target)
        return ApiReply::error(kNotFound, QStringLiteral("用户不存在"), 404);
    if (!outranks(*caller, *target))
        return forbidden();
    // In the status column 0 means banned and 1 means active. An unchanged status skips the write
    // alone: banning a banned account again still sends the notice, revokes its sessions and
    // syncs.
    const int status = banned ? 0 : 1;
    if (target->status != status)
        user_store::setField(s.db(), target->id, QStringLiteral("status"), status);
    if (banned) {
        // The notice first, so the client learns why before its session ends.
        notifyUserBanned(s, target->accid);
        s.revokeSessions(target->id);
    }
    syncUserToIm(s, target->accid);
    return ApiReply::ok();
}

// The account's own row is left out, so a number counts as taken only when someone else holds it.
// A query that fails also returns false.
bool vanityTaken(DevServer &s, qint64 number, qint64 exceptUserId)
{
    QSqlQuery q(s.db());
    q.prepare(QStringLiteral("SELECT id FROM users WHERE vanity_number = ? AND id <> ?"));
    q.addBindValue(number);
    q.addBindValue(exceptUserId);
    return q.exec() && q.next();
}

// For JSON answers and message lines only; stored and compared amounts stay in whole cents. 12345
// cents becomes 123.45.
double yuan(qint64 cents)
{
    return double(cents) / 100.0;
}

// POST /admin/wallet/recharge {user_id, amount}: staff credit a merchant's wallet; the
// merchant gets the wallet line from the system account.
ApiReply recharge(DevServer &s, const ApiRequest &req)
{
    const auto userId = body::integer(req.body, QStringLiteral("user_id"));
    const QJsonValue amount = body::object(req.body).value(QStringLiteral("amount"));
    // The amount has to be a JSON number; a numeric text such as "100" is refused here, before
    // parseCents sees it.
    if (!userId || !amount.isDouble())
        return badRequest();
    const auto caller = user_store::byId(s.db(), req.session->userId);
    if (!caller || !isStaff(caller->role))
        return forbidden();
    const auto target = user_store::byId(s.db(), *userId);
    if (!target)
        return ApiReply::error(kNotFound, QStringLiteral("用户不存在"), 404);
    if (target->role != kRoleMerchant)
        return badRequest(QStringLiteral("只能为商家充值"));
    const auto cents = order_store::parseCents(amount);
    // Zero and negative amounts are refused, so this route can add to a wallet but not take from
    // it.
    if (!cents || *cents <= 0)
        return badRequest(QStringLiteral("请输入有效金额"));
    // An optional key makes a retried recharge answer the first one instead of crediting again.
    const QJsonValue keyValue = body::object(req.body).value(QStringLiteral("idempotency_key"));
    // A missing or non-text member becomes an empty key here, and the next check tells the cases
    // apart. A missing key passes and turns the retry protection off; a key that is present but
    // not text, blank after trimming or too long is an error.
    const QString key = keyValue.toString().trimmed();
    if (!keyValue.isUndefined() && (!keyValue.isString() || key.isEmpty() || key.size() > order_workflow::kMaxKeyLength))
        return badRequest(QStringLiteral("缺少有效的幂等键"));
    const auto answer = [](qint64 balance) {
        return ApiReply::ok(QJsonObject{{QStringLiteral("balance"), yuan(balance)}});
    };
    const auto conflict = [] {
        return ApiReply::error(order_workflow::kKeyConflict, QStringLiteral("该幂等键已用于其他充值"));
    };
    QSqlDatabase db = s.db();
    if (!key.isEmpty()) {
        // Keys are looked up per caller, so two staff members may use the same one. A repeat with
        // the same target and cents gets the balance recorded back then, not today's. The same key
        // first used for 10000 cents and then sent with 5000 is a conflict.
        if (const auto earlier = wallet_ledger::rechargeByKey(db, caller->accid, key)) {
            if (earlier->targetAccid != target->accid || earlier->amountCents != *cents)
                return conflict();
            return answer(earlier->balanceCents);
        }
    }
    // The balance, its movement, the key and the merchant's line together, or none of them.
    std::optional<qint64> balance;
    // Returning false from the lambda gives up the whole recharge. The balance lives outside
    // because the answer needs it after the transaction has ended.
    const bool stored = s.im().inOneTransaction(db, [&] {
        balance = wallet_ledger::move(db, target->accid, *cents, QStringLiteral("recharge"), QString(),
                                      order_workflow::timeText(s));
        if (!balance)
            return false;
        // The key is stored in the same transaction as the credit. Stored separately, a failure
        // between the two could leave a credit that a retry would repeat.
        if (!key.isEmpty()
            && !wallet_ledger::rememberRecharge(db, caller->accid, key, {target->accid, *cents, *balance}))
            return false;
        const QJsonObject line{{QStringLiteral("type"), QStringLiteral("wallet")},
                               {QStringLiteral("action"), QStringLiteral("recharge")},
                               {QStringLiteral("text"), QStringLiteral("充值成功")},
                               {QStringLiteral("amount"), yuan(*cents)},
                               {QStringLiteral("balance"), yuan(*balance)}};
        const ImSendOutcome sent = s.im().sendSystemMessage(
            kP2P, target->accid, QStringLiteral("[钱包消息]"),
            QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
        // A line that could not be posted is logged and the lambda still returns true, so the
        // money is credited even when the message is refused.
        if (sent.code != 0)
            qWarning().noquote() << "[devserver] recharge line for" << target->accid << "not posted:" << sent.error;
        return true;
    });
    if (!stored)
        return ApiReply::error(500, QStringLiteral("充值失败，请稍后重试"), 500);
    // The lambda cannot return true before balance holds a value, which is what allows the
    // dereference here.
    return answer(*balance);
}

} // namespace

void registerProfileAdminRoutes(DevServer &server)
{
    // The handlers copy this pointer and run later, so the server object has to outlive its
    // registered routes.
    DevServer *s = &server;

    s->registerApi(M::Post, QStringLiteral("/admin/user/ban"), Auth::Required,
                   [s](const ApiRequest &req) { return setBanned(*s, req, true); });
    s->registerApi(M::Post, QStringLiteral("/admin/user/unban"), Auth::Required,
                   [s](const ApiRequest &req) { return setBanned(*s, req, false); });

    // Admins only: role 3 is refused here although it may ban and recharge. The rule in outranks
    // is not applied, so an admin may also set their own number or another admin's.
    s->registerApi(M::Post, QStringLiteral("/admin/user/{id}/vanity"), Auth::Required, [s](const ApiRequest &req) {
        bool idOk = false;
        const qint64 userId = req.pathArgs.value(0).toLongLong(&idOk);
        const auto number = body::integer(req.body, QStringLiteral("vanity_number"));
        if (!idOk || !number)
            return badRequest();
        const auto caller = user_store::byId(s->db(), req.session->userId);
        if (!caller || caller->role != kRoleAdmin)
            return forbidden();
        const auto target = user_store::byId(s->db(), userId);
        if (!target)
            return ApiReply::error(kNotFound, QStringLiteral("用户不存在"), 404);
        if (*number < kVanityMin || *number > kVanityMax)
            return ApiReply::error(kVanityRange, QStringLiteral("璞梭号需在1000-3000000之间"));
        // Sending the number the account already has succeeds without a write or a sync.
        if (*number == target->vanityNumber)
            return ApiReply::ok();
        if (vanityTaken(*s, *number, target->id))
            return ApiReply::error(kVanityTaken, QStringLiteral("该璞梭号已被使用"));
        // A failed write gets the same answer as a number found in use by the query above.
        if (!user_store::setField(s->db(), target->id, QStringLiteral("vanity_number"), *number))
            return ApiReply::error(kVanityTaken, QStringLiteral("该璞梭号已被使用"));
        syncUserToIm(*s, target->accid);
        return ApiReply::ok();
    });

    // The account comes from the session and not from the request, so a caller can read no wallet
    // but their own.
    s->registerApi(M::Get, QStringLiteral("/wallet/info"), Auth::Required, [s](const ApiRequest &req) {
        return ApiReply::ok(QJsonObject{
            {QStringLiteral("balance"), yuan(wallet_ledger::balanceCents(s->db(), req.session->accid))}});
    });
    s->registerApi(M::Post, QStringLiteral("/admin/wallet/recharge"), Auth::Required,
                   [s](const ApiRequest &req) { return recharge(*s, req); });
}

} // namespace devserver
