/*
 * Serves group listing, creation, user search, invitation and profile changes. Each handler
 * validates the request and the caller's rights before it changes anything; the routes that act on
 * an existing group first check that it exists, then ask canManage. Invitations and profile
 * changes go to the group store first and then to the IM service, so that both describe the same
 * group. Creation is handed as a whole to devserver::createGroup once the member list has been
 * checked.
 */
#include "routes/contact_routes.h"

#include "stores/cache_records.h"
#include "im/cache_sync.h"
#include "routes/contact_route_helpers.h"
#include "stores/database.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;
using namespace contact_routes;

constexpr int kMaxGroupPage = 100;
// Both bounds count the chosen friends without the creator, after duplicates are removed.
constexpr int kMinNewMembers = 2;
constexpr int kMaxNewMembers = 200;
constexpr int kMaxGroupName = 64;
constexpr int kMaxAnnouncement = 200;
constexpr int kMaxInvite = 200;

// Business codes for refusals a client may want to explain to the user, as opposed to malformed
// requests.
constexpr int kMemberCountRefused = 1401;
constexpr int kNotAFriend = 1402;
constexpr int kAlreadyMember = 1404;

// Someone outside the group has no role, so the empty optional yields false, just as a plain
// member does.
bool canManage(DevServer &server, const QString &tid, const QString &accid)
{
    const auto role = group_store::memberRole(server.db(), tid, accid);
    return role && (*role == group_store::kOwner || *role == group_store::kManager);
}

ApiReply groupList(DevServer &server, const ApiRequest &req)
{
    const auto type = pageNumber(req.queryValue(QStringLiteral("group_type")), 0);
    const auto offset = pageNumber(req.queryValue(QStringLiteral("offset")), 0);
    const auto limit = pageNumber(req.queryValue(QStringLiteral("limit")), 30);
    if (!type || !offset || !limit || *limit < 1 || *limit > kMaxGroupPage)
        return badRequest();
    QSqlQuery q(server.db());
    // group_type 0 (or absent) lists every type.
    if (!execSql(q,
                 QStringLiteral("SELECT g.tid FROM groups g JOIN group_members m ON m.tid = g.tid"
                                " WHERE m.accid = ? AND (? = 0 OR g.group_type = ?) ORDER BY g.id LIMIT ? OFFSET ?"),
                 {req.session->accid, *type, *type, *limit, *offset}))
        return serverError();
    QJsonArray groups;
    while (q.next()) {
        if (const auto g = group_store::byTid(server.db(), q.value(0).toString()))
            groups.append(cache_records::groupProfileJson(server, *g));
    }
    return ApiReply::ok(QJsonObject{{QStringLiteral("groups"), groups}});
}

// Creates a group owned by the caller from a list of friends. All checks come before the creation,
// so a refused request leaves no half-made group.
ApiReply createGroupRoute(DevServer &server, const ApiRequest &req)
{
    const QJsonObject b = body::object(req.body);
    const QString me = req.session->accid;
    const auto name = body::text(req.body, QStringLiteral("name"));
    const auto type = body::integer(req.body, QStringLiteral("group_type"));
    const QJsonValue accids = b.value(QStringLiteral("member_accids"));
    if (!name || !type || !accids.isArray())
        return badRequest();
    // The trimmed name is what gets measured and stored, so a name of spaces alone is refused.
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxGroupName)
        return badRequest(QStringLiteral("群名称无效"));
    if (*type != 1 && *type != 2)
        return badRequest(QStringLiteral("群类型无效"));
    const auto user = user_store::byAccid(server.db(), me);
    if (!user)
        return forbidden(QStringLiteral("账号不存在"));
    constexpr int kAdminRole = 4;
    // Type 2 is reserved for accounts with role 4; any account may create type 1.
    if (*type == 2 && user->role != kAdminRole)
        return forbidden(QStringLiteral("只有管理员可以创建万人群"));
    QStringList members;
    for (const QJsonValue &v : accids.toArray()) {
        if (!v.isString())
            return badRequest();
        const QString accid = v.toString();
        // The creator is the owner, not one of the chosen friends.
        if (accid.isEmpty() || accid == me || members.contains(accid))
            continue;
        members << accid;
    }
    if (members.size() < kMinNewMembers || members.size() > kMaxNewMembers)
        return ApiReply::error(kMemberCountRefused, QStringLiteral("群成员需为2到200位好友"));
    // One person who is not a friend refuses the whole list.
    for (const QString &accid : std::as_const(members)) {
        if (!friend_request_store::areFriends(server.db(), me, accid))
            return ApiReply::error(kNotAFriend, QStringLiteral("只能邀请好友加入群聊"));
    }
    NewGroup group;
    group.owner = me;
    group.name = trimmed;
    group.members = members;
    group.groupType = int(*type);
    QString error;
    const auto created = devserver::createGroup(server, group, &error);
    // The creation step's own error text is passed on when it has one; otherwise a general message
    // is sent.
    if (!created)
        return ApiReply::error(500, error.isEmpty() ? QStringLiteral("创建群失败") : error, 500);
    return ApiReply::ok(QJsonObject{{QStringLiteral("tid"), created->tid}});
}

