/*
 * Lets merchants build teams: an owner invites friends, the invitee accepts or refuses, and
 * members leave or are removed. Three tables hold the state, for teams, members and invites.
 * Membership is decided by the member row alone, while an invite only records how an offer was
 * answered. A handler finds the caller's record or team, checks the caller's rights, changes rows,
 * and then tells the other side with a card sent through the IM service. The handlers query the
 * tables directly, so registration creates them first.
 */
#include "routes/contact_routes.h"

#include "routes/contact_route_helpers.h"
#include "stores/database.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;
using namespace contact_routes;

constexpr int kMerchantRole = 2;
constexpr int kP2p = 1;
// These values are stored in the invite rows. The column default and the "status = 0" filter in
// invite() both rely on open being 0, so renumbering means changing those and the existing rows.
constexpr int kInviteOpen = 0;
constexpr int kInviteJoined = 1;
constexpr int kInviteRefused = 2;

constexpr int kNotMerchant = 1501;
constexpr int kInviteRefusedCode = 1502;
constexpr int kInviteClosed = 1503;

// Can run at each start, since IF NOT EXISTS leaves present tables alone. For the same reason,
// editing a column list here doesn't alter a table that already exists. Stops at the first
// statement that fails.
bool migrateTables(DevServer &server)
{
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS merchant_teams ("
                       " id INTEGER PRIMARY KEY,"
                       " name TEXT NOT NULL,"
                       " owner_user_id INTEGER UNIQUE NOT NULL,"
                       " created_at TEXT NOT NULL)"),
        // One team per user: the owner is a member row too.
        QStringLiteral("CREATE TABLE IF NOT EXISTS merchant_team_members ("
                       " id INTEGER PRIMARY KEY,"
                       " team_id INTEGER NOT NULL,"
                       " user_id INTEGER UNIQUE NOT NULL,"
                       " joined_at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS merchant_team_invites ("
                       " id INTEGER PRIMARY KEY,"
                       " team_id INTEGER NOT NULL,"
                       " inviter_accid TEXT NOT NULL,"
                       " invitee_accid TEXT NOT NULL,"
                       " status INTEGER NOT NULL DEFAULT 0,"
                       " created_at TEXT NOT NULL)"),
    };
    QSqlQuery q(server.db());
    for (const QString &sql : statements) {
        if (!q.exec(sql)) {
            qWarning().noquote() << "[devserver] merchant team tables:" << q.lastError().text();
            return false;
        }
    }
    return true;
}

// UTC in one fixed format, so comparing two stored values as text also compares them in time.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

struct Team {
    qint64 id = 0;
    QString name;
    qint64 ownerUserId = 0;
};

// Goes through the member row, so it finds the team for an owner and a plain member alike. The
// unique user_id allows one match at most. A failed query looks the same to callers as a user
// without a team.
std::optional<Team> teamOfUser(DevServer &server, qint64 userId)
{
    QSqlQuery q(server.db());
    if (!execSql(q,
                 QStringLiteral("SELECT t.id, t.name, t.owner_user_id FROM merchant_teams t"
                                " JOIN merchant_team_members m ON m.team_id = t.id WHERE m.user_id = ?"),
                 {userId})
        || !q.next())
        return std::nullopt;
    return Team{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong()};
}

// Needs no membership, which is why handleInvite() uses it: the invitee isn't in the team yet.
std::optional<Team> teamById(DevServer &server, qint64 id)
{
    QSqlQuery q(server.db());
    if (!execSql(q, QStringLiteral("SELECT id, name, owner_user_id FROM merchant_teams WHERE id = ?"), {id}) || !q.next())
        return std::nullopt;
    return Team{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong()};
}

// The unique user_id makes the insert fail for a user who is already in a team, so false covers
// that case as well as a database error.
bool addMember(DevServer &server, qint64 teamId, qint64 userId)
{
    QSqlQuery q(server.db());
    return execSql(q, QStringLiteral("INSERT INTO merchant_team_members (team_id, user_id, joined_at) VALUES (?, ?, ?)"),
                   {teamId, userId, now()});
}

