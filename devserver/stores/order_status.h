#pragma once

// The statuses of an order, as stored and as sent (their numbers). Every decision about an
// order's status goes through this one list.

#include <optional>

namespace devserver {

enum class OrderStatus : int {
    Voided = 0,
    InProgress = 1,
    PendingConfirm = 2,      // the merchant's modification waits for the player
    Acceptance = 3,          // the player asked for acceptance
    Arbitration = 4,
    PendingSettlement = 5,
    Completed = 6,
};

// In progress up to settlement: the team has an open order.
constexpr bool isActive(OrderStatus s)
{
    return s >= OrderStatus::InProgress && s <= OrderStatus::PendingSettlement;
}

// The status of a stored or sent number; none for a number outside the list.
constexpr std::optional<OrderStatus> orderStatusFrom(long long n)
{
    if (n < int(OrderStatus::Voided) || n > int(OrderStatus::Completed))
        return std::nullopt;
    return OrderStatus(int(n));
}

constexpr int statusNumber(OrderStatus s)
{
    return int(s);
}

} // namespace devserver
