#pragma once

// Badge arithmetic of the home rail.

#include "presentation/placeholders/conversation_placeholders.h"

#include <QString>

struct HomeUnreadCounts {
    int chat = 0;
    int ongoing = 0;
    bool operator==(const HomeUnreadCounts &) const = default;
};

// Chat counts every row; ongoing only team rows whose team has an active order.
inline HomeUnreadCounts computeHomeUnreadCounts(const ConversationListState &state)
{
    HomeUnreadCounts c;
    for (const auto &row : state.conversations) {
        const int n = row.unreadCount.value_or(0);
        c.chat += n;
        if (row.isTeam && state.activeTids.contains(row.teamId))
            c.ongoing += n;
    }
    return c;
}

// The text of a number badge: empty for none, "99+" from 100 on.
inline QString homeBadgeText(int count)
{
    if (count <= 0)
        return {};
    if (count >= 100)
        return QStringLiteral("99+");
    return QString::number(count);
}