// The row count tells a real removal from a DELETE that matched nothing, so false also means that
// the user wasn't in this team.
bool removeMember(DevServer &server, qint64 teamId, qint64 userId)
{
    QSqlQuery q(server.db());
    return execSql(q, QStringLiteral("DELETE FROM merchant_team_members WHERE team_id = ? AND user_id = ?"),
                   {teamId, userId})
           && q.numRowsAffected() == 1;
}

// JSON null stands for a user without an avatar, so the key is present either way.
QJsonValue avatarValue(const UserRecord &u)
{
    return u.avatar ? QJsonValue(*u.avatar) : QJsonValue(QJsonValue::Null);
}

QJsonObject teamJson(DevServer &server, const Team &team)
{
    QJsonObject owner;
    if (const auto o = user_store::byId(server.db(), team.ownerUserId)) {
        owner.insert(QStringLiteral("id"), o->id);
        owner.insert(QStringLiteral("nickname"), o->nickname);
        owner.insert(QStringLiteral("avatar"), avatarValue(*o));
    }
    QJsonArray members;
    // The comparison in ORDER BY gives 1 for the owner's row and 0 for the others. With owner 7,
    // the rows (4, user 9), (5, user 7) and (6, user 3) come out as 5, 4, 6.
    QSqlQuery q(server.db());
    // The owner first, then the members in the order they joined.
    if (execSql(q,
                QStringLiteral("SELECT id, user_id, joined_at FROM merchant_team_members WHERE team_id = ?"
                               " ORDER BY (user_id = ?) DESC, id"),
                {team.id, team.ownerUserId})) {
        while (q.next()) {
            const auto u = user_store::byId(server.db(), q.value(1).toLongLong());
            // A member row whose user can't be found is left out, so the rest of the team can
            // still be shown.
            if (!u)
                continue;
            // "id" is the key of the member row and "user_id" that of the account. The status is
            // fixed because a row exists only for somebody who has joined.
            members.append(QJsonObject{{QStringLiteral("id"), q.value(0).toLongLong()},
                                       {QStringLiteral("user_id"), u->id},
                                       {QStringLiteral("accid"), u->accid},
                                       {QStringLiteral("nickname"), u->nickname},
                                       {QStringLiteral("avatar"), avatarValue(*u)},
                                       {QStringLiteral("status"), 1},
                                       {QStringLiteral("joined_at"), q.value(2).toString()}});
        }
    }
    // The owner object is still empty when the user lookup found nothing, and null is sent in its
    // place.
    return QJsonObject{{QStringLiteral("id"), team.id},
                       {QStringLiteral("name"), team.name},
                       {QStringLiteral("owner"), owner.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(owner)},
                       {QStringLiteral("members"), members}};
}

// Cards come from the system account, into the recipient's conversation with it.
void postCard(DevServer &server, const QString &to, const QJsonObject &card)
{
    // The card travels as JSON text beside the short readable text. A failed send is only logged:
    // the database change that led to the card stands, and the handler's reply doesn't depend on
    // it.
    const QString raw = QString::fromUtf8(QJsonDocument(card).toJson(QJsonDocument::Compact));
    const ImSendOutcome sent = server.im().sendSystemMessage(kP2p, to, QStringLiteral("[卡片]"), raw);
    if (sent.code != 0)
        qWarning().noquote() << "[devserver] merchant team card to" << to << "not sent:" << sent.error;
}

// A notice with a ready-made sentence. It shares its type with the invite card, which carries
// separate fields instead, so "action" tells them apart.
void postLine(DevServer &server, const QString &to, const QString &action, const QString &text)
{
    postCard(server, to,
             QJsonObject{{QStringLiteral("type"), QStringLiteral("merchant_team")},
                         {QStringLiteral("action"), action},
                         {QStringLiteral("text"), text}});
}

// The signed-in merchant, or the answer that refuses the caller.
std::optional<UserRecord> merchant(DevServer &server, const ApiRequest &req, ApiReply *refusal)
{
    // The role is read from the database on each call, so a role changed there counts from the
    // next request on.
    auto me = user_store::byAccid(server.db(), req.session->accid);
    if (!me || me->role != kMerchantRole) {
        *refusal = ApiReply::error(kNotMerchant, QStringLiteral("只有商家可以使用团队功能"), 403);
        return std::nullopt;
    }
    return me;
}

