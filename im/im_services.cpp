// The small services: login, teams, users, friends, presence and notifications.

#include "im_codec.h"
#include "im_core.h"
#include "protocol/im_protocol_names.h"

#include <QJsonArray>

namespace im {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

using detail::notLoggedIn;
using detail::Reply;

namespace {

// Turns a JSON object of flags into a map. Anything that is not an object gives an empty map, and
// a value that is not a JSON boolean reads as false: {"a": true, "b": 1} becomes a=true, b=false.
QMap<QString, bool> boolMap(const QJsonValue &v)
{
    QMap<QString, bool> out;
    // Held in a local so that begin() and end() come from the same object; two calls to toObject()
    // would give iterators of two different temporaries.
    const auto o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        out.insert(it.key(), it.value().toBool());
    return out;
}

} // namespace

// ---- login ----

LoginService::LoginService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

// Hands back the session's own task, so every check and the whole connection happen there. The
// session reports progress through the setters and notifiers below while that task runs.
QCoro::Task<Result<>> LoginService::login(QString accountId, QString token, LoginOption option)
{
    return m_core.session.login(std::move(accountId), std::move(token), std::move(option));
}

QCoro::Task<Result<>> LoginService::logout() { return m_core.session.logout(); }

// Answers from the stored status without a request, so the task is finished as soon as it is
// returned.
QCoro::Task<Result<LoginStatus>> LoginService::getLoginStatus() { co_return Result<LoginStatus>::ok(m_loginStatus); }

LoginStatus LoginService::loginStatus() const { return m_loginStatus; }
ConnectStatus LoginService::connectStatus() const { return m_connectStatus; }
// Empty while a login is still in progress, even though the session has already opened the account
// by then: loggedIn() also needs the LoggedIn status.
QString LoginService::loginUser() const { return m_core.session.loggedIn() ? m_core.account.id() : QString(); }
QList<LoginClient> LoginService::loginClients() const { return {}; }

// Called by the session, which reads m_loginStatus through a reference. The value is stored before
// the signal goes out, so a slot that asks for the status gets the new one, and setting the same
// status twice signals once.
void LoginService::setLoginStatus(LoginStatus s)
{
    if (m_loginStatus == s)
        return;
    m_loginStatus = s;
    emit loginStatusChanged(s);
}

// Works as setLoginStatus does. Session::waitForLink sleeps on this signal, so a change that did
// not emit would leave it asleep until its deadline.
void LoginService::setConnectStatus(ConnectStatus s)
{
    if (m_connectStatus == s)
        return;
    m_connectStatus = s;
    emit connectStatusChanged(s);
}

// The session calls this once the account is closed and the status is LoggedOut, so a slot sees
// the final state of the failed attempt.
void LoginService::failedToLogIn(const Error &error) { emit loginFailed(error); }

// Emitted before the session is torn down: the login status changes to LoggedOut only after the
// slots of this signal have run.
void LoginService::wasKicked(const KickedOfflineDetail &detail) { emit kickedOffline(detail); }

// Comes ahead of the status change: connectStatus() still says Connected in a directly connected
// slot, then moves to Disconnected and Waiting.
void LoginService::lostLink(const Error &error) { emit disconnected(error); }

// Emitted for each failed attempt to reconnect. The login status stays LoggedIn, since the session
// goes on to schedule another attempt.
void LoginService::failedToReconnect(const Error &error) { emit connectFailed(error); }

void LoginService::mainDataSync(DataSyncState state, std::optional<Error> error)
{
    emit dataSync(DataSyncDetail{DataSyncType::Main, state, std::move(error)});
}

// ---- teams ----

TeamService::TeamService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

// Checks go from cheap to costly: session, team type, the kept copy, and only then a request. A
// kept team is returned as the last sync or event left it, and what the service answers is not
// written to the store here.
QCoro::Task<Result<Team>> TeamService::getTeamInfo(QString teamId, TeamType teamType)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Team>();
    if (teamType != TeamType::Normal)
        co_return Result<Team>::fail(code::kBadRequest, QString::fromUtf8("only normal teams exist"));
    // A team the account is in is kept on the device: no round trip. Any other (one left, or
    // not known yet) is asked of the service.
    if (detail::LocalStore *store = m_core.account.store()) {
        if (std::optional<Team> kept = store->teams().team(teamId))
            co_return Result<Team>::ok(*std::move(kept));
    }
    const Reply r = co_await m_core.link.request(QString(req::kTeamInfo), QJsonObject{{"teamId", teamId}});
    if (!r.ok())
        co_return r.fail<Team>();
    co_return Result<Team>::ok(codec::teamFromJson(r.data.toObject()));
}

