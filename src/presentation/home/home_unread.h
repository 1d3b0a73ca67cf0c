#pragma once

// Badge arithmetic of the home rail.

#include "presentation/conversations/bloc/conversation_list_state.h"

#include <QString>

struct HomeUnreadCounts {
    int chat = 0;
    int ongoing = 0;
    bool operator==(const HomeUnreadCounts &) const = default;
};

// Chat counts every row; ongoing only team rows whose team has an active order. The list keeps
// both as counters.
inline HomeUnreadCounts computeHomeUnreadCounts(const ConversationListState &state)
{
    return HomeUnreadCounts{state.unreadTotal(), state.ongoingUnreadTotal()};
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