// Who may be invited: a friend of the caller, other than the caller, in no team yet.
std::optional<QString> inviteRefusal(DevServer &server, const UserRecord &me, const UserRecord &target)
{
    // A returned text is the reason to refuse, and nullopt means that the invitation may go ahead.
    // Friendship is checked before the team, so a caller who isn't a friend learns nothing about
    // the target's membership.
    if (target.id == me.id)
        return QStringLiteral("不能邀请自己");
    if (!friend_request_store::areFriends(server.db(), me.accid, target.accid))
        return QStringLiteral("只能邀请好友加入团队");
    if (teamOfUser(server, target.id))
        return QStringLiteral("该用户已加入其他团队");
    return std::nullopt;
}

// Open to any signed-in user, merchant or not. Having no team is a normal state, answered with ok
// and no team data.
ApiReply teamInfo(DevServer &server, const ApiRequest &req)
{
    const auto team = teamOfUser(server, req.session->userId);
    if (!team)
        return ApiReply::ok();
    return ApiReply::ok(teamJson(server, *team));
}

ApiReply searchMerchant(DevServer &server, const ApiRequest &req)
{
    ApiReply refusal;
    const auto me = merchant(server, req, &refusal);
    if (!me)
        return refusal;
    const auto vanity = vanityNumber(req.queryValue(QStringLiteral("vanity_number")));
    if (!vanity)
        return badRequest(QStringLiteral("请输入正确的璞梭号"));
    QJsonArray out;
    const auto target = userByVanity(server, *vanity);
    // An unknown number and a user who may not be invited both give an empty list, so the reply
    // doesn't say which it was. The list holds one entry at most.
    if (target && !inviteRefusal(server, *me, *target)) {
        out.append(QJsonObject{{QStringLiteral("accid"), target->accid},
                               {QStringLiteral("nickname"), target->nickname},
                               {QStringLiteral("avatar"), avatarValue(*target)},
                               {QStringLiteral("vanity_number"), target->vanityNumber}});
    }
    return ApiReply::ok(out);
}

// The checks on caller and target all come before the first insert, so a refused request leaves no
// new team behind.
ApiReply invite(DevServer &server, const ApiRequest &req)
{
    ApiReply refusal;
    const auto me = merchant(server, req, &refusal);
    if (!me)
        return refusal;
    const QString accid = body::text(req.body, QStringLiteral("accid")).value_or(QString());
    if (accid.isEmpty())
        return badRequest();
    const auto target = user_store::byAccid(server.db(), accid);
    if (!target)
        return notFound(QStringLiteral("用户不存在"));
    auto team = teamOfUser(server, me->id);
    // A merchant can also be a plain member of somebody else's team, and then has no right to
    // invite.
    if (team && team->ownerUserId != me->id)
        return forbidden(QStringLiteral("只有团队所有者可以邀请成员"));
    if (const auto why = inviteRefusal(server, *me, *target))
        return ApiReply::error(kInviteRefusedCode, *why);
    if (team) {
        // Only an open invite from this same team blocks a new one. After a refusal, or after
        // joining and leaving, the user can be invited again, and open invites from other teams
        // don't count.
        QSqlQuery open(server.db());
        if (execSql(open,
                    QStringLiteral("SELECT 1 FROM merchant_team_invites WHERE team_id = ? AND invitee_accid = ?"
                                   " AND status = 0"),
                    {team->id, accid})
            && open.next())
            return ApiReply::error(kInviteRefusedCode, QStringLiteral("已邀请该用户，请等待对方确认"));
    } else {
        // A merchant without a team gets one with the first invitation.
        QSqlQuery q(server.db());
        // Stored with the team, not built on each read, so a later change of nickname doesn't
        // rename the team.
        const QString name = me->nickname + QStringLiteral("的团队");
        if (!execSql(q, QStringLiteral("INSERT INTO merchant_teams (name, owner_user_id, created_at) VALUES (?, ?, ?)"),
                     {name, me->id, now()}))
            return serverError();
        // From here on both branches look alike: team is set and its id is known.
        team = Team{q.lastInsertId().toLongLong(), name, me->id};
        // The owner needs a member row too, because teamOfUser() looks only there. Without it the
        // next invitation would try to create a second team, which the unique owner_user_id
        // rejects.
        if (!addMember(server, team->id, me->id))
            return serverError();
    }
    // The status is left out on purpose: the column default makes the invite open.
    QSqlQuery q(server.db());
    if (!execSql(q,
                 QStringLiteral("INSERT INTO merchant_team_invites (team_id, inviter_accid, invitee_accid, created_at)"
                                " VALUES (?, ?, ?, ?)"),
                 {team->id, me->accid, accid, now()}))
        return serverError();
    // The card carries this id, and the invitee sends it back to handleInvite(), so the row has to
    // exist before the card goes out.
    const qint64 inviteId = q.lastInsertId().toLongLong();
    postCard(server, accid,
             QJsonObject{{QStringLiteral("type"), QStringLiteral("merchant_team")},
                         {QStringLiteral("action"), QStringLiteral("invite")},
                         {QStringLiteral("team_name"), team->name},
                         {QStringLiteral("owner_name"), me->nickname},
                         {QStringLiteral("invite_id"), inviteId}});
    return ApiReply::ok(QJsonObject{{QStringLiteral("invite_id"), inviteId}});
}