// Unlike getTeamInfo, this asks the service on each call and does not look at the kept teams.
QCoro::Task<Result<QList<Team>>> TeamService::getJoinedTeamList()
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QList<Team>>();
    const Reply r = co_await m_core.link.request(QString(req::kTeamJoined), QJsonObject());
    if (!r.ok())
        co_return r.fail<QList<Team>>();
    co_return Result<QList<Team>>::ok(codec::listFromJson<Team>(r.data, codec::teamFromJson));
}

// Reads one page of members. To go on, the caller passes the returned nextToken in the option of
// the next call until finished is true. The request names the team by its id alone; teamType is
// not sent.
QCoro::Task<Result<TeamMemberListResult>> TeamService::getTeamMemberList(QString teamId, TeamType teamType,
                                                                         TeamMemberQueryOption option)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<TeamMemberListResult>();
    Q_UNUSED(teamType);
    const Reply r = co_await m_core.link.request(QString(req::kTeamMembers),
                                                 QJsonObject{{"teamId", teamId},
                                                             {"roleQueryType", int(option.roleQueryType)},
                                                             {"onlyChatBanned", option.onlyChatBanned},
                                                             {"nextToken", option.nextToken},
                                                             {"limit", option.limit}});
    if (!r.ok())
        co_return r.fail<TeamMemberListResult>();
    const auto o = r.data.toObject();
    TeamMemberListResult out;
    // A reply without the flag counts as the last page, so a caller that loops until finished does
    // not ask forever.
    out.finished = o.value("finished").toBool(true);
    out.nextToken = o.value("nextToken").toString();
    out.memberList = codec::listFromJson<TeamMember>(o.value("memberList"), codec::teamMemberFromJson);
    co_return Result<TeamMemberListResult>::ok(out);
}

// Answers from the device in one case only: a single id that is the account's own. A list of two
// ids goes to the service even when one of them is the own account.
QCoro::Task<Result<QList<TeamMember>>> TeamService::getTeamMemberListByIds(QString teamId, TeamType teamType,
                                                                           QStringList accountIds)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QList<TeamMember>>();
    Q_UNUSED(teamType);
    // The own member record (the role) of a team the account is in is kept on the device.
    if (detail::LocalStore *store = m_core.account.store();
        store && accountIds.size() == 1 && accountIds.first() == m_core.account.id()) {
        // When no own record is kept for this team, control falls through to the request.
        if (std::optional<TeamMember> own = store->teams().ownMember(teamId))
            co_return Result<QList<TeamMember>>::ok(QList<TeamMember>{*std::move(own)});
    }
    const Reply r = co_await m_core.link.request(QString(req::kTeamMembersByIds),
                                                 QJsonObject{{"teamId", teamId},
                                                             {"accountIds", codec::toArray(accountIds)}});
    if (!r.ok())
        co_return r.fail<QList<TeamMember>>();
    co_return Result<QList<TeamMember>>::ok(codec::listFromJson<TeamMember>(r.data, codec::teamMemberFromJson));
}

// The synchronous way to a team, for callers that cannot wait: it never sends a request, and gives
// nothing when there is no session or no store.
std::optional<KeptTeam> TeamService::keptTeam(const QString &teamId)
{
    // The login status is asked first because the account is opened before sign-in succeeds;
    // without that check, kept teams could be handed out during a login that may yet fail.
    detail::LocalStore *store = m_core.session.loggedIn() ? m_core.account.store() : nullptr;
    if (!store)
        return std::nullopt;
    return store->teams().keptTeam(teamId);
}

