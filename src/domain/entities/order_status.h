#pragma once

// The order's status as the backend numbers it, with its label and colour: the one table
// every screen reads.

#include <QString>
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

// "进行中" … "已完成"; "未知" for unknown.
QString label(OrderStatus status);
// The chip's and the badge's colour (ARGB).
quint32 color(OrderStatus status);

} // namespace order_status