// inviter and invitee hold account ids (accid), to be compared with the session's accid, whereas
// team and member rows hold numeric user ids.
struct Invite {
    qint64 id = 0;
    qint64 teamId = 0;
    QString inviter;
    QString invitee;
    int status = 0;
};

std::optional<Invite> inviteById(DevServer &server, qint64 id)
{
    QSqlQuery q(server.db());
    if (!execSql(q,
                 QStringLiteral("SELECT id, team_id, inviter_accid, invitee_accid, status FROM merchant_team_invites"
                                " WHERE id = ?"),
                 {id})
        || !q.next())
        return std::nullopt;
    return Invite{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(), q.value(3).toString(),
                  q.value(4).toInt()};
}

ApiReply inviteStatus(DevServer &server, const ApiRequest &req)
{
    bool ok = false;
    // A missing or non-numeric id clears ok and is refused, so it isn't looked up as 0.
    const qint64 id = req.queryValue(QStringLiteral("invite_id")).toLongLong(&ok);
    if (!ok)
        return badRequest();
    const auto inv = inviteById(server, id);
    if (!inv)
        return notFound(QStringLiteral("邀请不存在"));
    // Both sides may ask: the inviter to see the answer, the invitee to see whether the invite is
    // still open.
    if (inv->invitee != req.session->accid && inv->inviter != req.session->accid)
        return forbidden(QStringLiteral("无权查看该邀请"));
    return ApiReply::ok(QJsonObject{{QStringLiteral("status"), inv->status}});
}

ApiReply handleInvite(DevServer &server, const ApiRequest &req)
{
    const auto id = body::integer(req.body, QStringLiteral("invite_id"));
    const auto accept = body::flag(req.body, QStringLiteral("accept"));
    // Tests whether the fields are present, not their values: accept = false is a valid answer and
    // must not be taken for a missing field.
    if (!id || !accept)
        return badRequest();
    const auto inv = inviteById(server, *id);
    if (!inv)
        return notFound(QStringLiteral("邀请不存在"));
    if (inv->invitee != req.session->accid)
        return forbidden(QStringLiteral("只能处理发给自己的邀请"));
    // An invite is answered once. A member who joined through it and was removed later needs a new
    // invite to come back.
    if (inv->status != kInviteOpen)
        return ApiReply::error(kInviteClosed, QStringLiteral("该邀请已处理"));
    const auto team = teamById(server, inv->teamId);
    if (!team)
        return ApiReply::error(kInviteClosed, QStringLiteral("团队已不存在"));
    QSqlQuery q(server.db());
    // Refusing comes before the membership check, so a user who has meanwhile joined another team
    // can still decline. The owner gets no card for a refusal.
    if (!*accept) {
        execSql(q, QStringLiteral("UPDATE merchant_team_invites SET status = ? WHERE id = ?"), {kInviteRefused, inv->id});
        return ApiReply::ok();
    }
    // Checked again because time has passed since the invitation. A user with open invites from
    // teams A and B who accepts A gets this refusal when accepting B.
    if (teamOfUser(server, req.session->userId))
        return ApiReply::error(kInviteRefusedCode, QStringLiteral("你已加入其他团队"));
    if (!addMember(server, team->id, req.session->userId))
        return serverError();
    // Closed only after the member row exists, so a failed insert leaves the invite open for
    // another try.
    execSql(q, QStringLiteral("UPDATE merchant_team_invites SET status = ? WHERE id = ?"), {kInviteJoined, inv->id});
    const auto me = user_store::byId(server.db(), req.session->userId);
    // If either record can't be read, the notice is skipped and the join still counts.
    if (const auto owner = user_store::byId(server.db(), team->ownerUserId); owner && me)
        postLine(server, owner->accid, QStringLiteral("joined"), me->nickname + QStringLiteral(" 已加入团队"));
    return ApiReply::ok();
}

