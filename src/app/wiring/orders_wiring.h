#pragma once

// The orders feature's ports over the real services.

#include "presentation/orders/dialogs/create_order_dialog.h"
#include "presentation/orders/dialogs/settlement_dialog.h"
#include "presentation/orders/order_intent_applications.h"
#include "presentation/orders/order_bloc.h"
#include "presentation/orders/order_status_bar.h"

namespace wiring {

// The apply button's calls: the signed-in player, the cached groups, the IM wrapper, the
// backend and the jump to the merchant's conversation.
OrderIntentPorts orderIntentPorts();

// The chat page's order holder: the order endpoints and the business cache.
OrderBlocPorts orderBlocPorts();
// The status bar: the signed-in viewer, the cache, and the confirm, modify and settle dialogs.
OrderStatusBarPorts orderStatusBarPorts();
// The create/modify and settlement dialogs' endpoints.
CreateOrderPorts createOrderPorts();
SettlementPorts settlementPorts();

} // namespace wiring
