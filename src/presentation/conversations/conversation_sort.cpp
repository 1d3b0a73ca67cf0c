/*
 * Keeps conversation rows in list order, either by sorting a whole vector or by moving one row
 * whose key has changed. The vector and the ListEditor functions rest on the same comparison,
 * conversationGoesBefore, so they agree on the order. The single-row moves and the lookups use
 * binary search, so they need the other rows to be in order already. Rows are compared through
 * their conversation pointer without a check, so rows in the list and their conversations must not
 * be null.
 */
#include "presentation/conversations/conversation_sort.h"

#include <algorithm>

qint64 conversationListTime(const UnifiedConversation &row)
{
    if (row.sortTime)
        return *row.sortTime;
    const auto &c = *row.conversation;
    if (c.lastMessage)
        return c.lastMessage->createTime;
    return c.createTime;
}

bool conversationGoesBefore(const UnifiedConversation &a, const UnifiedConversation &b)
{
    // The pinned state outranks time: a pinned row from last year still goes before an unpinned
    // one from today.
    const bool pa = a.conversation->stickTop;
    const bool pb = b.conversation->stickTop;
    if (pa != pb)
        return pa;
    // The comparison is strict, so two rows with equal times go before neither one, as the
    // standard sort and search algorithms require.
    return conversationListTime(a) > conversationListTime(b);
}

namespace {
bool before(const ConversationRowPtr &a, const ConversationRowPtr &b) { return conversationGoesBefore(*a, *b); }
} // namespace

void sortUnifiedConversations(ConversationRows &rows)
{
    // A linear check first, so a list already in order is left untouched.
    if (std::is_sorted(rows.begin(), rows.end(), before))
        return;
    std::stable_sort(rows.begin(), rows.end(), before);
}

std::size_t resortConversationRow(ConversationRows &rows, std::size_t i)
{
    if (i >= rows.size())
        return i;
    const auto first = rows.begin();
    const auto at = first + std::ptrdiff_t(i);
    if (i > 0 && before(*at, *(at - 1))) {
        // Before the first earlier row it goes before.
        const auto to = std::upper_bound(first, at, *at, before);
        // The rotation puts the row at its new place and shifts the rows between back by one. With
        // times 90, 70, 80 and i = 2, to is index 1 and the result is 90, 80, 70.
        std::rotate(to, at, at + 1);
        return std::size_t(to - first);
    }
    if (i + 1 < rows.size() && before(*(at + 1), *at)) {
        // After the last later row that goes before it.
        const auto to = std::lower_bound(at + 1, rows.end(), *at,
                                         [](const ConversationRowPtr &e, const ConversationRowPtr &v) { return before(e, v); });
        std::rotate(at, at + 1, to);
        // Taking the row out shifts the later ones forward, hence the minus one. With times 50,
        // 90, 70 and i = 0, to is 3 and the row ends at index 2.
        return std::size_t(to - first) - 1;
    }
    return i;
}

namespace {
// The first index in [lo, hi) where pred holds, pred being false then true along the rows.
template <class Pred>
int firstWhere(int lo, int hi, Pred pred)
{
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}
} // namespace

int conversationSortedPlace(const utils::ListEditor<UnifiedConversation> &e, const UnifiedConversation &row)
{
    return firstWhere(0, e.size(), [&](int mid) { return conversationGoesBefore(row, *e.at(mid)); });
}

void placeConversationRow(utils::ListEditor<UnifiedConversation> &e, int i)
{
    const ConversationRowPtr row = e.at(i);
    if (i > 0 && before(row, e.at(i - 1)))
        e.move(i, firstWhere(0, i, [&](int mid) { return before(row, e.at(mid)); }));
    else if (i + 1 < e.size() && before(e.at(i + 1), row))
        e.move(i, firstWhere(i + 1, e.size(), [&](int mid) { return !before(e.at(mid), row); }) - 1);
}

int conversationRowIndex(const utils::ListEditor<UnifiedConversation> &e, const ConversationRowPtr &row)
{
    if (!row)
        return -1;
    const int n = e.size();
    // Rows that tie form one run, so the scan starts at the first row not before this one and
    // stops where the tie ends. Equal content is not enough for a match: the pointers must be the
    // same.
    for (int i = firstWhere(0, n, [&](int mid) { return !before(e.at(mid), row); }); i < n && !before(row, e.at(i)); ++i)
        if (e.at(i) == row)
            return i;
    return -1;
}
