/*
 * Adds one route that deletes a team message for everybody. The handler takes the sender and team
 * from the path, checks the caller's rights, confirms that the message belongs to that sender and
 * team, and only then has the IM service delete it.
 */
#include "routes/message_routes.h"

#include "dev_server.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

constexpr int kBadRequest = 1000;
constexpr int kNoPermission = 403;
constexpr int kNotFound = 404;
constexpr int kRoleService = 3;
constexpr int kRoleAdmin = 4;

} // namespace

void registerMessageRoutes(DevServer &server)
{
    DevServer *s = &server;

    // key: the sender's account id, "|2|" and the team id (the team conversation as the sender sees it).
    s->registerApi(M::Post, QStringLiteral("/groups/{key}/delete-message"), Auth::Required, [s](const ApiRequest &req) {
        // "amy|2|55" gives three parts. A missing argument gives one empty part, and an account id
        // containing "|" gives more than three; both are refused.
        const QStringList parts = req.pathArgs.value(0).split(QLatin1Char('|'));
        const auto serverId = body::text(req.body, QStringLiteral("message_server_id"));
        if (parts.size() != 3 || parts[1] != QLatin1String("2") || parts[0].isEmpty() || parts[2].isEmpty() || !serverId ||
            serverId->isEmpty())
            return ApiReply::error(kBadRequest, QStringLiteral("请求参数有误"));
        const QString sender = parts[0];
        const QString tid = parts[2];
        const auto me = user_store::byAccid(s->db(), req.session->accid);
        const auto role = group_store::memberRole(s->db(), tid, req.session->accid);
        const bool staff = me && (me->role == kRoleService || me->role == kRoleAdmin);
        const bool manages = role && (*role == group_store::kOwner || *role == group_store::kManager);
        // Both are required: a service or admin account that is also owner or manager of this
        // team.
        if (!staff || !manages)
            return ApiReply::error(kNoPermission, QStringLiteral("无权限操作"));
        // The rights were checked for tid only, so the message has to be tied to that team before
        // it is deleted.
        if (!s->im().isTeamMessage(*serverId, sender, tid))
            return ApiReply::error(kNotFound, QStringLiteral("消息不存在"));
        if (!s->im().deleteMessageForAll(*serverId))
            return ApiReply::error(kNotFound, QStringLiteral("消息不存在"));
        return ApiReply::ok();
    });
}

} // namespace devserver
