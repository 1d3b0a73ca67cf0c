/*
 * Implements the conversation list's state as a value that is copied and compared. The rows sit
 * behind a shared pointer to const, so a copy with another kind or scroll signal shares them
 * instead of duplicating them. The unread totals are counted at construction or handed in, and
 * then travel with the copies.
 */
#include "presentation/chat/bloc/conversation_list_state.h"

QString conversationListKindText(ConversationListKind kind)
{
    switch (kind) {
    case ConversationListKind::initial:
        return QStringLiteral("ConversationListInitial");
    case ConversationListKind::loading:
        return QStringLiteral("ConversationListLoading");
    case ConversationListKind::syncing:
        return QStringLiteral("ConversationListSyncing");
    case ConversationListKind::loaded:
        return QStringLiteral("ConversationListLoaded");
    case ConversationListKind::error:
        return QStringLiteral("ConversationListError");
    }
    // Reached only by a value outside the enumerators; the result is a null string.
    return {};
}

std::shared_ptr<const ConversationRows> ConversationListState::emptyRows()
{
    // One shared empty list stands in for null rows, so m_rows can be dereferenced without a check
    // and two such states compare equal by pointer.
    static const auto empty = std::make_shared<const ConversationRows>();
    return empty;
}

ConversationListState::ConversationListState(ConversationListKind k, std::shared_ptr<const ConversationRows> rows,
                                             QString kw, QSet<QString> tids, std::optional<int> signal, bool init,
                                             QString msg)
    : kind(k), keyword(std::move(kw)), activeTids(std::move(tids)), scrollToTopSignal(signal), inited(init),
      message(k == ConversationListKind::error ? std::move(msg) : QString()), m_rows(rows ? std::move(rows) : emptyRows())
{
    // Counts from the members, since the parameters were moved into them.
    m_counters = countUnread(*m_rows, activeTids);
}

// Takes the totals as given and skips the count; they must belong to these same rows and active
// tids, as nothing here checks that.
ConversationListState::ConversationListState(ConversationListKind k, std::shared_ptr<const ConversationRows> rows,
                                             Counters counters, QString kw, QSet<QString> tids,
                                             std::optional<int> signal, bool init, QString msg)
    : kind(k), keyword(std::move(kw)), activeTids(std::move(tids)), scrollToTopSignal(signal), inited(init),
      message(k == ConversationListKind::error ? std::move(msg) : QString()),
      m_rows(rows ? std::move(rows) : emptyRows()), m_counters(counters)
{
}

ConversationListState::Counters ConversationListState::countUnread(const ConversationRows &rows,
                                                                   const QSet<QString> &activeTids)
{
    Counters c;
    for (const auto &row : rows) {
        const int n = conversationUnread(*row);
        c.unread += n;
        // A team in activeTids with 3 unread and a direct chat with 2 give unread 5 and
        // ongoingUnread 3.
        if (row->isTeam() && activeTids.contains(row->targetId))
            c.ongoingUnread += n;
    }
    return c;
}

ConversationListState ConversationListState::copyWith(std::optional<int> signal) const
{
    ConversationListState s = *this;
    // The signal is replaced even by nullopt, so calling without a value in it clears the old one.
    s.scrollToTopSignal = signal;
    return s;
}

ConversationListState ConversationListState::as(ConversationListKind k, QString msg) const
{
    ConversationListState s = *this;
    s.kind = k;
    // A message exists only in the error kind, so leaving that kind drops it.
    s.message = k == ConversationListKind::error ? std::move(msg) : QString();
    return s;
}

ConversationRowPtr ConversationListState::find(const QString &conversationId) const
{
    for (const auto &row : *m_rows) {
        if (row->conversationId() == conversationId)
            return row;
    }
    return nullptr;
}

bool ConversationListState::operator==(const ConversationListState &o) const
{
    if (kind != o.kind || keyword != o.keyword || inited != o.inited || scrollToTopSignal != o.scrollToTopSignal
        || message != o.message || activeTids != o.activeTids)
        return false;
    // Copies share their rows, which settles the usual case without walking the list. The totals
    // are not compared, as they follow from the rows and activeTids.
    if (m_rows == o.m_rows)
        return true;
    const auto &a = *m_rows;
    const auto &b = *o.m_rows;
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Rows are matched by position, so a new order makes the states unequal. The pointer test
        // spares the deep comparison for rows that both lists share.
        if (a[i] != b[i] && *a[i] != *b[i])
            return false;
    }
    return true;
}

int conversationUnread(const UnifiedConversation &row)
{
    // A negative count is taken as 0, so it cannot lower the totals.
    return std::max(0, row.conversation->unreadCount);
}
