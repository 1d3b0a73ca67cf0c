#pragma once

// The conversations feature's world over the real services.

#include "presentation/conversations/bloc/conversation_env.h"

namespace wiring {

// The IM wrapper, the business data cache, the sign-in state of AuthService, the settings
// panels' endpoints and the media loader.
ConversationEnv conversationEnv();

} // namespace wiring
