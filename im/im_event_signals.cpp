#include "im_event_signals.h"

#include "im_account_data.h"
#include "im_codec.h"
#include "im_conversation_service.h"
#include "im_friend_service.h"
#include "im_message_service.h"
#include "im_notification_service.h"
#include "im_subscription_service.h"
#include "im_team_service.h"
#include "im_user_service.h"
#include "protocol/im_protocol_names.h"

#include <QLoggingCategory>

namespace im::detail {

Q_DECLARE_LOGGING_CATEGORY(lcIm)

namespace ev = im::protocol::event;

void EventSignals::keepTeams(const QString &event, const QJsonObject &data)
{
    LocalStore *store = m_account.store();
    if (!store)
        return;
    TeamStore &teams = store->teams();
    const QJsonObject team = data.value("team").toObject();
    if (event == ev::kTeamCreated || event == ev::kTeamJoined) {
        const QJsonObject member = data.value("member").toObject();
        if (member.value("accountId").toString() == m_account.id())
            teams.keep(team, member);
        else
            teams.keep(team);
    } else if (event == ev::kTeamUpdated) {
        teams.keep(team);
    } else if (event == ev::kTeamDismissed || event == ev::kTeamLeft) {
        teams.forget(team.value("teamId").toString());
    } else if (event == ev::kTeamMemberUpdated || event == ev::kTeamMemberLeft || event == ev::kTeamMemberKicked) {
        for (const auto &v : data.value("members").toArray()) {
            const QJsonObject member = v.toObject();
            if (member.value("accountId").toString() != m_account.id())
                continue;
            if (event == ev::kTeamMemberUpdated)
                teams.keepOwnMember(member);
            else
                teams.forget(member.value("teamId").toString());
        }
    }
}

void EventSignals::announce(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (m_services.conversation.takeEvent(event, data))
        return;
    if (event.startsWith(QLatin1String("team.")))
        keepTeams(event, data);
    if (event == ev::kMessageReceived) {
        QList<Message> list;
        for (auto m : listFromJson<Message>(data.value("messages"), messageFromJson))
            list.append(m_account.prepare(m));
        if (!list.isEmpty())
            emit m_services.message.messagesReceived(list);
    } else if (event == ev::kMessageRevoked) {
        const auto list = listFromJson<RevokeNotification>(data.value("notifications"), revokeFromJson);
        if (!list.isEmpty())
            emit m_services.message.messageRevokeNotifications(list);
    } else if (event == ev::kMessageDeleted) {
        const auto list = listFromJson<DeletedNotification>(data.value("notifications"), deletedFromJson);
        if (!list.isEmpty())
            emit m_services.message.messageDeletedNotifications(list);
    } else if (event == ev::kMessageHistoryCleared) {
        const auto list = listFromJson<ClearHistoryNotification>(data.value("notifications"), clearHistoryFromJson);
        for (const auto &n : list) {
            if (LocalStore *store = m_account.store())
                store->removeConversation(n.conversationId);
        }
        if (!list.isEmpty())
            emit m_services.message.clearHistoryNotifications(list);
    } else if (event == ev::kTeamCreated) {
        emit m_services.team.teamCreated(teamFromJson(data.value("team").toObject()));
    } else if (event == ev::kTeamJoined) {
        emit m_services.team.teamJoined(teamFromJson(data.value("team").toObject()));
    } else if (event == ev::kTeamUpdated) {
        emit m_services.team.teamInfoUpdated(teamFromJson(data.value("team").toObject()));
    } else if (event == ev::kTeamDismissed) {
        emit m_services.team.teamDismissed(teamFromJson(data.value("team").toObject()));
    } else if (event == ev::kTeamLeft) {
        emit m_services.team.teamLeft(teamFromJson(data.value("team").toObject()), data.value("isKicked").toBool());
    } else if (event == ev::kTeamMemberJoined) {
        emit m_services.team.teamMemberJoined(listFromJson<TeamMember>(data.value("members"), teamMemberFromJson));
    } else if (event == ev::kTeamMemberLeft) {
        emit m_services.team.teamMemberLeft(listFromJson<TeamMember>(data.value("members"), teamMemberFromJson));
    } else if (event == ev::kTeamMemberUpdated) {
        emit m_services.team.teamMemberInfoUpdated(listFromJson<TeamMember>(data.value("members"), teamMemberFromJson));
    } else if (event == ev::kTeamMemberKicked) {
        emit m_services.team.teamMemberKicked(data.value("operatorAccountId").toString(),
                                    listFromJson<TeamMember>(data.value("members"), teamMemberFromJson));
    } else if (event == ev::kUserProfileChanged) {
        emit m_services.user.userProfileChanged(listFromJson<User>(data.value("users"), userFromJson));
    } else if (event == ev::kUserBlockAdded) {
        emit m_services.user.blockListAdded(userFromJson(data.value("user").toObject()));
    } else if (event == ev::kUserBlockRemoved) {
        emit m_services.user.blockListRemoved(data.value("accountId").toString());
    } else if (event == ev::kFriendAdded) {
        emit m_services.friends.friendAdded(friendFromJson(data.value("friend").toObject()));
    } else if (event == ev::kFriendDeleted) {
        emit m_services.friends.friendDeleted(data.value("accountId").toString(),
                                    FriendDeletionType(data.value("deletionType").toInt(1)));
    } else if (event == ev::kFriendApplication) {
        emit m_services.friends.friendAddApplication(friendApplicationFromJson(data.value("application").toObject()));
    } else if (event == ev::kPresence) {
        const auto list = listFromJson<UserStatus>(data.value("statuses"), userStatusFromJson);
        if (!list.isEmpty())
            emit m_services.subscription.userStatusChanged(list);
    } else if (event == ev::kNotificationCustom) {
        const auto list = listFromJson<CustomNotification>(data.value("notifications"), customNotificationFromJson);
        if (!list.isEmpty())
            emit m_services.notification.customNotificationsReceived(list);
    } else if (event == ev::kNotificationBroadcast) {
        const auto list = listFromJson<BroadcastNotification>(data.value("notifications"), broadcastFromJson);
        if (!list.isEmpty())
            emit m_services.notification.broadcastNotificationsReceived(list);
    } else {
        qCInfo(lcIm) << "[im] ignored unknown event" << event;
    }
}

} // namespace im::detail