// Call before the main data request is sent, since the cursor is added to the caller's object.
// True means there is no cursor to continue from, so the teams have to be read in full through
// beginReadingAll and takeAllPage. False means that the main data is enough, or that there is no
// store to fill.
bool TeamService::beginSync(QJsonObject &mainData)
{
    // Goes out even without a store. The matching syncFinished or syncFailed comes from
    // takeMainData or takeAllPage.
    emit syncStarted();
    detail::LocalStore *store = m_core.account.store();
    if (!store)
        return false;
    // The teams the device keeps are whole up to a cursor: those changed after it come with
    // the main data, before any row asks for its team.
    const qint64 after = store->teams().syncedTo();
    // A negative value means there is no cursor. Zero is a valid one: it is sent as teamsAfter 0
    // and takes the incremental path.
    if (after < 0) {
        store->teams().abandonSync();
        return true;
    }
    mainData.insert("teamsAfter", after);
    store->teams().beginSync();
    return false;
}

// Second half of beginSync. With allLater set, a good reply does not emit syncFinished, because
// takeAllPage does so after the last page; emitting it here would announce teams that are still to
// be read. A failed reply emits syncFailed either way.
void TeamService::takeMainData(const Reply &r, bool allLater)
{
    // A service that sends no teams leaves the kept ones as they are.
    if (detail::LocalStore *store = m_core.account.store()) {
        // Both conditions are needed to apply the changes. A failed reply, or one whose "teams" is
        // absent or not an object, closes the sync that beginSync opened without taking anything
        // from it.
        if (const QJsonValue teams = r.data.toObject().value("teams"); r.ok() && teams.isObject())
            store->teams().takeSync(teams.toObject());
        else
            store->teams().abandonSync();
    }
    if (!r.ok())
        emit syncFailed(Error{r.code, r.errorDetails});
    else if (!allLater)
        emit syncFinished();
}

// Opens the store's sync for a full read and has to come before the first takeAllPage, which only
// adds pages and then ends or abandons that sync.
void TeamService::beginReadingAll()
{
    if (detail::LocalStore *store = m_core.account.store())
        store->teams().beginSync();
}

// Stores one page of the full read and returns the cursor to ask for next. No value means the read
// is over, whether it finished, failed or lost its store, so the caller just stops. The from
// argument is the cursor this page was asked with.
std::optional<QString> TeamService::takeAllPage(const Reply &r, const QString &from)
{
    detail::LocalStore *store = m_core.account.store(); // a session that ended took its store with it
    if (!store)
        return std::nullopt;
    detail::TeamStore &teams = store->teams();
    // One bad page gives up the whole sync, so endSync is not reached and the read does not count
    // as complete.
    if (!r.ok() || !r.data.isObject()) {
        teams.abandonSync();
        emit syncFailed(Error{r.code, r.errorDetails});
        return std::nullopt;
    }
    const QJsonObject page = r.data.toObject();
    teams.takePage(page);
    teams.flush(); // on the disk before the next page is asked for: one page held at a time
    // Cursors are compared as strings, so they must grow in string order for the read to go on.
    // With from "b", a next of "c" continues, while "b" or "a" ends the loop that a repeated
    // cursor would otherwise cause.
    const QString next = page.value("next").toString();
    // A service that answers whole (no "finished") or stops moving ends the read.
    if (!page.value("finished").toBool(true) && !next.isEmpty() && next > from)
        return next;
    // Reached only after the last page has been taken and flushed, so the sync is ended after its
    // teams are on the disk.
    teams.endSync();
    teams.flush(); // the cursor with the last of them
    emit syncFinished();
    return std::nullopt;
}

// Mirrors team events into the store. Only the account's own membership is kept, so member records
// of other people are skipped; an event that matches no branch, such as members joining, changes
// nothing.
void TeamService::keepTeams(const QString &event, const QJsonObject &data)
{
    detail::LocalStore *store = m_core.account.store();
    if (!store)
        return;
    detail::TeamStore &teams = store->teams();
    const QJsonObject team = data.value("team").toObject();
    if (event == ev::kTeamCreated || event == ev::kTeamJoined) {
        const QJsonObject member = data.value("member").toObject();
        // The member record goes in only if it is the account's own. Otherwise the team is kept
        // alone, so that somebody else's role is not stored as this account's.
        if (member.value("accountId").toString() == m_core.account.id())
            teams.keep(team, member);
        else
            teams.keep(team);
    } else if (event == ev::kTeamUpdated) {
        teams.keep(team);
    } else if (event == ev::kTeamDismissed || event == ev::kTeamLeft) {
        teams.forget(team.value("teamId").toString());
    } else if (event == ev::kTeamMemberUpdated || event == ev::kTeamMemberLeft || event == ev::kTeamMemberKicked) {
        // One event can list several members, each with its own teamId. If a kick lists another
        // account and then this one, the first is skipped and the second makes the store forget
        // the team.
        for (const auto &v : data.value("members").toArray()) {
            const QJsonObject member = v.toObject();
            if (member.value("accountId").toString() != m_core.account.id())
                continue;
            if (event == ev::kTeamMemberUpdated)
                teams.keepOwnMember(member);
            else
                teams.forget(member.value("teamId").toString());
        }
    }
}

