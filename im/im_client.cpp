/*
 * Forwards the calls of the public client to detail::Core, which holds the settings, the session
 * and the service objects. The setters only store values in the settings. The service getters
 * return references into the Core, so they must not outlive the client.
 */
#include "im_client.h"

#include "im_core.h"

namespace im {

Client::Client(QObject *parent) : QObject(parent), d(std::make_unique<detail::Core>()) {}

// Defined here because unique_ptr needs the complete Core to delete it, and the header only
// declares that class.
Client::~Client() = default;

QCoro::Task<Result<>> Client::initialize(InitOptions options) { return d->initialize(std::move(options)); }

bool Client::isInitialized() const { return d->settings.initialized; }

void Client::loadLibrariesAhead() { detail::loadLibrariesAhead(); }

void Client::setScheduler(std::shared_ptr<Scheduler> scheduler)
{
    // A null scheduler brings back the system one, so the setting is not left empty by this call.
    d->settings.scheduler = scheduler ? std::move(scheduler) : systemScheduler();
}

void Client::setReconnectDelay(ReconnectDelay delay) { d->settings.reconnectDelay = std::move(delay); }

void Client::setLinkTimeouts(LinkTimeouts timeouts) { d->settings.timeouts = timeouts; }

void Client::reconnectNow() { d->session.reconnectNow(); }

LoginService &Client::loginService() { return *d->login; }
ConversationService &Client::conversationService() { return *d->conversation; }
MessageService &Client::messageService() { return *d->message; }
TeamService &Client::teamService() { return *d->team; }
UserService &Client::userService() { return *d->user; }
FriendService &Client::friendService() { return *d->friends; }
SubscriptionService &Client::subscriptionService() { return *d->subscription; }
NotificationService &Client::notificationService() { return *d->notification; }

} // namespace im

#include "moc_im_client.cpp"
