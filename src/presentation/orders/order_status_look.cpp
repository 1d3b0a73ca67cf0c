/*
 * Answers label and colour requests from one shared table, using the status number as the row
 * index, so the two cannot disagree about a status.
 */
#include "presentation/orders/order_status_look.h"

#include "presentation/orders/order_style.h"

#include <array>

namespace order_status {

namespace {

struct Look {
    QString label;
    quint32 color;
};

// Indexed by the status number; row 0 is unknown.
const std::array<Look, 7> &looks()
{
    // Built at the first call and then reused. Row order must match the numbers of OrderStatus:
    // status 2 reads the third row. A new status needs its row and a larger array size.
    static const std::array<Look, 7> table{{
        {QStringLiteral("未知"), order_style::kStatusUnknown},
        {QStringLiteral("进行中"), theme::kAccent},
        {QStringLiteral("待确认"), order_style::kStatusWaiting},
        {QStringLiteral("验收中"), order_style::kStatusWaiting},
        {QStringLiteral("仲裁中"), order_style::kStatusArbitration},
        {QStringLiteral("待结算"), order_style::kSettling},
        {QStringLiteral("已完成"), theme::kSuccess},
    }};
    return table;
}

} // namespace

QString label(OrderStatus status)
{
    return looks()[size_t(status)].label;
}

quint32 color(OrderStatus status)
{
    return looks()[size_t(status)].color;
}

} // namespace order_status
