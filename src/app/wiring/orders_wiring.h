#pragma once

// The orders feature's ports over the real services.

#include "presentation/chat/detail/order_intent_applications.h"

namespace wiring {

// The apply button's calls: the signed-in player, the cached groups, the IM wrapper, the
// backend and the jump to the merchant's conversation.
OrderIntentPorts orderIntentPorts();

} // namespace wiring
