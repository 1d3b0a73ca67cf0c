#include "presentation/conversations/bloc/conversation_list_state.h"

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
    return {};
}

namespace {
ConversationListUpdate whole(ConversationListRows rows)
{
    ConversationListUpdate u;
    u.fromRevision = rows.revision();
    u.after = std::move(rows);
    return u;
}
} // namespace

ConversationListState::ConversationListState() : m_update(whole({})) {}

ConversationListState::ConversationListState(ConversationListKind k, ConversationListRows rows, QString kw,
                                             QSet<QString> tids, std::optional<int> signal, bool init, QString msg)
    : kind(k), keyword(std::move(kw)), activeTids(std::move(tids)), scrollToTopSignal(signal), inited(init),
      message(k == ConversationListKind::error ? std::move(msg) : QString()), m_update(whole(std::move(rows)))
{
    m_counters = countUnread(conversations(), activeTids);
}

ConversationListState::ConversationListState(ConversationListKind k, ConversationListUpdate update, Counters counters,
                                             QString kw, QSet<QString> tids, std::optional<int> signal, bool init,
                                             QString msg)
    : kind(k), keyword(std::move(kw)), activeTids(std::move(tids)), scrollToTopSignal(signal), inited(init),
      message(k == ConversationListKind::error ? std::move(msg) : QString()), m_update(std::move(update)),
      m_counters(counters)
{
}

ConversationListState::Counters ConversationListState::countUnread(const ConversationRows &rows,
                                                                   const QSet<QString> &activeTids)
{
    Counters c;
    for (const auto &row : rows)
        addUnread(c, *row, activeTids, 1);
    return c;
}

void ConversationListState::addUnread(Counters &c, const UnifiedConversation &row, const QSet<QString> &activeTids,
                                      int sign)
{
    const int n = sign * conversationUnread(row);
    c.unread += n;
    if (row.isTeam() && activeTids.contains(row.targetId))
        c.ongoingUnread += n;
}

ConversationListState ConversationListState::copyWith(std::optional<int> signal) const
{
    ConversationListState s = *this;
    s.scrollToTopSignal = signal;
    return s;
}

ConversationListState ConversationListState::as(ConversationListKind k, QString msg) const
{
    ConversationListState s = *this;
    s.kind = k;
    s.message = k == ConversationListKind::error ? std::move(msg) : QString();
    return s;
}

ConversationRowPtr ConversationListState::find(const QString &conversationId) const
{
    for (const auto &row : rows()) {
        if (row->conversationId() == conversationId)
            return row;
    }
    return nullptr;
}

bool ConversationListState::operator==(const ConversationListState &o) const
{
    return kind == o.kind && keyword == o.keyword && inited == o.inited && scrollToTopSignal == o.scrollToTopSignal
           && message == o.message && rows() == o.rows() && activeTids == o.activeTids;
}

int conversationUnread(const UnifiedConversation &row)
{
    return std::max(0, row.conversation->unreadCount);
}
