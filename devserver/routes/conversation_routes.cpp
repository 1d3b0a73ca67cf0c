/*
 * Handles the actions of the conversation settings: muting, leaving and dismissing groups,
 * blocking users and ending friendships. Handlers go from existence to rights to order state, and
 * change something only after the last check. Membership and friendship live both in the local
 * stores and on the IM service, so those handlers update the two together. Mute and block state is
 * changed on the IM service alone.
 */
#include "routes/conversation_routes.h"

#include "im/cache_sync.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "stores/order_store.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include <QJsonObject>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

constexpr int kBadRequest = 1000;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
// Sent without an explicit HTTP status, unlike the refusals above, so clients have to recognise
// this case by the code in the reply.
constexpr int kOrderActive = 2010;

ApiReply badRequest(const QString &message = QStringLiteral("请求参数有误"))
{
    return ApiReply::error(kBadRequest, message, 400);
}

ApiReply forbidden(const QString &message)
{
    return ApiReply::error(kForbidden, message, 403);
}

ApiReply notFound(const QString &message)
{
    return ApiReply::error(kNotFound, message, 404);
}

// An empty role means the user is not a member, which counts as no rights.
bool isManagerRole(std::optional<int> role)
{
    return role && (*role == group_store::kOwner || *role == group_store::kManager);
}

// An order of the group that is still being worked on (status 1 to 5).
bool hasActiveOrder(DevServer &server, const QString &tid)
{
    // Only the latest order of the group counts. A group without orders has none active, and an
    // older order is not looked at.
    const auto order = order_store::latestHeadlineForTeam(server.db(), tid);
    return order && isActive(order->status);
}

ApiReply muteAll(DevServer &server, const ApiRequest &req)
{
    const QString tid = req.pathArgs.value(0);
    const auto group = group_store::byTid(server.db(), tid);
    if (!group)
        return notFound(QStringLiteral("群不存在"));
    // The flag is required. Without it the request is refused, so an empty body neither mutes nor
    // unmutes.
    const auto mute = body::flag(req.body, QStringLiteral("mute"));
    if (!mute)
        return badRequest();
    if (!isManagerRole(group_store::memberRole(server.db(), tid, req.session->accid)))
        return forbidden(QStringLiteral("只有群主或管理员可以设置全体禁言"));
    ImTeamUpdate update;
    // Mode 1 bans chat for the team and 0 lifts the ban. The group store is not written here.
    update.chatBannedMode = *mute ? 1 : 0;
    if (!server.im().updateTeamInfo(tid, req.session->accid, update))
        return ApiReply::error(500, QStringLiteral("设置失败"), 500);
    return ApiReply::ok();
}

ApiReply leaveGroup(DevServer &server, const ApiRequest &req)
{
    const QString tid = req.pathArgs.value(0);
    const QString me = req.session->accid;
    const auto group = group_store::byTid(server.db(), tid);
    if (!group)
        return notFound(QStringLiteral("群不存在"));
    // The role answers two questions at once: no value means not a member, and the owner value
    // blocks leaving until ownership has been transferred.
    const auto role = group_store::memberRole(server.db(), tid, me);
    if (!role)
        return forbidden(QStringLiteral("你不是该群成员"));
    if (*role == group_store::kOwner)
        return forbidden(QStringLiteral("群主需先转让群主身份后才能退出"));
    // Asked after the membership test, so someone outside the group gets 403 and does not learn
    // whether an order is running.
    if (hasActiveOrder(server, tid))
        return ApiReply::error(kOrderActive, QStringLiteral("该群有进行中的订单，无法退出"));
    // Both sides have to drop the member. With only one of them changed, the store and the IM team
    // would disagree about who belongs to the group.
    group_store::removeMember(server.db(), tid, me);
    server.im().leaveTeam(tid, me);
    return ApiReply::ok();
}

ApiReply dismissGroup(DevServer &server, const ApiRequest &req)
{
    const QString tid = req.pathArgs.value(0);
    const QString me = req.session->accid;
    const auto group = group_store::byTid(server.db(), tid);
    if (!group)
        return notFound(QStringLiteral("群不存在"));
    // Comparing an empty optional with a value gives unequal, so a caller who is not a member is
    // refused here too, without a separate test.
    if (group_store::memberRole(server.db(), tid, me) != group_store::kOwner)
        return forbidden(QStringLiteral("只有群主可以解散群聊"));
    if (hasActiveOrder(server, tid))
        return ApiReply::error(kOrderActive, QStringLiteral("该群有进行中的订单，无法退出"));
    // The IM team is ended while the group row still exists, and the row goes last.
    server.im().dismissTeam(tid, me);
    group_store::remove(server.db(), tid);
    return ApiReply::ok();
}

// Serves both block list routes, with add choosing the direction. The checks apply to both, so
// removing oneself is refused just like adding oneself.
ApiReply blacklist(DevServer &server, const ApiRequest &req, bool add)
{
    const auto accid = body::text(req.body, QStringLiteral("accid"));
    if (!accid || accid->isEmpty())
        return badRequest();
    const QString me = req.session->accid;
    if (*accid == me)
        return badRequest(QStringLiteral("不能将自己加入黑名单"));
    if (!user_store::byAccid(server.db(), *accid))
        return notFound(QStringLiteral("用户不存在"));
    if (add)
        server.im().addToBlockList(me, *accid);
    else
        server.im().removeFromBlockList(me, *accid);
    return ApiReply::ok();
}

ApiReply deleteFriend(DevServer &server, const ApiRequest &req)
{
    const QString other = req.pathArgs.value(0);
    const QString me = req.session->accid;
    if (other.isEmpty() || other == me)
        return badRequest();
    // Friendship is checked first, so a second delete of the same friend gets an error reply and
    // does not reach the IM service.
    if (!friend_request_store::areFriends(server.db(), me, other))
        return ApiReply::error(kBadRequest, QStringLiteral("对方不是你的好友"));
    // The store ends the friendship for the pair, and the IM service then drops the friend for the
    // caller, which keeps the two in step.
    friend_request_store::endFriendship(server.db(), me, other);
    server.im().removeFriend(me, other);
    return ApiReply::ok();
}

} // namespace

void registerConversationRoutes(DevServer &server)
{
    DevServer *s = &server;
    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/mute-all"), Auth::Required,
                   [s](const ApiRequest &r) { return muteAll(*s, r); });
    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/leave"), Auth::Required,
                   [s](const ApiRequest &r) { return leaveGroup(*s, r); });
    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/dismiss"), Auth::Required,
                   [s](const ApiRequest &r) { return dismissGroup(*s, r); });
    // The two routes differ only in the flag passed on. The captured pointer requires the server
    // to outlive its routes, as for the others here.
    s->registerApi(M::Post, QStringLiteral("/blacklist/add"), Auth::Required,
                   [s](const ApiRequest &r) { return blacklist(*s, r, true); });
    s->registerApi(M::Post, QStringLiteral("/blacklist/remove"), Auth::Required,
                   [s](const ApiRequest &r) { return blacklist(*s, r, false); });
    s->registerApi(M::Delete, QStringLiteral("/friends/{accid}"), Auth::Required,
                   [s](const ApiRequest &r) { return deleteFriend(*s, r); });
}

} // namespace devserver
