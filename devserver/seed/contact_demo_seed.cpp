/*
 * Fills the database with demo friend requests, a merchant team and an invitation to it. Each step
 * looks for its row before inserting, so running the seed again does not pile up duplicates.
 * seedTeamInvite needs the merchant's team to exist, so it belongs after seedContactDemo.
 */
#include "routes/contact_routes.h"

#include "stores/database.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "stores/user_store.h"

#include <QDateTime>
#include <QSqlQuery>

namespace devserver {

namespace {

// Direction matters: a request from A to B does not count as one from B to A. The status is not
// looked at, so an answered request also prevents a new one.
bool hasRequest(DevServer &server, const QString &from, const QString &to)
{
    QSqlQuery q(server.db());
    return execSql(q, QStringLiteral("SELECT 1 FROM friend_requests WHERE from_accid = ? AND to_accid = ?"), {from, to})
           && q.next();
}

} // namespace

void seedContactDemo(DevServer &server, const QString &merchant, const QString &member,
                     const QStringList &requestsToMerchant, const QStringList &requestsFromMerchant)
{
    for (const QString &from : requestsToMerchant) {
        if (!hasRequest(server, from, merchant))
            friend_request_store::insert(server.db(), from, merchant, QStringLiteral("你好，想加你为好友"));
    }
    for (const QString &to : requestsFromMerchant) {
        if (!hasRequest(server, merchant, to))
            friend_request_store::insert(server.db(), merchant, to, QStringLiteral("合作愉快"));
    }
    const auto owner = user_store::byAccid(server.db(), merchant);
    const auto joined = user_store::byAccid(server.db(), member);
    // The friend requests above are already stored at this point; an unknown merchant or member
    // skips just the team.
    if (!owner || !joined)
        return;
    QSqlQuery q(server.db());
    // A merchant who already owns a team keeps it as it is, and the member is not added to it.
    if (execSql(q, QStringLiteral("SELECT 1 FROM merchant_teams WHERE owner_user_id = ?"), {owner->id}) && q.next())
        return;
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (!execSql(q, QStringLiteral("INSERT INTO merchant_teams (name, owner_user_id, created_at) VALUES (?, ?, ?)"),
                 {owner->nickname + QStringLiteral("的团队"), owner->id, now}))
        return;
    // The id has to be read before q runs the member inserts, which would replace it.
    const qint64 team = q.lastInsertId().toLongLong();
    // The owner gets a member row as well. OR IGNORE passes over a row that would break a
    // uniqueness rule instead of failing.
    for (qint64 userId : {owner->id, joined->id})
        execSql(q, QStringLiteral("INSERT OR IGNORE INTO merchant_team_members (team_id, user_id, joined_at) VALUES (?, ?, ?)"),
                {team, userId, now});
}

// Returns the invitation's id with the team's name, or nothing when the merchant or their team is
// missing or the insert fails.
std::optional<DemoTeamInvite> seedTeamInvite(DevServer &server, const QString &merchant, const QString &invitee)
{
    const auto owner = user_store::byAccid(server.db(), merchant);
    if (!owner)
        return std::nullopt;
    QSqlQuery q(server.db());
    if (!execSql(q, QStringLiteral("SELECT id, name FROM merchant_teams WHERE owner_user_id = ?"), {owner->id})
        || !q.next())
        return std::nullopt;
    // Both values are copied out now because the same query object is reused below.
    const qint64 team = q.value(0).toLongLong();
    const QString name = q.value(1).toString();
    // An invitation still at status 0 is returned again, the oldest first if there are several.
    // One with any other status does not count, and a new row is written.
    if (execSql(q,
                QStringLiteral("SELECT id FROM merchant_team_invites WHERE team_id = ? AND invitee_accid = ?"
                               " AND status = 0 ORDER BY id LIMIT 1"),
                {team, invitee})
        && q.next())
        return DemoTeamInvite{q.value(0).toLongLong(), name};
    if (!execSql(q,
                 QStringLiteral("INSERT INTO merchant_team_invites (team_id, inviter_accid, invitee_accid, created_at)"
                                " VALUES (?, ?, ?, ?)"),
                 {team, merchant, invitee, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}))
        return std::nullopt;
    return DemoTeamInvite{q.lastInsertId().toLongLong(), name};
}

} // namespace devserver
