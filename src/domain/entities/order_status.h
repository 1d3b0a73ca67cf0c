#pragma once

// The order's status as the backend numbers it: every status decision goes through it.
// Its label and colour live with the screens (presentation/orders/order_status_look.h).

#include <QtGlobal>

#include <optional>

enum class OrderStatus {
    unknown = 0,
    inProgress = 1,
    pendingConfirmation = 2,
    inAcceptance = 3,
    inArbitration = 4,
    pendingSettlement = 5,
    completed = 6,
};

namespace order_status {

// Any number the backend does not define is unknown.
OrderStatus fromInt(int wire);
inline OrderStatus fromInt(std::optional<int> wire) { return wire ? fromInt(*wire) : OrderStatus::unknown; }

// Still being worked on: in progress up to pending settlement.
bool isActive(OrderStatus status);

} // namespace order_status
