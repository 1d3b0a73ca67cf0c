#pragma once

// The client's one conversation list: loaded after the IM login (with a 5 s fallback),
// kept in step with the IM sync and the IM conversation changes, rebuilt row by row when
// the business data cache reports a change, and the place where pin, mute and the
// announcement-bar flag are toggled.

#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_slices.h"
#include "presentation/conversations/bloc/conversation_list_state.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/stream.h"

#include <QHash>
#include <QList>

#include <limits>
#include <optional>

class ConversationListBloc : public utils::Bloc<ConversationListState> {
public:
    static constexpr qint64 kFallbackMs = 5000;
    static constexpr qint64 kRefreshWindowMs = 120;
    static constexpr int kPreloadFirst = 30;
    // A first load publishes this many rows at once and appends the rest in slices, one per
    // event-loop step, so the list paints before all rows are built.
    static constexpr int kFirstScreenRows = 50;
    static constexpr int kSliceRows = 500;
    // A slice ends early once the loop's turn has run its budget, with at least this many rows.
    static constexpr int kMinSliceRows = 50;

    explicit ConversationListBloc(ConversationEnv &env);
    ~ConversationListBloc() override;

    // Each failed toggle's text, for the red notice (the error state alone is not shown).
    utils::Stream<QString> failures() const { return m_failures.stream(); }

    bool isSyncing() const { return m_syncing; }
    bool fallbackPending() const { return m_fallbackTimer.isActive(); }
    bool retryPending() const { return m_retryLoad; }
    // Rows of a first load still to be appended.
    bool slicesPending() const { return m_slices.has_value(); }

protected:
    void onClose() override;

private:
    QCoro::Task<> onLoad();
    QCoro::Task<> onSyncEnded(bool completed);
    QCoro::Task<> onListUpdated(const ConversationListUpdatedEvent &event);
    QCoro::Task<> onItemRefreshed(const QString &conversationId);
    QCoro::Task<> onLoadActiveTids();
    // A toggle's failure text goes to the error state and the failures stream.
    QCoro::Task<> onToggle(QCoro::Task<QString> toggle);

    void ensureLoadAfterLogin();
    void cancelFallbackTimer();
    void refreshConversationsByTarget(const QString &id, bool p2p);
    using Editor = utils::ListEditor<UnifiedConversation>;
    using Counters = ConversationListState::Counters;
    // Applies one IM change to the rows of an edit, each row moved into its place; counters
    // (when given) follow the rows, counted with activeTids.
    void merge(Editor &rows, const ConversationListUpdatedEvent &event, Counters *counters,
               const QSet<QString> &activeTids) const;
    // A row of that target built before its record's last change (its rebuild differs).
    bool rowBehind(const QString &targetId, bool p2p) const;
    // ConversationListLoaded with the current rows and the data cache's current activeTids.
    void emitLoaded();
    // ConversationListLoaded with an edit of the current rows; counters counted with the state's activeTids.
    void emitLoaded(const Editor &edit, Counters counters);
    void fail(const QString &message);
    // A first load: the records in list order, the first screen published now, the rest later.
    void startSlices(QList<im::Conversation> records, const QString &keyword, std::optional<int> scrollToTopSignal);
    // Appends up to `count` of the pending rows; schedules the next slice while rows remain.
    void appendSlice(int count);
    void finishSlices() { appendSlice(std::numeric_limits<int>::max()); }
    void scheduleSlice(quint64 token);
    std::shared_ptr<UnifiedConversation> build(const im::Conversation &c) const;
    // The row of that conversation in an edit: through the last row known for the id (binary
    // search), else a pass over the rows. -1: not there.
    int findRow(const Editor &rows, const QString &conversationId) const;
    void noteRow(const ConversationRowPtr &row) const;
    void noteRows(const ConversationRows &rows) const;
    std::shared_ptr<UnifiedConversation> build(std::shared_ptr<const im::Conversation> c) const;

    ConversationEnv &m_env;
    bool m_syncing = false;
    bool m_syncHadChanges = false;
    // A full load failed or came back cut short: the next connect or sync end loads again.
    bool m_retryLoad = false;
    // Raised by every clear: answers of loads started before it are dropped.
    quint64 m_generation = 0;
    // Changes that arrived while a full load waited, re-applied to its result.
    int m_loadsRunning = 0;
    QList<ConversationListUpdatedEvent> m_changesDuringLoad;
    std::optional<ConversationListSlices> m_slices;
    // The last row built for each id: finds a row without a pass over tens of thousands.
    mutable QHash<QString, ConversationRowPtr> m_rowById;
    quint64 m_sliceToken = 0;
    utils::Timer m_fallbackTimer;
    utils::PublishSubject<QString> m_failures;

    utils::Subscription m_imLoginSub;
    utils::Subscription m_syncStatusSub;
    utils::Subscription m_conversationUpdateSub;
    utils::Subscription m_activeTidsSub;
    utils::Subscription m_userChangedSub;
    utils::Subscription m_groupChangedSub;
    utils::Subscription m_orderChangedSub;
    utils::Subscription m_mentionChangedSub;
    utils::Subscription m_connectSub;
};
