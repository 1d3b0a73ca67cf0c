#pragma once

// One pushed IM event (other than the kick, which ends the session) as the signal of the service
// it concerns, with the records it carries (the conversation ones also written into the copy,
// the team ones into the teams the device keeps).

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

class AccountData;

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
    EventSignals(AccountData &account, Services services) : m_account(account), m_services(services) {}

    void announce(const QString &event, const QJsonObject &data);

private:
    AccountData &m_account;
    Services m_services;
};

} // namespace im::detail