// Finds a user by number for the add-member dialog. The rights check comes before the search, so
// plain members cannot look people up through this route.
ApiReply searchGroupUser(DevServer &server, const ApiRequest &req)
{
    const QString tid = req.pathArgs.value(0);
    if (!group_store::byTid(server.db(), tid))
        return notFound(QStringLiteral("群不存在"));
    if (!canManage(server, tid, req.session->accid))
        return forbidden(QStringLiteral("只有群主或管理员可以添加成员"));
    const auto vanity = vanityNumber(req.queryValue(QStringLiteral("vanity_number")));
    if (!vanity)
        return badRequest(QStringLiteral("请输入正确的璞梭号"));
    const auto user = userByVanity(server, *vanity);
    // No match is a success without user data, the same answer searchFriend gives.
    if (!user)
        return ApiReply::ok();
    QJsonObject o;
    o.insert(QStringLiteral("id"), user->id);
    o.insert(QStringLiteral("accid"), user->accid);
    o.insert(QStringLiteral("nickname"), user->nickname);
    // The dialog loads this address as it is.
    o.insert(QStringLiteral("avatar"), absoluteMediaUrl(server, user->avatar.value_or(QString())));
    o.insert(QStringLiteral("vanity_number"), user->vanityNumber);
    // Lets the dialog mark people whom inviteToGroup would refuse as already present.
    o.insert(QStringLiteral("is_member"), group_store::isMember(server.db(), tid, user->accid));
    return ApiReply::ok(o);
}

// Adds users by numeric id, all or none as far as the checks go: an unknown user or an existing
// member anywhere in the list ends the request before the first one is added.
ApiReply inviteToGroup(DevServer &server, const ApiRequest &req)
{
    const QString tid = req.pathArgs.value(0);
    const QString me = req.session->accid;
    if (!group_store::byTid(server.db(), tid))
        return notFound(QStringLiteral("群不存在"));
    if (!canManage(server, tid, me))
        return forbidden(QStringLiteral("只有群主或管理员可以添加成员"));
    const QJsonValue ids = body::object(req.body).value(QStringLiteral("member_ids"));
    // The limit applies to the list as sent, before repeated ids are merged.
    if (!ids.isArray() || ids.toArray().isEmpty() || ids.toArray().size() > kMaxInvite)
        return badRequest();
    QStringList accids;
    for (const QJsonValue &v : ids.toArray()) {
        const double d = v.toDouble(-1);
        // JSON numbers are doubles, so the round trip through qint64 filters out fractions: 12
        // stays 12 and passes, 12.5 becomes 12 and is refused. Strings such as "12" fail
        // isDouble().
        if (!v.isDouble() || d != double(qint64(d)))
            return badRequest();
        const auto user = user_store::byId(server.db(), qint64(d));
        if (!user)
            return notFound(QStringLiteral("用户不存在"));
        if (group_store::isMember(server.db(), tid, user->accid))
            return ApiReply::error(kAlreadyMember, QStringLiteral("该用户已在群中"));
        // An id sent twice is not caught by the membership test, since nobody has been added yet,
        // so it is merged here.
        if (!accids.contains(user->accid))
            accids << user->accid;
    }
    for (const QString &accid : std::as_const(accids))
        group_store::addMember(server.db(), tid, accid, group_store::kMember);
    // One IM call covers the whole batch, after the rows have been written.
    server.im().addTeamMembers(tid, me, accids);
    return ApiReply::ok();
}