// Returns true when the event was one of those listed here and has been signalled, false when it
// was not. The store is updated before the signal, so a slot that calls getTeamInfo or keptTeam
// finds the new state.
bool TeamService::takeEvent(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (!event.startsWith(QLatin1String("team.")))
        return false;
    // Kept before anyone hears of it.
    keepTeams(event, data);
    // A lambda, so the member list is decoded only in the branches that emit it.
    const auto members = [&] { return listFromJson<TeamMember>(data.value("members"), teamMemberFromJson); };
    if (event == ev::kTeamCreated)
        emit teamCreated(teamFromJson(data.value("team").toObject()));
    else if (event == ev::kTeamJoined)
        emit teamJoined(teamFromJson(data.value("team").toObject()));
    else if (event == ev::kTeamUpdated)
        emit teamInfoUpdated(teamFromJson(data.value("team").toObject()));
    else if (event == ev::kTeamDismissed)
        emit teamDismissed(teamFromJson(data.value("team").toObject()));
    else if (event == ev::kTeamLeft)
        emit teamLeft(teamFromJson(data.value("team").toObject()), data.value("isKicked").toBool());
    else if (event == ev::kTeamMemberJoined)
        emit teamMemberJoined(members());
    else if (event == ev::kTeamMemberLeft)
        emit teamMemberLeft(members());
    else if (event == ev::kTeamMemberUpdated)
        emit teamMemberInfoUpdated(members());
    else if (event == ev::kTeamMemberKicked)
        emit teamMemberKicked(data.value("operatorAccountId").toString(), members());
    else
        return false;
    return true;
}

// ---- users ----

UserService::UserService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

// Asks the service each time; no profile is cached here.
QCoro::Task<Result<QList<User>>> UserService::getUserList(QStringList accountIds)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QList<User>>();
    const Reply r = co_await m_core.link.request(QString(req::kUserList),
                                                 QJsonObject{{"accountIds", codec::toArray(accountIds)}});
    if (!r.ok())
        co_return r.fail<QList<User>>();
    co_return Result<QList<User>>::ok(codec::listFromJson<User>(r.data, codec::userFromJson));
}

QCoro::Task<Result<QStringList>> UserService::getBlockList()
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QStringList>();
    const Reply r = co_await m_core.link.request(QString(req::kUserBlockList), QJsonObject());
    if (!r.ok())
        co_return r.fail<QStringList>();
    co_return Result<QStringList>::ok(codec::stringList(r.data));
}

// The result holds just the accounts the service answered for. An id it left out is absent from
// the map, so look it up with a default rather than expect a false entry.
QCoro::Task<Result<QMap<QString, bool>>> UserService::checkBlock(QStringList accountIds)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QMap<QString, bool>>();
    const Reply r = co_await m_core.link.request(QString(req::kUserCheckBlock),
                                                 QJsonObject{{"accountIds", codec::toArray(accountIds)}});
    if (!r.ok())
        co_return r.fail<QMap<QString, bool>>();
    co_return Result<QMap<QString, bool>>::ok(boolMap(r.data));
}

// The two block events differ in shape: an added one carries the whole user, a removed one only
// the account id. Event names that match nothing return false without a signal.
bool UserService::takeEvent(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (event == ev::kUserProfileChanged)
        emit userProfileChanged(listFromJson<User>(data.value("users"), userFromJson));
    else if (event == ev::kUserBlockAdded)
        emit blockListAdded(userFromJson(data.value("user").toObject()));
    else if (event == ev::kUserBlockRemoved)
        emit blockListRemoved(data.value("accountId").toString());
    else
        return false;
    return true;
}

