/*
 * Listens to the SDK's team, user and friend services and republishes their events on the subjects
 * of NimContactEvents. connect() drops the connections it holds, then has one helper per service
 * add new ones to the shared list m_connections, which disconnect() empties. Most handlers write a
 * log line and publish the payload, in some cases wrapped in a list or stripped of an argument.
 * Sync progress and rejected friend requests end in the log.
 */
#include "api/nim/nim_contact_events.h"

#include <im_client.h>

#include <QDebug>

void NimContactEvents::connect(im::Client &sdk)
{
    // Without this, a second connect() to the same client would publish each event twice.
    disconnect();
    connectTeams(sdk.teamService());
    connectUsers(sdk.userService());
    connectFriends(sdk.friendService());
}

void NimContactEvents::disconnect()
{
    // QObject:: is needed because this class's own disconnect() hides the inherited-looking name.
    // A connection whose service has already been destroyed does no harm here: the call just
    // returns false. as_const keeps the loop from detaching the list.
    for (const auto &c : std::as_const(m_connections))
        QObject::disconnect(c);
    m_connections.clear();
}

void NimContactEvents::connectTeams(im::TeamService &team)
{
    // The service serves as both sender and context, since NimContactEvents is not a QObject. The
    // connections end with the service or through disconnect(), whichever comes first.
    auto *s = &team;
    auto &g = m_connections;
    g << QObject::connect(s, &im::TeamService::syncStarted, s, [] { qDebug().noquote() << "Team onSyncStarted"; });
    g << QObject::connect(s, &im::TeamService::syncFinished, s, [] { qDebug().noquote() << "Team onSyncFinished"; });
    g << QObject::connect(s, &im::TeamService::syncFailed, s, [](const im::Error &) { qDebug().noquote() << "Team onSyncFailed"; });
    // Created, joined and updated teams share one stream, each as a list of one, so a follower
    // handles a new team and a changed one in the same way.
    g << QObject::connect(s, &im::TeamService::teamCreated, s, [this](const im::Team &t) {
        qDebug().noquote() << "Team created: " + t.teamId;
        m_teamInfoUpdated.publish({t});
    });
    g << QObject::connect(s, &im::TeamService::teamJoined, s, [this](const im::Team &t) {
        qDebug().noquote() << "Team joined: " + t.teamId;
        m_teamInfoUpdated.publish({t});
    });
    g << QObject::connect(s, &im::TeamService::teamInfoUpdated, s, [this](const im::Team &t) {
        qDebug().noquote() << "Team info updated: " + t.teamId;
        m_teamInfoUpdated.publish({t});
    });
    g << QObject::connect(s, &im::TeamService::teamDismissed, s, [this](const im::Team &t) {
        qDebug().noquote() << "Team dismissed: " + t.teamId;
        m_teamDismissed.publish(t);
    });
    // A stream carries one value, so the team and the kicked flag are packed together; the flag
    // separates being removed from leaving.
    g << QObject::connect(s, &im::TeamService::teamLeft, s, [this](const im::Team &t, bool kicked) {
        qDebug().noquote() << "Team left";
        m_teamLeft.publish(im::TeamLeftResult{t, kicked});
    });
    g << QObject::connect(s, &im::TeamService::teamMemberJoined, s, [this](const QList<im::TeamMember> &l) {
        qDebug().noquote() << "Team member joined: " + QString::number(l.size());
        m_teamMemberJoined.publish(l);
    });
    g << QObject::connect(s, &im::TeamService::teamMemberLeft, s, [this](const QList<im::TeamMember> &l) {
        qDebug().noquote() << "Team member left: " + QString::number(l.size());
        m_teamMemberLeft.publish(l);
    });
    // The first argument is dropped: followers get the members who were removed, not the account
    // the SDK names beside them.
    g << QObject::connect(s, &im::TeamService::teamMemberKicked, s, [this](const QString &, const QList<im::TeamMember> &l) {
        qDebug().noquote() << "Team member kicked: " + QString::number(l.size());
        m_teamMemberKicked.publish(l);
    });
    g << QObject::connect(s, &im::TeamService::teamMemberInfoUpdated, s, [this](const QList<im::TeamMember> &l) {
        qDebug().noquote() << "Team member info updated: " + QString::number(l.size());
        m_teamMemberInfoUpdated.publish(l);
    });
    g << QObject::connect(s, &im::TeamService::receiveTeamJoinActionInfo, s, [this](const im::TeamJoinActionInfo &i) {
        qDebug().noquote() << "Team join action info received: " + i.teamId;
        m_teamJoinActionInfo.publish(i);
    });
}

void NimContactEvents::connectUsers(im::UserService &user)
{
    auto *s = &user;
    auto &g = m_connections;
    g << QObject::connect(s, &im::UserService::blockListAdded, s, [this](const im::User &u) {
        qDebug().noquote() << "Block list added: " + u.accountId;
        m_blockListAdded.publish(u);
    });
    // Removal brings just an account id, whereas adding brings the whole user; the two streams
    // differ in type for that reason.
    g << QObject::connect(s, &im::UserService::blockListRemoved, s, [this](const QString &id) {
        qDebug().noquote() << "Block list removed: " + id;
        m_blockListRemoved.publish(id);
    });
    // The SDK speaks of a profile change, the stream of changed user info; it is the same event,
    // with its list passed on unchanged.
    g << QObject::connect(s, &im::UserService::userProfileChanged, s, [this](const QList<im::User> &l) {
        qDebug().noquote() << "User profile changed: " + QString::number(l.size());
        m_userInfoChanged.publish(l);
    });
}

void NimContactEvents::connectFriends(im::FriendService &friends)
{
    auto *s = &friends;
    auto &g = m_connections;
    g << QObject::connect(s, &im::FriendService::friendAddApplication, s, [this](const im::FriendAddApplication &a) {
        qDebug().noquote() << "Friend add application received";
        m_friendAddApplication.publish(a);
    });
    // Logged and not published: there is no stream for a rejection.
    g << QObject::connect(s, &im::FriendService::friendAddRejected, s, [](const im::FriendAddApplication &) { qDebug().noquote() << "Friend add rejected"; });
    // One event feeds two streams: first the friend's record, then the bare account id. Code that
    // follows both is told twice about one new friend.
    g << QObject::connect(s, &im::FriendService::friendAdded, s, [this](const im::Friend &f) {
        qDebug().noquote() << "Friend added: " + f.accountId;
        m_friendInfoChanged.publish({f});
        m_friendshipChanged.publish(f.accountId);
    });
    // The deletion type is dropped and friendInfoChanged stays silent, so a cache of friend
    // records learns of a removal from friendshipChanged.
    g << QObject::connect(s, &im::FriendService::friendDeleted, s, [this](const QString &id, im::FriendDeletionType) {
        qDebug().noquote() << "Friend deleted: " + id;
        m_friendshipChanged.publish(id);
    });
    // A changed record leaves the friendship itself as it was, so friendshipChanged is not
    // published.
    g << QObject::connect(s, &im::FriendService::friendInfoChanged, s, [this](const im::Friend &f) {
        qDebug().noquote() << "Friend info changed: " + f.accountId;
        m_friendInfoChanged.publish({f});
    });
}