ApiReply removeFromTeam(DevServer &server, const ApiRequest &req)
{
    const QString accid = body::text(req.body, QStringLiteral("accid")).value_or(QString());
    const auto team = teamOfUser(server, req.session->userId);
    // A plain member finds a team here too, so ownership is compared as well.
    if (!team || team->ownerUserId != req.session->userId)
        return forbidden(QStringLiteral("只有团队所有者可以移出成员"));
    const auto target = user_store::byAccid(server.db(), accid);
    if (!target)
        return notFound(QStringLiteral("用户不存在"));
    // Removing the owner's member row would leave a team that teamOfUser() no longer finds for its
    // owner.
    if (target->id == team->ownerUserId)
        return badRequest(QStringLiteral("不能移出团队所有者"));
    // The DELETE is limited to the caller's own team, so naming somebody from another team matches
    // no row and changes nothing.
    if (!removeMember(server, team->id, target->id))
        return notFound(QStringLiteral("该用户不是团队成员"));
    postLine(server, target->accid, QStringLiteral("removed"), QStringLiteral("你已被移出团队 ") + team->name);
    return ApiReply::ok();
}

ApiReply leave(DevServer &server, const ApiRequest &req)
{
    const auto team = teamOfUser(server, req.session->userId);
    if (!team)
        return notFound(QStringLiteral("你还没有加入团队"));
    // The owner stays for the same reason that removeFromTeam() won't remove one: the team would
    // lose its owner's member row.
    if (team->ownerUserId == req.session->userId)
        return forbidden(QStringLiteral("团队所有者不能退出团队"));
    if (!removeMember(server, team->id, req.session->userId))
        return serverError();
    // Needed only for the nickname in the notice; the user has already left by now.
    const auto me = user_store::byId(server.db(), req.session->userId);
    if (const auto owner = user_store::byId(server.db(), team->ownerUserId); owner && me)
        postLine(server, owner->accid, QStringLiteral("left"), me->nickname + QStringLiteral(" 已退出团队"));
    return ApiReply::ok();
}

} // namespace

void registerMerchantTeamRoutes(DevServer &server)
{
    migrateTables(server);
    DevServer *s = &server;
    // Turns a plain function into a route handler. The handlers keep the pointer, so the server
    // must outlive them.
    const auto bind = [s](ApiReply (*fn)(DevServer &, const ApiRequest &)) {
        return [s, fn](const ApiRequest &req) { return fn(*s, req); };
    };
    s->registerApi(M::Get, QStringLiteral("/merchant-team/info"), Auth::Required, bind(teamInfo));
    s->registerApi(M::Get, QStringLiteral("/merchant-team/search"), Auth::Required, bind(searchMerchant));
    s->registerApi(M::Post, QStringLiteral("/merchant-team/invite"), Auth::Required, bind(invite));
    s->registerApi(M::Get, QStringLiteral("/merchant-team/invite/status"), Auth::Required, bind(inviteStatus));
    s->registerApi(M::Post, QStringLiteral("/merchant-team/invite/handle"), Auth::Required, bind(handleInvite));
    s->registerApi(M::Post, QStringLiteral("/merchant-team/remove"), Auth::Required, bind(removeFromTeam));
    s->registerApi(M::Post, QStringLiteral("/merchant-team/leave"), Auth::Required, bind(leave));
}

} // namespace devserver
