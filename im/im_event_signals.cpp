/*
 * Offers a pushed event to the services one after another until one takes it, and logs an event
 * that none took.
 */
#include "im_event_signals.h"

#include "im_conversation_service.h"
#include "im_friend_service.h"
#include "im_message_service.h"
#include "im_notification_service.h"
#include "im_subscription_service.h"
#include "im_team_service.h"
#include "im_user_service.h"

#include <QLoggingCategory>

namespace im::detail {

Q_DECLARE_LOGGING_CATEGORY(lcIm)

void EventSignals::announce(const QString &event, const QJsonObject &data)
{
    const Services &to = m_services;
    // The || stops at the first service that returns true, so an event name that two services
    // would take reaches just the earlier one in this order.
    const bool taken = to.message.takeEvent(event, data) || to.conversation.takeEvent(event, data)
                    || to.team.takeEvent(event, data) || to.user.takeEvent(event, data)
                    || to.friends.takeEvent(event, data) || to.subscription.takeEvent(event, data)
                    || to.notification.takeEvent(event, data);
    if (!taken)
        qCInfo(lcIm) << "[im] ignored unknown event" << event;
}

} // namespace im::detail
