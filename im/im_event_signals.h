#pragma once

// One pushed IM event (other than the kick, which ends the session) handed to the service it
// concerns, which takes in the records it carries (the conversations into the copy, the teams
// into those the device keeps) and reports them.

#include <QJsonObject>
#include <QString>

namespace im {
class ConversationService;
class FriendService;
class MessageService;
class NotificationService;
class SubscriptionService;
class TeamService;
class UserService;
} // namespace im

namespace im::detail {

class EventSignals {
public:
    struct Services {
        MessageService &message;
        ConversationService &conversation;
        TeamService &team;
        UserService &user;
        FriendService &friends;
        SubscriptionService &subscription;
        NotificationService &notification;
    };
    explicit EventSignals(Services services) : m_services(services) {}

    void announce(const QString &event, const QJsonObject &data);

private:
    Services m_services;
};

} // namespace im::detail
