#pragma once

// The history and composer feature's ports over the real services.

#include "presentation/chat/detail/chat_message_list.h"
#include "presentation/chat/detail/order_intent_applications.h"

#include <memory>

namespace wiring {

// The world of one message list: the cache, the signed-in user, profiles, and the order
// intent buttons over the application's one set of applications.
ChatMessageListEnv messageListEnv(std::shared_ptr<OrderIntentApplications> intents);

} // namespace wiring
