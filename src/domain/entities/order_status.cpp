/*
 * Turns backend status numbers into OrderStatus and tells which orders are still open.
 */
#include "domain/entities/order_status.h"

namespace order_status {

OrderStatus fromInt(int wire)
{
    return wire >= 1 && wire <= 6 ? OrderStatus(wire) : OrderStatus::unknown;
}

bool isActive(OrderStatus status)
{
    // Relies on the enumerators' order: 1 to 5 pass, unknown (0) and completed (6) do not.
    return status >= OrderStatus::inProgress && status <= OrderStatus::pendingSettlement;
}

} // namespace order_status
