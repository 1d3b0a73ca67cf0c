/*
 * Registers the ban, unban and vanity number routes. Each handler loads the caller from the
 * session and the target from the user store, refuses callers without the needed role, writes one
 * field and passes the target to syncUserToIm. Ban and unban share setBanned, open to staff ranked
 * above the target, while the vanity route wants exactly the admin role. The handlers dereference
 * req.session without testing it, so they depend on being registered with Auth::Required.
 */
#include "profile_admin_routes.h"

#include "cache_sync.h"
#include "dev_server.h"
#include "request_helpers.h"
#include "user_store.h"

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
constexpr int kRoleService = 3;
constexpr int kRoleAdmin = 4;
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

bool isStaff(int role)
{
    return role == kRoleService || role == kRoleAdmin;
}

// The caller may act on the target: staff whose role is strictly above the target's.
bool outranks(const UserRecord &caller, const UserRecord &target)
{
    // Role 3 may act on roles below 3 but not on another 3 or on a 4; role 4 may act on a 3 but
    // not on another 4.
    return isStaff(caller.role) && target.role < caller.role && caller.id != target.id;
}

ApiReply setBanned(DevServer &s, const ApiRequest &req, bool banned)
{
    const auto accid = body::text(req.body, QStringLiteral("accid"));
    if (!accid || accid->isEmpty())
        return badRequest();
    const auto caller = user_store::byId(s.db(), req.session->userId);
    const auto target = user_store::byAccid(s.db(), *accid);
    // Tested before the missing target, so a caller who is not staff gets the same 403 whether or
    // not the accid exists.
    if (!caller || !isStaff(caller->role))
        return forbidden();
    if (!target)
        return ApiReply::error(kNotFound, QStringLiteral("用户不存在"), 404);
    if (!outranks(*caller, *target))
        return forbidden();
    const int status = banned ? 0 : 1;
    // Only the write is skipped when the status already matches: banning a banned user again still
    // sends the notice, revokes sessions and syncs.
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

bool vanityTaken(DevServer &s, qint64 number, qint64 exceptUserId)
{
    QSqlQuery q(s.db());
    // The target's own row is left out, so only a different user holding the number counts as a
    // conflict.
    q.prepare(QStringLiteral("SELECT id FROM users WHERE vanity_number = ? AND id <> ?"));
    q.addBindValue(number);
    q.addBindValue(exceptUserId);
    return q.exec() && q.next();
}

} // namespace

void registerProfileAdminRoutes(DevServer &server)
{
    // The handlers capture this pointer by value, so the server has to outlive them.
    DevServer *s = &server;

    s->registerApi(M::Post, QStringLiteral("/admin/user/ban"), Auth::Required,
                   [s](const ApiRequest &req) { return setBanned(*s, req, true); });
    s->registerApi(M::Post, QStringLiteral("/admin/user/unban"), Auth::Required,
                   [s](const ApiRequest &req) { return setBanned(*s, req, false); });

    s->registerApi(M::Post, QStringLiteral("/admin/user/{id}/vanity"), Auth::Required, [s](const ApiRequest &req) {
        bool idOk = false;
        // A missing path argument reads as an empty string, which fails the conversion and ends in
        // the bad request answer below.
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
        // Both ends are allowed: 1000 and 3000000 pass, 999 and 3000001 do not.
        if (*number < kVanityMin || *number > kVanityMax)
            return ApiReply::error(kVanityRange, QStringLiteral("璞梭号需在1000-3000000之间"));
        // Setting the number the user already has succeeds at once, with no write and no sync.
        if (*number == target->vanityNumber)
            return ApiReply::ok();
        if (vanityTaken(*s, *number, target->id))
            return ApiReply::error(kVanityTaken, QStringLiteral("该璞梭号已被使用"));
        // A failed write is reported like a taken number, so the client handles one refusal
        // whether the query above or the write itself turns it down.
        if (!user_store::setField(s->db(), target->id, QStringLiteral("vanity_number"), *number))
            return ApiReply::error(kVanityTaken, QStringLiteral("该璞梭号已被使用"));
        syncUserToIm(*s, target->accid);
        return ApiReply::ok();
    });
}

} // namespace devserver
