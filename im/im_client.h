#pragma once

// im::Client: the facade of the IM SDK. One per signed-in process (tests make several).
// Calls answer im::Result codes; events are signals on the service objects, emitted on
// the thread that owns the client (the main thread).

#include "im_conversation_service.h"
#include "im_friend_service.h"
#include "im_login_service.h"
#include "im_message_service.h"
#include "im_notification_service.h"
#include "im_result.h"
#include "im_scheduler.h"
#include "im_subscription_service.h"
#include "im_team_service.h"
#include "im_types.h"
#include "im_user_service.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

namespace im {

namespace detail {
class Core;
}

class Client : public QObject {
    Q_OBJECT
public:
    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    // Idempotent: a second call while the first runs, or after it succeeded, answers the same.
    QCoro::Task<Result<>> initialize(InitOptions options);
    bool isInitialized() const;
    // What initialize() loads on a worker (the TLS backend, the SQLite driver), started
    // earlier: a caller that knows a login comes soon keeps it off the login's turn.
    static void loadLibrariesAhead();

    // Before login; defaults: systemScheduler() and defaultReconnectDelay.
    void setScheduler(std::shared_ptr<Scheduler> scheduler);
    void setReconnectDelay(ReconnectDelay delay);
    void setLinkTimeouts(LinkTimeouts timeouts);
    // The network came back: a link waiting out its reconnect back-off tries at once.
    void reconnectNow();

    LoginService &loginService();
    ConversationService &conversationService();
    MessageService &messageService();
    TeamService &teamService();
    UserService &userService();
    FriendService &friendService();
    SubscriptionService &subscriptionService();
    NotificationService &notificationService();

private:
    std::unique_ptr<detail::Core> d;
};

} // namespace im
