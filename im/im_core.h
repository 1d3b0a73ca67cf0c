#pragma once

// Inside of im::Client: its services, and the parts behind them, each with its own state: the
// link to the service, the session on it and the sync of the account's copy, with the account's
// data they share.

#include "im_account_data.h"
#include "im_conversation_service.h"
#include "im_event_signals.h"
#include "im_friend_service.h"
#include "im_link.h"
#include "im_login_service.h"
#include "im_message_service.h"
#include "im_notification_service.h"
#include "im_session.h"
#include "im_settings.h"
#include "im_subscription_service.h"
#include "im_sync.h"
#include "im_team_service.h"
#include "im_unread_clears.h"
#include "im_user_service.h"

#include <memory>

namespace im::detail {

class Core {
public:
    Core() = default;
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    QCoro::Task<Result<>> initialize(InitOptions options);

    // Made in this order, each handed what it needs of those before it.

    // False once the client is being destroyed: a coroutine that resumes then touches nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Settings settings;

    std::unique_ptr<LoginService> login = std::make_unique<LoginService>(*this);
    std::unique_ptr<ConversationService> conversation = std::make_unique<ConversationService>(*this);
    std::unique_ptr<MessageService> message = std::make_unique<MessageService>(*this);
    std::unique_ptr<TeamService> team = std::make_unique<TeamService>(*this);
    std::unique_ptr<UserService> user = std::make_unique<UserService>(*this);
    std::unique_ptr<FriendService> friends = std::make_unique<FriendService>(*this);
    std::unique_ptr<SubscriptionService> subscription = std::make_unique<SubscriptionService>(*this);
    std::unique_ptr<NotificationService> notification = std::make_unique<NotificationService>(*this);

    AccountData account;
    Link link{settings, alive};
    EventSignals events{{*message, *conversation, *team, *user, *friends, *subscription, *notification}};
    Sync sync{settings, link, account, events, {*login, *team, *conversation, *message}, alive};
    UnreadClears clears{settings, link, account, sync, *conversation, alive};
    Session session{settings, link, account, sync, clears, *login, alive};
};

template <class T>
Result<T> notLoggedIn()
{
    return Result<T>::fail(code::kNotLoggedIn, QString::fromUtf8("not logged in"));
}

// Loads the TLS backend and the SQLite driver on a worker, once (see initialize()).
void loadLibrariesAhead();

} // namespace im::detail
