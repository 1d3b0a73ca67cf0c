/*
 * Registers development hooks that create and change users, end sessions, read the last SMS code
 * and inject artificial replies. Nothing is registered unless the configuration enables the
 * development API. The user hooks share setUserColumns, which finds the user, writes the columns
 * and then syncs the result to the IM service. The injection hooks build an Injection from the
 * body and hand it to the server's shared injection list.
 */
#include "routes/dev_routes.h"

#include "im/cache_sync.h"
#include "stores/database.h"
#include "dev_server.h"
#include "routes/request_helpers.h"
#include "request_injections.h"
#include "stores/sms_codes.h"
#include "stores/user_store.h"

#include <QJsonObject>
#include <QSqlQuery>

#include <algorithm>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

ApiReply badRequest(const QString &what)
{
    return ApiReply::error(1000, what, 400);
}

// Upper-cases the name first, so "post" and "POST" are the same. A name outside the five listed,
// such as "HEAD", gives none.
std::optional<QHttpServerRequest::Method> methodFromName(const QString &name)
{
    const QString n = name.toUpper();
    if (n == QLatin1String("GET")) return M::Get;
    if (n == QLatin1String("POST")) return M::Post;
    if (n == QLatin1String("PUT")) return M::Put;
    if (n == QLatin1String("DELETE")) return M::Delete;
    if (n == QLatin1String("PATCH")) return M::Patch;
    return std::nullopt;
}

// accid takes precedence: when it is present but unknown, the result is empty and the phone is not
// tried.
std::optional<UserRecord> userOf(DevServer &server, const ApiRequest &req)
{
    if (const auto accid = body::text(req.body, QStringLiteral("accid")))
        return user_store::byAccid(server.db(), *accid);
    if (const auto phone = body::text(req.body, QStringLiteral("phone")))
        return user_store::byPhone(server.db(), *phone);
    return std::nullopt;
}

// Writes the columns fixed by the route first, then those from the body, so a status in the body
// replaces the one the route has set.
ApiReply setUserColumns(DevServer &server, const ApiRequest &req, const QList<std::pair<QString, int>> &fixed)
{
    const auto user = userOf(server, req);
    if (!user)
        return ApiReply::error(404, QStringLiteral("用户不存在"), 404);
    for (const auto &[column, value] : fixed)
        user_store::setField(server.db(), user->id, column, value);
    // Column names come from these literal lists and not from the request, so other body fields
    // are ignored. Fields that are absent keep their stored value.
    for (const char *column : {"role", "status", "role_changed", "vanity_number"}) {
        if (const auto v = body::integer(req.body, QLatin1String(column)))
            user_store::setField(server.db(), user->id, QLatin1String(column), *v);
    }
    for (const char *column : {"nickname", "sign", "avatar"}) {
        if (const auto v = body::text(req.body, QLatin1String(column)))
            user_store::setField(server.db(), user->id, QLatin1String(column), *v);
    }
    // Runs after all the writes, because it is given just the accid and would otherwise pass on
    // the profile as it was before them.
    syncUserToIm(server, user->accid);
    // Looked up again by id, since the record in user was read before the changes.
    return ApiReply::ok(server.userInfo(user->id));
}

} // namespace

