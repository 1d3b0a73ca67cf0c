#pragma once

// The conversation list's state and events. Rows are immutable and shared in a list value
// compared by revision; a state also carries the row changes of the edit that made its list,
// which the list views replay, and the unread totals kept as counters.

#include "api/nim/nim_service.h"
#include "service/biz/unified_conversation.h"
#include "presentation/conversations/conversation_sort.h"
#include "utils/list_rows.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>


using ConversationListRows = utils::ListRows<UnifiedConversation>;
using ConversationListUpdate = utils::ListUpdate<UnifiedConversation>;

enum class ConversationListKind { initial, loading, syncing, loaded, error };
QString conversationListKindText(ConversationListKind kind);

class ConversationListState {
public:
    ConversationListState();
    struct Counters {
        int unread = 0;
        int ongoingUnread = 0;
        bool operator==(const Counters &) const = default;
    };
    // A list taken whole (a load): the counters are counted.
    ConversationListState(ConversationListKind kind, ConversationListRows rows, QString keyword, QSet<QString> activeTids,
                          std::optional<int> scrollToTopSignal, bool inited, QString message = {});
    // An edit with unread counters the caller kept up to date (no recount).
    ConversationListState(ConversationListKind kind, ConversationListUpdate update, Counters counters, QString keyword,
                          QSet<QString> activeTids, std::optional<int> scrollToTopSignal, bool inited,
                          QString message = {});

    static ConversationListState initial() { return {}; }

    ConversationListKind kind = ConversationListKind::initial;
    QString keyword;
    QSet<QString> activeTids;
    std::optional<int> scrollToTopSignal;
    bool inited = false;
    QString message; // error kind only

    const ConversationRows &conversations() const { return m_update.after.rows(); }
    const ConversationListRows &rows() const { return m_update.after; }
    // The row changes from the list of `lastUpdate().fromRevision` to this one; a list taken
    // whole has none.
    const ConversationListUpdate &lastUpdate() const { return m_update; }

    // Unread counters of the rows: every row, and team rows whose team has an active order.
    int unreadTotal() const { return m_counters.unread; }
    int ongoingUnreadTotal() const { return m_counters.ongoingUnread; }
    const Counters &counters() const { return m_counters; }
    static Counters countUnread(const ConversationRows &rows, const QSet<QString> &activeTids);
    // What one row adds to the counters (negative: what it takes away).
    static void addUnread(Counters &counters, const UnifiedConversation &row, const QSet<QString> &activeTids, int sign);

    // The same kind (and message) with another scroll signal.
    ConversationListState copyWith(std::optional<int> scrollToTopSignal) const;
    // Another kind with every field kept (the message only for the error kind).
    ConversationListState as(ConversationListKind kind, QString message = {}) const;

    // The first row with that IM conversation id, or null.
    ConversationRowPtr find(const QString &conversationId) const;

    bool operator==(const ConversationListState &o) const;
    bool operator!=(const ConversationListState &o) const { return !(*this == o); }

private:
    ConversationListUpdate m_update;
    Counters m_counters;
};

int conversationUnread(const UnifiedConversation &row);

// Events, in the order their handlers are registered.
struct ConversationsListLoad {};
struct ConversationListSyncStarted {};
struct ConversationListSyncCompleted {};
struct ConversationListSyncFailed {};
struct ConversationListUpdated {
    ConversationListUpdatedEvent event;
};
struct ConversationListSearch {
    QString keyword; // already trimmed
};
struct ConversationListClearSearch {};
struct ConversationsListClear {};
struct ConversationListLoadActiveTids {};
struct ActiveTidsRefreshed {};
struct ConversationListPreloadVisible {
    QStringList conversationIds;
};
struct ItemRefreshed {
    QString conversationId;
};
struct ConversationListToggleP2PMute {
    QString accountId;
    bool mute = false;
};
struct ConversationListToggleTeamMute {
    QString teamId;
    bool mute = false;
};
struct ConversationListToggleStickTop {
    QString conversationId;
    bool stickTop = false;
};
struct ConversationListToggleScrolling {
    QString teamId;
    bool scrolling = false;
};
struct ConversationListScrollToTop {};
