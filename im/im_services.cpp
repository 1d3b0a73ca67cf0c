// The small services: login, teams, users, friends, presence and notifications.

#include "im_codec.h"
#include "im_core.h"
#include "protocol/im_protocol_names.h"

#include <QJsonArray>

namespace im {

namespace req = im::protocol::request;

using detail::notLoggedIn;
using detail::Reply;

namespace {

QMap<QString, bool> boolMap(const QJsonValue &v)
{
    QMap<QString, bool> out;
    const auto o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        out.insert(it.key(), it.value().toBool());
    return out;
}

} // namespace

// ---- login ----

LoginService::LoginService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

QCoro::Task<Result<>> LoginService::login(QString accountId, QString token, LoginOption option)
{
    return m_core.session.login(std::move(accountId), std::move(token), std::move(option));
}

QCoro::Task<Result<>> LoginService::logout() { return m_core.session.logout(); }

QCoro::Task<Result<LoginStatus>> LoginService::getLoginStatus()
{
    co_return Result<LoginStatus>::ok(m_core.session.loginStatus());
}

LoginStatus LoginService::loginStatus() const { return m_core.session.loginStatus(); }
ConnectStatus LoginService::connectStatus() const { return m_core.session.connectStatus(); }
QString LoginService::loginUser() const { return m_core.session.loggedIn() ? m_core.account.id() : QString(); }
QList<LoginClient> LoginService::loginClients() const { return {}; }

// ---- teams ----

TeamService::TeamService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

QCoro::Task<Result<Team>> TeamService::getTeamInfo(QString teamId, TeamType teamType)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Team>();
    if (teamType != TeamType::Normal)
        co_return Result<Team>::fail(code::kBadRequest, QString::fromUtf8("only normal teams exist"));
    // A team the account is in is kept on the device: no round trip. Any other (one left, or
    // not known yet) is asked of the service.
    if (const detail::LocalStore *store = m_core.account.store()) {
        if (std::optional<Team> kept = store->teams().team(teamId))
            co_return Result<Team>::ok(*std::move(kept));
    }
    const Reply r = co_await m_core.link.request(QString(req::kTeamInfo), QJsonObject{{"teamId", teamId}});
    if (!r.ok())
        co_return r.fail<Team>();
    co_return Result<Team>::ok(codec::teamFromJson(r.data.toObject()));
}

QCoro::Task<Result<QList<Team>>> TeamService::getJoinedTeamList()
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QList<Team>>();
    const Reply r = co_await m_core.link.request(QString(req::kTeamJoined), QJsonObject());
    if (!r.ok())
        co_return r.fail<QList<Team>>();
    co_return Result<QList<Team>>::ok(codec::listFromJson<Team>(r.data, codec::teamFromJson));
}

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
    out.finished = o.value("finished").toBool(true);
    out.nextToken = o.value("nextToken").toString();
    out.memberList = codec::listFromJson<TeamMember>(o.value("memberList"), codec::teamMemberFromJson);
    co_return Result<TeamMemberListResult>::ok(out);
}

QCoro::Task<Result<QList<TeamMember>>> TeamService::getTeamMemberListByIds(QString teamId, TeamType teamType,
                                                                           QStringList accountIds)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QList<TeamMember>>();
    Q_UNUSED(teamType);
    // The own member record (the role) of a team the account is in is kept on the device.
    if (const detail::LocalStore *store = m_core.account.store();
        store && accountIds.size() == 1 && accountIds.first() == m_core.account.id()) {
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

std::optional<KeptTeam> TeamService::keptTeam(const QString &teamId) const
{
    const detail::LocalStore *store = m_core.session.loggedIn() ? m_core.account.store() : nullptr;
    if (!store)
        return std::nullopt;
    std::optional<Team> team = store->teams().team(teamId);
    if (!team)
        return std::nullopt;
    return KeptTeam{*std::move(team), store->teams().ownMember(teamId)};
}

// ---- users ----

UserService::UserService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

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

// ---- friends ----

FriendService::FriendService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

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

// ---- presence ----

SubscriptionService::SubscriptionService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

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

// ---- notifications ----

NotificationService::NotificationService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

} // namespace im
