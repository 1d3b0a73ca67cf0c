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

void EventSignals::announce(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (m_services.conversation.takeEvent(event, data) || m_services.team.takeEvent(event, data))
        return;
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
