/*
 * Serves actions on a single group member (mute, kick, manager role, ownership transfer) and
 * applications to join a group. The member actions share one path: withMember runs memberAction,
 * which checks the group and both memberships, and calls the route's own lambda only if that
 * succeeds; the lambda then applies the role rule. Where a role or membership changes, the
 * database is written first and the IM service told afterwards, so a failed write leaves the IM
 * team alone. The apply route stands apart, since its caller is not yet a member, and only records
 * a row.
 */
#include "routes/group_member_routes.h"

#include "dev_server.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

constexpr int kBadRequest = 1000;
constexpr int kAlreadyMember = 1130;
// Longer reasons are cut to this length, not refused.
constexpr int kMaxReason = 100;

ApiReply badRequest()
{
    return ApiReply::error(kBadRequest, QStringLiteral("请求参数有误"), 400);
}

ApiReply forbidden(const QString &message = QStringLiteral("无权限操作"))
{
    return ApiReply::error(403, message, 403);
}

ApiReply notFound(const QString &message)
{
    return ApiReply::error(404, message, 404);
}

// The apply route depends on the defaults here: its insert names no status, so a new row gets 0,
// the value its duplicate check searches for. SQLite assigns the INTEGER PRIMARY KEY by itself.
bool migrate(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS group_applications ("
                              " id INTEGER PRIMARY KEY,"
                              " tid TEXT NOT NULL,"
                              " accid TEXT NOT NULL,"
                              " reason TEXT NOT NULL DEFAULT '',"
                              " status INTEGER NOT NULL DEFAULT 0,"
                              " created_at TEXT NOT NULL)")))
        return true;
    qWarning().noquote() << "[devserver] group_applications:" << q.lastError().text();
    return false;
}

// The caller and the target of a member action, once both are known members.
struct MemberAction {
    QString tid;
    QString caller;
    // Both roles start as plain member, the one with no rights over others, until memberAction
    // fills in the stored ones.
    int callerRole = group_store::kMember;
    QString target;
    int targetRole = group_store::kMember;
};

// Checks the group, the caller's membership and the target's; the role rule is the caller's.
std::variant<MemberAction, ApiReply> memberAction(DevServer &s, const ApiRequest &req, const QString &targetKey)
{
    // The order of checks fixes which error a caller sees: a bad body first, then a missing group,
    // then the caller's own membership, and the target last. An outsider is therefore turned away
    // before learning whether the target belongs to the group.
    MemberAction a;
    a.tid = req.pathArgs.value(0);
    a.caller = req.session->accid;
    const auto target = body::text(req.body, targetKey);
    if (!target || target->isEmpty())
        return badRequest();
    a.target = *target;
    if (!group_store::byTid(s.db(), a.tid))
        return notFound(QStringLiteral("群不存在"));
    const auto callerRole = group_store::memberRole(s.db(), a.tid, a.caller);
    if (!callerRole)
        return forbidden(QStringLiteral("你不是该群成员"));
    a.callerRole = *callerRole;
    // Refusing self-targeting here covers each route built on withMember: owners cannot kick or
    // mute themselves, nor transfer the group to themselves, which would end with them demoted to
    // member.
    if (a.target == a.caller)
        return forbidden(QStringLiteral("不能对自己操作"));
    const auto targetRole = group_store::memberRole(s.db(), a.tid, a.target);
    if (!targetRole)
        return notFound(QStringLiteral("该用户不是群成员"));
    a.targetRole = *targetRole;
    return a;
}

// Owners act on everyone else, managers on plain members only.
bool mayModerate(const MemberAction &a)
{
    if (a.callerRole == group_store::kOwner)
        return a.targetRole != group_store::kOwner;
    // A manager may not touch another manager or the owner; a plain member falls through to false.
    if (a.callerRole == group_store::kManager)
        return a.targetRole == group_store::kMember;
    return false;
}

// Wraps a route's lambda in the shared checks. The key name and the lambda are copied into the
// handler, which runs long after registration has returned; the server is held by pointer and must
// outlive it.
template <class Fn>
ApiHandler withMember(DevServer *s, const QString &targetKey, Fn fn)
{
    return [s, targetKey, fn](const ApiRequest &req) -> ApiReply {
        auto checked = memberAction(*s, req, targetKey);
        // The variant holds either the error reply, sent back unchanged, or the checked action, so
        // fn never sees an unverified target.
        if (auto *reply = std::get_if<ApiReply>(&checked))
            return *reply;
        return fn(std::get<MemberAction>(checked), req);
    };
}

ApiReply failed()
{
    return ApiReply::error(500, QStringLiteral("操作失败，请稍后重试"), 500);
}

} // namespace