// Changes any mix of name, announcement and scrolling; fields left out of the body keep their
// values.
ApiReply updateGroupRoute(DevServer &server, const ApiRequest &req)
{
    const QString tid = req.pathArgs.value(0);
    const QString me = req.session->accid;
    if (!group_store::byTid(server.db(), tid))
        return notFound(QStringLiteral("群不存在"));
    if (!canManage(server, tid, me))
        return forbidden(QStringLiteral("只有群主或管理员可以修改群资料"));
    const QJsonObject b = body::object(req.body);
    const auto name = body::text(req.body, QStringLiteral("name"));
    const auto announcement = body::text(req.body, QStringLiteral("announcement"));
    const auto scrolling = body::flag(req.body, QStringLiteral("scrolling"));
    // Tells an absent key from an unusable one: a key that is present but does not read as its
    // expected type refuses the whole request, and so does a body with none of the three.
    if ((b.contains(QStringLiteral("name")) && !name)
        || (b.contains(QStringLiteral("announcement")) && !announcement)
        || (b.contains(QStringLiteral("scrolling")) && !scrolling) || (!name && !announcement && !scrolling))
        return badRequest();
    if (name && (name->trimmed().isEmpty() || name->size() > kMaxGroupName))
        return badRequest(QStringLiteral("群名称无效"));
    // An empty announcement passes, which is how a client clears it.
    if (announcement && body::characterCount(*announcement) > kMaxAnnouncement)
        return badRequest(QStringLiteral("群公告不能超过200个字"));
    // Only the fields that were sent are filled in, and one IM call carries both name and
    // announcement.
    ImTeamUpdate update;
    if (name) {
        group_store::setField(server.db(), tid, QStringLiteral("name"), name->trimmed());
        update.name = name->trimmed();
    }
    if (announcement) {
        group_store::setField(server.db(), tid, QStringLiteral("announcement"), *announcement);
        update.announcement = *announcement;
    }
    if (name || announcement)
        server.im().updateTeamInfo(tid, me, update);
    // Scrolling takes another way to the IM side than the two fields above. syncGroupToIm receives
    // just the tid, so the new value has to be stored before the call.
    if (scrolling) {
        group_store::setField(server.db(), tid, QStringLiteral("scrolling"), *scrolling ? 1 : 0);
        syncGroupToIm(server, tid);
    }
    return ApiReply::ok();
}

} // namespace

// Adds the group routes; called from registerContactRoutes. The handlers keep a pointer to the
// server, which must outlive them.
void registerGroupRoutes(DevServer &server)
{
    DevServer *s = &server;
    const auto bind = [s](ApiReply (*fn)(DevServer &, const ApiRequest &)) {
        return [s, fn](const ApiRequest &req) { return fn(*s, req); };
    };
    s->registerApi(M::Get, QStringLiteral("/groups/list"), Auth::Required, bind(groupList));
    s->registerApi(M::Post, QStringLiteral("/groups/create"), Auth::Required, bind(createGroupRoute));
    s->registerApi(M::Get, QStringLiteral("/groups/{tid}/search-user"), Auth::Required, bind(searchGroupUser));
    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/invite"), Auth::Required, bind(inviteToGroup));
    s->registerApi(M::Put, QStringLiteral("/groups/{tid}"), Auth::Required, bind(updateGroupRoute));
}

} // namespace devserver
