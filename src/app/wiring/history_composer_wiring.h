#pragma once

// The history and composer feature's ports over the real services.

#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/composer/composer_services.h"
#include "presentation/orders/order_intent_applications.h"

#include <memory>

namespace wiring {

// The world of one message list: the cache, the signed-in user, profiles, forwarding, and the
// order intent buttons over the application's one set of applications.
ChatMessageListEnv messageListEnv(std::shared_ptr<OrderIntentApplications> intents);

// The composer's calls: the IM wrapper, the cache, the sign-in, preferences, the file dialog
// and the order dialog.
std::shared_ptr<ComposerServices> composerServices();

} // namespace wiring