// Creates the applications table, then adds the routes. A new member action should go through
// withMember and still needs its own role test, as memberAction does not judge roles.
void registerGroupMemberRoutes(DevServer &server)
{
    DevServer *s = &server;
    migrate(s->db());
    const QString accidKey = QStringLiteral("accid");

    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/mute-member"), Auth::Required,
                   withMember(s, accidKey, [s](const MemberAction &a, const ApiRequest &req) {
                       // The flag is required, as one route serves both muting and unmuting.
                       const auto mute = body::flag(req.body, QStringLiteral("mute"));
                       if (!mute)
                           return badRequest();
                       if (!mayModerate(a))
                           return forbidden();
                       // This handler writes nothing to the database; the IM service's result
                       // alone decides the reply.
                       if (!s->im().setTeamMemberChatBanned(a.tid, a.caller, a.target, *mute))
                           return failed();
                       return ApiReply::ok();
                   }));

    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/kick"), Auth::Required,
                   withMember(s, accidKey, [s](const MemberAction &a, const ApiRequest &) {
                       if (!mayModerate(a))
                           return forbidden();
                       // The membership row goes first; if that fails the IM team is left as it
                       // was.
                       if (!group_store::removeMember(s->db(), a.tid, a.target))
                           return failed();
                       s->im().removeTeamMembers(a.tid, a.caller, {a.target});
                       return ApiReply::ok();
                   }));

    // Builds the handler for both admin routes; the flag chooses the role to assign, manager for
    // add and plain member for remove.
    auto setManager = [s](bool manager) {
        return [s, manager](const MemberAction &a, const ApiRequest &) {
            // Stricter than mayModerate: managers cannot appoint or dismiss managers.
            if (a.callerRole != group_store::kOwner || a.targetRole == group_store::kOwner)
                return forbidden();
            const int role = manager ? group_store::kManager : group_store::kMember;
            // Repeating a request succeeds at once, without a database write or an IM call.
            if (a.targetRole == role)
                return ApiReply::ok();
            if (!group_store::setMemberRole(s->db(), a.tid, a.target, role))
                return failed();
            s->im().setTeamMemberRole(a.tid, a.caller, a.target, role);
            return ApiReply::ok();
        };
    };
    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/admin/add"), Auth::Required,
                   withMember(s, accidKey, setManager(true)));
    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/admin/remove"), Auth::Required,
                   withMember(s, accidKey, setManager(false)));

    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/transfer-owner"), Auth::Required,
                   withMember(s, QStringLiteral("new_owner_accid"), [s](const MemberAction &a, const ApiRequest &) {
                       if (a.callerRole != group_store::kOwner)
                           return forbidden();
                       const QSqlDatabase db = s->db();
                       // Ownership is stored twice, as member roles and in the group's
                       // owner_accid, so all of them have to change together. The former owner
                       // becomes a plain member, not a manager. The || chain stops at the first
                       // failed write, and the IM service is told only after all three succeed.
                       if (!group_store::setMemberRole(db, a.tid, a.target, group_store::kOwner)
                           || !group_store::setMemberRole(db, a.tid, a.caller, group_store::kMember)
                           || !group_store::setField(db, a.tid, QStringLiteral("owner_accid"), a.target))
                           return failed();
                       s->im().transferTeamOwner(a.tid, a.target);
                       return ApiReply::ok();
                   }));

    // Does not use withMember, because that would reject a caller who is outside the group, which
    // is exactly who applies.
    s->registerApi(M::Post, QStringLiteral("/groups/{tid}/apply"), Auth::Required, [s](const ApiRequest &req) {
        const QString tid = req.pathArgs.value(0);
        const QString reason = body::text(req.body, QStringLiteral("reason")).value_or(QString()).left(kMaxReason);
        if (!group_store::byTid(s->db(), tid))
            return notFound(QStringLiteral("群不存在"));
        if (group_store::isMember(s->db(), tid, req.session->accid))
            return ApiReply::error(kAlreadyMember, QStringLiteral("你已是群成员"));
        QSqlQuery q(s->db());
        q.prepare(QStringLiteral("SELECT id FROM group_applications WHERE tid = ? AND accid = ? AND status = 0"));
        q.addBindValue(tid);
        q.addBindValue(req.session->accid);
        if (q.exec() && q.next())
            return ApiReply::ok(); // one pending application is enough
        // Preparing again replaces the earlier statement, so the values must be bound afresh in
        // the order of the columns.
        q.prepare(QStringLiteral("INSERT INTO group_applications (tid, accid, reason, created_at) VALUES (?, ?, ?, ?)"));
        q.addBindValue(tid);
        q.addBindValue(req.session->accid);
        q.addBindValue(reason);
        // Takes the server's own clock and not the system time, so the stored time agrees with the
        // rest of the server.
        q.addBindValue(QDateTime::fromSecsSinceEpoch(s->nowSecs()).toString(Qt::ISODate));
        if (!q.exec())
            return failed();
        return ApiReply::ok();
    });
}

} // namespace devserver