void registerDevRoutes(DevServer &server)
{
    if (!server.config().devApi)
        return;
    DevServer *s = &server;

    s->registerDev(M::Post, QStringLiteral("/users/create"), [s](const ApiRequest &req) {
        NewUser u;
        u.phone = body::text(req.body, QStringLiteral("phone")).value_or(QString());
        u.nickname = body::text(req.body, QStringLiteral("nickname")).value_or(QString());
        u.password = body::text(req.body, QStringLiteral("password")).value_or(QString());
        u.avatar = body::text(req.body, QStringLiteral("avatar")).value_or(QString());
        u.sign = body::text(req.body, QStringLiteral("sign")).value_or(QString());
        u.accid = body::text(req.body, QStringLiteral("accid")).value_or(QString());
        // An absent role becomes 0 and an absent status 1, the same status that /users/unban sets.
        u.role = int(body::integer(req.body, QStringLiteral("role")).value_or(0));
        u.status = int(body::integer(req.body, QStringLiteral("status")).value_or(1));
        // The default depends on the role, so u.role has to be set first: role 0 gives 0, while
        // role 2 gives 1. An explicit value overrides either.
        u.roleChanged = int(body::integer(req.body, QStringLiteral("role_changed")).value_or(u.role == 0 ? 0 : 1));
        u.vanityNumber = body::integer(req.body, QStringLiteral("vanity_number")).value_or(0);
        QString error;
        const auto created = s->createUser(u, &error);
        // createUser may fail without a text, in which case a general message is used. The reply
        // carries code 1103 with HTTP status 409.
        if (!created)
            return ApiReply::error(1103, error.isEmpty() ? QStringLiteral("创建用户失败") : error, 409);
        QJsonObject data;
        data.insert(QStringLiteral("id"), created->id);
        data.insert(QStringLiteral("accid"), created->accid);
        data.insert(QStringLiteral("token"), created->token);
        data.insert(QStringLiteral("user"), created->userInfo);
        return ApiReply::ok(data);
    });

    s->registerDev(M::Get, QStringLiteral("/users/{accid}"), [s](const ApiRequest &req) {
        const auto user = user_store::byAccid(s->db(), req.pathArgs.value(0));
        if (!user)
            return ApiReply::error(404, QStringLiteral("用户不存在"), 404);
        return ApiReply::ok(user_store::userInfoJson(*user));
    });

    // No fixed columns here, so only what the body names is changed.
    s->registerDev(M::Post, QStringLiteral("/users/update"),
                   [s](const ApiRequest &req) { return setUserColumns(*s, req, {}); });
    s->registerDev(M::Post, QStringLiteral("/users/ban"), [s](const ApiRequest &req) {
        return setUserColumns(*s, req, {{QStringLiteral("status"), 0}});
    });
    s->registerDev(M::Post, QStringLiteral("/users/unban"), [s](const ApiRequest &req) {
        return setUserColumns(*s, req, {{QStringLiteral("status"), 1}});
    });
    // role_changed 3 is outside every valid role state: the client shows its locked page.
    s->registerDev(M::Post, QStringLiteral("/users/lock"), [s](const ApiRequest &req) {
        return setUserColumns(*s, req, {{QStringLiteral("role_changed"), 3}});
    });

    s->registerDev(M::Post, QStringLiteral("/sessions/expire"), [s](const ApiRequest &req) {
        // A token ends that one session and is looked at first. With accid or phone instead, the
        // sessions of that user are revoked together.
        if (const auto token = body::text(req.body, QStringLiteral("token"))) {
            s->revokeSession(*token);
            return ApiReply::ok();
        }
        const auto user = userOf(*s, req);
        if (!user)
            return badRequest(QStringLiteral("需要 token 或 accid"));
        s->revokeSessions(user->id);
        return ApiReply::ok();
    });

    s->registerDev(M::Get, QStringLiteral("/sms/last"), [s](const ApiRequest &req) {
        const QString phone = req.queryValue(QStringLiteral("phone"));
        const auto code = sms_codes::last(s->db(), phone);
        if (!code)
            return ApiReply::error(404, QStringLiteral("没有发送过验证码"), 404);
        QJsonObject data;
        data.insert(QStringLiteral("phone"), phone);
        data.insert(QStringLiteral("code"), code->code);
        data.insert(QStringLiteral("sent_at"), code->sentAt);
        return ApiReply::ok(data);
    });

    s->registerDev(M::Post, QStringLiteral("/inject"), [s](const ApiRequest &req) {
        // Fields the request leaves out keep the defaults of Injection, apart from those given an
        // explicit fallback below.
        Injection in;
        const auto path = body::text(req.body, QStringLiteral("path"));
        if (!path || path->isEmpty())
            return badRequest(QStringLiteral("需要 path"));
        in.path = *path;
        // The prefix is eight characters long, but only seven are cut so that the leading slash
        // stays: "/api/v1/user/info" becomes "/user/info".
        if (in.path.startsWith(QLatin1String("/api/v1/")))
            in.path = in.path.mid(7);
        // Without a method the field stays empty. An unknown name is refused instead of being
        // treated as absent.
        if (const auto m = body::text(req.body, QStringLiteral("method"))) {
            in.method = methodFromName(*m);
            if (!in.method)
                return badRequest(QStringLiteral("未知的 method"));
        }
        if (const auto v = body::integer(req.body, QStringLiteral("status")))
            in.httpStatus = int(*v);
        if (const auto v = body::integer(req.body, QStringLiteral("code")))
            in.code = int(*v);
        in.message = body::text(req.body, QStringLiteral("message")).value_or(QString());
        if (const auto v = body::text(req.body, QStringLiteral("body")))
            in.body = v->toUtf8();
        if (const auto v = body::text(req.body, QStringLiteral("content_type")))
            in.contentType = v->toUtf8();
        in.malformed = body::flag(req.body, QStringLiteral("malformed")).value_or(false);
        in.stall = body::flag(req.body, QStringLiteral("stall")).value_or(false);
        // Clamped while still 64 bits wide, so a huge number cannot wrap when narrowed to int. The
        // delay ends up between 0 and 600000 ms, with -5 becoming 0.
        in.delayMs = int(std::clamp<qint64>(body::integer(req.body, QStringLiteral("delay_ms")).value_or(0), 0, 600000));
        // At least one use: 0 is raised to 1, which is also the value when the field is absent.
        in.times = int(std::clamp<qint64>(body::integer(req.body, QStringLiteral("times")).value_or(1), 1, 1000000));
        s->injections().add(in);
        QJsonObject data;
        // Read after the add, so the reply reflects the list with this injection handed over.
        data.insert(QStringLiteral("pending"), s->injections().pending());
        return ApiReply::ok(data);
    });

    // Empties the shared list, so injections left by one test do not carry over into the next.
    s->registerDev(M::Post, QStringLiteral("/inject/clear"), [s](const ApiRequest &) {
        s->injections().clear();
        return ApiReply::ok();
    });
}

} // namespace devserver
