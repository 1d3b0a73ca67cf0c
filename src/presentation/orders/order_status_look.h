#pragma once

// The one label and colour table of the order statuses: list chips, header badges and
// every other place that shows a status.

#include "domain/entities/order_status.h"

#include <QString>
#include <QtGlobal>

namespace order_status {

// "进行中" … "已完成"; "未知" for unknown.
QString label(OrderStatus status);
// The chip's and the badge's colour (ARGB).
quint32 color(OrderStatus status);

} // namespace order_status