// ---- friends ----

FriendService::FriendService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

// Read in the same way as checkBlock: one flag for each account in the reply, with omitted
// accounts absent from the map.
QCoro::Task<Result<QMap<QString, bool>>> FriendService::checkFriend(QStringList accountIds)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QMap<QString, bool>>();
    const Reply r = co_await m_core.link.request(QString(req::kFriendCheck),
                                                 QJsonObject{{"accountIds", codec::toArray(accountIds)}});
    if (!r.ok())
        co_return r.fail<QMap<QString, bool>>();
    co_return Result<QMap<QString, bool>>::ok(boolMap(r.data));
}

QCoro::Task<Result<QList<Friend>>> FriendService::getFriendList()
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QList<Friend>>();
    const Reply r = co_await m_core.link.request(QString(req::kFriendList), QJsonObject());
    if (!r.ok())
        co_return r.fail<QList<Friend>>();
    co_return Result<QList<Friend>>::ok(codec::listFromJson<Friend>(r.data, codec::friendFromJson));
}

// A deletion without a usable deletionType is read as 1. The number is cast to the enum as it
// comes, so a slot may meet a value that has no enumerator.
bool FriendService::takeEvent(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (event == ev::kFriendAdded)
        emit friendAdded(friendFromJson(data.value("friend").toObject()));
    else if (event == ev::kFriendDeleted)
        emit friendDeleted(data.value("accountId").toString(), FriendDeletionType(data.value("deletionType").toInt(1)));
    else if (event == ev::kFriendApplication)
        emit friendAddApplication(friendApplicationFromJson(data.value("application").toObject()));
    else
        return false;
    return true;
}

// ---- presence ----

SubscriptionService::SubscriptionService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

// Passes the option on unchanged and returns the strings of the reply as they are. The statuses
// themselves arrive later as events, through takeEvent.
QCoro::Task<Result<QStringList>> SubscriptionService::subscribeUserStatus(SubscribeUserStatusOption option)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QStringList>();
    const Reply r = co_await m_core.link.request(QString(req::kSubscriptionSubscribe),
                                                 QJsonObject{{"accountIds", codec::toArray(option.accountIds)},
                                                             {"duration", option.duration},
                                                             {"immediateSync", option.immediateSync}});
    if (!r.ok())
        co_return r.fail<QStringList>();
    co_return Result<QStringList>::ok(codec::stringList(r.data));
}

QCoro::Task<Result<QStringList>> SubscriptionService::unsubscribeUserStatus(UnsubscribeUserStatusOption option)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QStringList>();
    const Reply r = co_await m_core.link.request(QString(req::kSubscriptionUnsubscribe),
                                                 QJsonObject{{"accountIds", codec::toArray(option.accountIds)}});
    if (!r.ok())
        co_return r.fail<QStringList>();
    co_return Result<QStringList>::ok(codec::stringList(r.data));
}

// A presence event without statuses still counts as taken and returns true; just the signal is
// left out, so slots never get an empty list.
bool SubscriptionService::takeEvent(const QString &event, const QJsonObject &data)
{
    if (event != ev::kPresence)
        return false;
    const auto list = codec::listFromJson<UserStatus>(data.value("statuses"), codec::userStatusFromJson);
    if (!list.isEmpty())
        emit userStatusChanged(list);
    return true;
}

// ---- notifications ----

NotificationService::NotificationService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

// Both kinds travel in a "notifications" array but decode to different types. As with presence, an
// empty array is consumed silently, and false is kept for events that belong elsewhere.
bool NotificationService::takeEvent(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (event == ev::kNotificationCustom) {
        const auto list = listFromJson<CustomNotification>(data.value("notifications"), customNotificationFromJson);
        if (!list.isEmpty())
            emit customNotificationsReceived(list);
    } else if (event == ev::kNotificationBroadcast) {
        const auto list = listFromJson<BroadcastNotification>(data.value("notifications"), broadcastFromJson);
        if (!list.isEmpty())
            emit broadcastNotificationsReceived(list);
    } else {
        return false;
    }
    return true;
}

} // namespace im
