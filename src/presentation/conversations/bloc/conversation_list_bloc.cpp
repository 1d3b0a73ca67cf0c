#include "presentation/conversations/bloc/conversation_list_bloc.h"

#include "api/nim/nim_service.h"
#include "presentation/conversations/bloc/conversation_toggles.h"
#include "service/biz/biz_data_provider.h"
#include "utils/loop_turn.h"
#include "utils/stall_detector.h"

#include <QDebug>
#include <QHash>
#include <QTimer>

#include <algorithm>

namespace {

void log(const QString &line)
{
    qDebug().noquote() << line;
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

qint64 lastMessageTime(const im::Conversation &c)
{
    return c.lastMessage ? c.lastMessage->createTime : 0;
}

template <class List>
int indexOf(const List &rows, const QString &conversationId)
{
    return rows.indexOf([&](const UnifiedConversation &r) { return r.conversationId() == conversationId; });
}

bool sameRows(const ConversationRows &a, const ConversationRows &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && *a[i] != *b[i])
            return false;
    return true;
}

} // namespace


ConversationListBloc::ConversationListBloc(ConversationEnv &env)
    : Bloc(ConversationListState{}, QStringLiteral("ConvListBloc")), m_env(env)
{
    on<ConversationsListLoad>([this](const ConversationsListLoad &) { return onLoad(); });
    on<ConversationListSyncStarted>([this](const ConversationListSyncStarted &) -> QCoro::Task<> {
        log(QStringLiteral("[ConvListBloc] _onSyncStarted"));
        m_syncing = true;
        m_syncHadChanges = false;
        emitState(state().as(ConversationListKind::syncing));
        co_return;
    });
    on<ConversationListSyncCompleted>([this](const ConversationListSyncCompleted &) { return onSyncEnded(true); });
    on<ConversationListSyncFailed>([this](const ConversationListSyncFailed &) { return onSyncEnded(false); });
    on<ConversationListUpdated>([this](const ConversationListUpdated &e) { return onListUpdated(e.event); });
    on<ConversationListSearch>([this](const ConversationListSearch &e) -> QCoro::Task<> {
        const auto &s = state();
        emitState(ConversationListState(ConversationListKind::loaded, s.lastUpdate(), s.counters(), e.keyword,
                                        s.activeTids, s.scrollToTopSignal, s.inited));
        co_return;
    });
    on<ConversationListClearSearch>([this](const ConversationListClearSearch &) -> QCoro::Task<> {
        const auto &s = state();
        emitState(ConversationListState(ConversationListKind::loaded, s.lastUpdate(), s.counters(), QString(),
                                        s.activeTids, s.scrollToTopSignal, s.inited));
        co_return;
    });
    on<ConversationsListClear>([this](const ConversationsListClear &) -> QCoro::Task<> {
        m_syncing = false;
        m_syncHadChanges = false;
        m_retryLoad = false;
        m_changesDuringLoad.clear();
        m_slices.reset();
        m_rowById.clear();
        ++m_generation;
        // A fallback left running would load the next account's list before its IM login.
        cancelFallbackTimer();
        emitState(ConversationListState{});
        co_return;
    });
    on<ConversationListLoadActiveTids>([this](const ConversationListLoadActiveTids &) { return onLoadActiveTids(); });
    on<ActiveTidsRefreshed>([this](const ActiveTidsRefreshed &) -> QCoro::Task<> {
        if (state().kind != ConversationListKind::initial)
            emitLoaded();
        co_return;
    });
    on<ConversationListPreloadVisible>([this](const ConversationListPreloadVisible &e) -> QCoro::Task<> {
        if (!e.conversationIds.isEmpty())
            m_env.biz->preloadConversationSummary(e.conversationIds);
        co_return;
    });
    on<ItemRefreshed>([this](const ItemRefreshed &e) { return onItemRefreshed(e.conversationId); });
    on<ConversationListToggleP2PMute>([this](const ConversationListToggleP2PMute &e) {
        return onToggle(ConversationToggles::p2pMute(m_env.nim, e.accountId, e.mute));
    });
    on<ConversationListToggleTeamMute>([this](const ConversationListToggleTeamMute &e) {
        return onToggle(ConversationToggles::teamMute(m_env.nim, e.teamId, e.mute));
    });
    on<ConversationListToggleStickTop>([this](const ConversationListToggleStickTop &e) {
        return onToggle(ConversationToggles::stickTop(m_env.nim, e.conversationId, e.stickTop));
    });
    on<ConversationListToggleScrolling>([this](const ConversationListToggleScrolling &e) {
        return onToggle(ConversationToggles::scrolling(m_env.biz, m_env.updateGroupFlag, e.teamId, e.scrolling));
    });
    on<ConversationListScrollToTop>([this](const ConversationListScrollToTop &) -> QCoro::Task<> {
        emitState(state().copyWith(state().scrollToTopSignal.value_or(0) + 1));
        co_return;
    });

    NimService &nim = *m_env.nim;
    BizDataProvider &biz = *m_env.biz;
    if (m_env.imLoginState) {
        m_imLoginSub = m_env.imLoginState().listen([this](const bool &loggedIn) {
            if (!loggedIn)
                return;
            log(QStringLiteral("[ConvListBloc] imLoginState: loggedIn=true, syncState=")
                + conversationSyncStatusText(m_env.nim->conversationSyncStatus()) + QStringLiteral(", currentState=")
                + conversationListKindText(state().kind));
            ensureLoadAfterLogin();
        });
    }
    m_syncStatusSub = nim.conversationSyncStatusStream().listen([this](const ConversationSyncStatus &status) {
        log(QStringLiteral("[ConvListBloc] syncStatusStream: ") + conversationSyncStatusText(status));
        switch (status) {
        case ConversationSyncStatus::started:
            add(ConversationListSyncStarted{});
            break;
        case ConversationSyncStatus::finished:
            cancelFallbackTimer();
            add(ConversationListSyncCompleted{});
            break;
        case ConversationSyncStatus::failed:
            cancelFallbackTimer();
            add(ConversationListSyncFailed{});
            break;
        case ConversationSyncStatus::unknown:
            break;
        }
    });
    m_conversationUpdateSub = nim.conversationUpdatesStream().listen([this](const ConversationListUpdatedEvent &e) {
        log(QStringLiteral("[ConvListBloc] conversationUpdated: type=") + conversationListUpdatedTypeText(e.type)
            + QStringLiteral(", count=") + QString::number(e.conversations.size()) + QStringLiteral(", _syncing=")
            + boolText(m_syncing));
        add(ConversationListUpdated{e});
    });
    m_activeTidsSub = biz.onActiveTidsUpdated().listen([this](const Unit &) { add(ActiveTidsRefreshed{}); });
    auto refreshWindow = [this](bool p2p) {
        return [this, p2p](const std::vector<QString> &ids) {
            QSet<QString> seen;
            for (const auto &id : ids) {
                if (seen.contains(id))
                    continue;
                seen.insert(id);
                refreshConversationsByTarget(id, p2p);
            }
        };
    };
    m_userChangedSub = biz.onUserUpdated().buffer(kRefreshWindowMs).listen(refreshWindow(true));
    // A group taken in as its row was built (a kept team on the row's first change) leaves
    // no row behind: nothing to wake up for later.
    m_groupChangedSub = biz.onGroupUpdated()
                            .where([this](const QString &teamId) { return rowBehind(teamId, false); })
                            .buffer(kRefreshWindowMs)
                            .listen(refreshWindow(false));
    m_orderChangedSub = biz.onOrderUpdated().listen([this](const QString &id) {
        log(QStringLiteral("_orderChangedSub: ") + id);
        add(ItemRefreshed{id});
    });
    m_mentionChangedSub = biz.onMentionUpdated().listen([this](const QString &id) { add(ItemRefreshed{id}); });
    m_connectSub = nim.onConnectStatus().listen([this](const im::ConnectStatus &status) {
        if (status == im::ConnectStatus::Connected && m_retryLoad && !m_syncing && state().inited)
            add(ConversationsListLoad{});
    });
}

ConversationListBloc::~ConversationListBloc() = default;

void ConversationListBloc::onClose()
{
    cancelFallbackTimer();
    m_imLoginSub.cancel();
    m_syncStatusSub.cancel();
    m_conversationUpdateSub.cancel();
    m_activeTidsSub.cancel();
    m_userChangedSub.cancel();
    m_groupChangedSub.cancel();
    m_orderChangedSub.cancel();
    m_mentionChangedSub.cancel();
    m_connectSub.cancel();
}

void ConversationListBloc::cancelFallbackTimer()
{
    m_fallbackTimer.stop();
}

void ConversationListBloc::ensureLoadAfterLogin()
{
    if (state().inited) {
        log(QStringLiteral("[ConvListBloc] _ensureLoadAfterLogin: already inited, skip"));
        return;
    }
    const ConversationSyncStatus status = m_env.nim->conversationSyncStatus();
    if (status == ConversationSyncStatus::finished || status == ConversationSyncStatus::failed) {
        log(QStringLiteral("[ConvListBloc] _ensureLoadAfterLogin: sync already ") + conversationSyncStatusText(status)
            + QStringLiteral(", 兜底触发"));
        add(ConversationsListLoad{});
        return;
    }
    cancelFallbackTimer();
    log(QStringLiteral("[ConvListBloc] _ensureLoadAfterLogin: sync=") + conversationSyncStatusText(status)
        + QStringLiteral(", 启动 5s 兜底定时器"));
    m_fallbackTimer.start(kFallbackMs, [this] {
        if (state().inited)
            return;
        log(QStringLiteral("[ConvListBloc] 兜底定时器触发: syncState=")
            + conversationSyncStatusText(m_env.nim->conversationSyncStatus()));
        add(ConversationsListLoad{});
    });
}

std::shared_ptr<UnifiedConversation> ConversationListBloc::build(std::shared_ptr<const im::Conversation> c) const
{
    return UnifiedConversation::fromNIM(std::move(c), *m_env.biz);
}

std::shared_ptr<UnifiedConversation> ConversationListBloc::build(const im::Conversation &c) const
{
    return build(std::make_shared<const im::Conversation>(c));
}

int ConversationListBloc::findRow(const Editor &rows, const QString &conversationId) const
{
    const auto known = m_rowById.constFind(conversationId);
    if (known != m_rowById.constEnd()) {
        const int i = conversationRowIndex(rows, *known);
        if (i >= 0)
            return i;
    }
    const int i = indexOf(rows, conversationId);
    if (i >= 0)
        noteRow(rows.at(i));
    return i;
}

void ConversationListBloc::noteRow(const ConversationRowPtr &row) const
{
    if (row)
        m_rowById.insert(row->conversationId(), row);
}

void ConversationListBloc::noteRows(const ConversationRows &rows) const
{
    m_rowById.reserve(m_rowById.size() + qsizetype(rows.size()));
    for (const auto &row : rows)
        noteRow(row);
}

void ConversationListBloc::emitLoaded()
{
    const auto &s = state();
    const QSet<QString> tids = m_env.biz->activeTids();
    const Counters c = tids == s.activeTids ? s.counters() : ConversationListState::countUnread(s.conversations(), tids);
    emitState(ConversationListState(ConversationListKind::loaded, s.lastUpdate(), c, s.keyword, tids, s.scrollToTopSignal,
                                    s.inited));
}

void ConversationListBloc::emitLoaded(const Editor &edit, Counters counters)
{
    const auto &s = state();
    const QSet<QString> tids = m_env.biz->activeTids();
    ConversationListUpdate update = edit.update();
    if (tids != s.activeTids)
        counters = ConversationListState::countUnread(update.after.rows(), tids);
    emitState(ConversationListState(ConversationListKind::loaded, std::move(update), counters, s.keyword, tids,
                                    s.scrollToTopSignal, s.inited));
}

void ConversationListBloc::fail(const QString &message)
{
    emitState(state().as(ConversationListKind::error, message));
    m_failures.publish(message);
}

QCoro::Task<> ConversationListBloc::onLoad()
{
    NimService &nim = *m_env.nim;
    log(QStringLiteral("[ConvListBloc] _onLoadConversations, syncState=") + conversationSyncStatusText(nim.conversationSyncStatus()));
    // A new read replaces the slices of an earlier one (its rows so far stay until it answers).
    m_slices.reset();
    emitState(state().as(ConversationListKind::loading));
    if (nim.conversationSyncStatus() == ConversationSyncStatus::started) {
        emitState(state().as(ConversationListKind::syncing));
        co_return;
    }

    const auto alive = this->alive();
    const quint64 generation = m_generation;
    ++m_loadsRunning;
    NimConversationListResult result;
    std::exception_ptr error;
    try {
        result = co_await nim.getConversationListResult();
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive)
        co_return;
    --m_loadsRunning;
    const QList<ConversationListUpdatedEvent> during = m_changesDuringLoad;
    if (m_loadsRunning == 0)
        m_changesDuringLoad.clear();
    if (generation != m_generation)
        co_return;

    const auto &s = state();
    if (error) {
        m_retryLoad = true;
        emitState(ConversationListState(ConversationListKind::error, s.lastUpdate(), s.counters(), s.keyword,
                                        s.activeTids, s.scrollToTopSignal, true, conversationErrorText(error)));
        co_return;
    }
    utils::StallDetector::Section section("ConversationListBloc::onLoad rows");
    log(QStringLiteral("[ConvListBloc] getConversationList 返回 ") + QString::number(result.conversations.size())
        + QStringLiteral(" 条"));

    QStringList first;
    for (int i = 0; i < result.conversations.size() && i < kPreloadFirst; ++i)
        first << result.conversations.at(i).conversationId;
    if (!first.isEmpty())
        m_env.biz->preloadConversationSummary(first);

    // The first load comes in slices also over rows shown before it (the IM snapshot of the
    // last session, live changes): a complete list holds them all, as they are now.
    if (result.complete && during.isEmpty() && (s.rows().isEmpty() || !s.inited)) {
        m_retryLoad = false;
        startSlices(std::move(result.conversations), s.keyword, s.scrollToTopSignal);
        co_return;
    }

    // This read holds every row: slices of a read that answered while it ran would double them.
    m_slices.reset();
    ConversationRows rows;
    rows.reserve(std::size_t(result.conversations.size()));
    for (const auto &c : std::as_const(result.conversations)) {
        if (auto model = build(c))
            rows.push_back(std::move(model));
    }
    if (!result.complete) {
        // A list cut short by a failed page keeps the rows it did not bring.
        QSet<QString> got;
        for (const auto &r : rows)
            got.insert(r->conversationId());
        for (const auto &r : s.conversations()) {
            if (!got.contains(r->conversationId()))
                rows.push_back(r);
        }
    }
    sortUnifiedConversations(rows);
    // Changes reported while the list was read are newer than (or as new as) what it brought.
    Editor edit(utils::makeListRows(std::move(rows)));
    for (const auto &change : during)
        merge(edit, change, nullptr, {});
    ConversationListRows shared = edit.commit();
    // The same rows again keep the shown list (and its revision).
    if (sameRows(shared.rows(), s.conversations()))
        shared = s.rows();
    m_rowById.clear();
    noteRows(shared.rows());

    const QSet<QString> &tids = m_env.biz->activeTids();
    if (result.complete) {
        m_retryLoad = false;
        emitState(ConversationListState(ConversationListKind::loaded, shared, s.keyword, tids, s.scrollToTopSignal, true));
    } else {
        m_retryLoad = true;
        emitState(ConversationListState(ConversationListKind::error, shared, s.keyword, tids, s.scrollToTopSignal, true,
                                        result.error));
    }
}

void ConversationListBloc::startSlices(QList<im::Conversation> records, const QString &keyword,
                                       std::optional<int> scrollToTopSignal)
{
    // Room for every row's index entry now, while it is empty: growing it in a later slice
    // moves every entry so far in that one step.
    m_rowById.clear();
    m_rowById.reserve(records.size());
    m_slices.emplace(std::move(records));
    const quint64 token = ++m_sliceToken;
    ConversationRows first = m_slices->take(kFirstScreenRows, [this](const im::Conversation &c) { return build(c); });
    noteRows(first);
    if (m_slices->done())
        m_slices.reset();
    else
        scheduleSlice(token);
    emitState(ConversationListState(ConversationListKind::loaded, utils::makeListRows(std::move(first)), keyword,
                                    m_env.biz->activeTids(), scrollToTopSignal, true));
}

void ConversationListBloc::scheduleSlice(quint64 token)
{
    QTimer::singleShot(0, [this, guard = alive(), token] {
        if (guard && m_slices && m_sliceToken == token)
            appendSlice(kSliceRows);
    });
}

void ConversationListBloc::appendSlice(int count)
{
    if (!m_slices)
        return;
    utils::StallDetector::Section section("ConversationListBloc::appendSlice");
    const auto &s = state();
    Counters counters = s.counters();
    // A slice ends where the loop's turn has run its budget (a change's rows come whole).
    const bool bounded = count < std::numeric_limits<int>::max();
    ConversationRows more = m_slices->take(
        count, [this](const im::Conversation &c) { return build(c); },
        bounded ? std::function<bool()>([] { return utils::LoopTurn::spent(); }) : std::function<bool()>(),
        kMinSliceRows);
    noteRows(more);
    for (const auto &row : more)
        ConversationListState::addUnread(counters, *row, s.activeTids, 1);
    if (m_slices->done())
        m_slices.reset();
    else
        scheduleSlice(m_sliceToken);
    Editor rows(s.rows());
    rows.append(std::move(more));
    // The kind stays: a slice is not news of the sync or of a failed toggle.
    emitState(ConversationListState(s.kind, rows.update(), counters, s.keyword, s.activeTids, s.scrollToTopSignal,
                                    s.inited, s.message));
}

QCoro::Task<> ConversationListBloc::onSyncEnded(bool completed)
{
    m_syncing = false;
    const bool empty = state().rows().isEmpty();
    log((completed ? QStringLiteral("[ConvListBloc] _onSyncCompleted, _syncHadChanges=")
                   : QStringLiteral("[ConvListBloc] _onSyncFailed, _syncHadChanges="))
        + boolText(m_syncHadChanges) + QStringLiteral(", conversations.isEmpty=") + boolText(empty));
    // A list never fully loaded, or whose last load failed, is read again as well.
    if (!m_syncHadChanges && !empty && state().inited && !m_retryLoad) {
        emitLoaded();
        co_return;
    }
    if (completed)
        log(QStringLiteral("[ConvListBloc] _onSyncCompleted → 触发 ConversationsListLoad"));
    add(ConversationsListLoad{});
}

void ConversationListBloc::merge(Editor &rows, const ConversationListUpdatedEvent &event, Counters *counters,
                                 const QSet<QString> &tids) const
{
    const auto count = [&](const ConversationRowPtr &row, int sign) {
        if (counters)
            ConversationListState::addUnread(*counters, *row, tids, sign);
    };
    const auto put = [&](int i, std::shared_ptr<UnifiedConversation> model) {
        ConversationRowPtr next = std::move(model);
        noteRow(next);
        count(next, 1);
        if (i < 0) {
            rows.insert(conversationSortedPlace(rows, *next), {next});
            return;
        }
        count(rows.at(i), -1);
        rows.replace(i, next);
        placeConversationRow(rows, i);
    };
    switch (event.type) {
    case ConversationListUpdatedType::create:
        for (const auto &c : event.conversations) {
            auto model = build(c);
            if (!model)
                continue;
            put(findRow(rows, c.conversationId), std::move(model));
        }
        break;
    case ConversationListUpdatedType::remove: {
        QSet<QString> ids;
        for (const auto &c : event.conversations)
            ids.insert(c.conversationId);
        for (int i = rows.size() - 1; i >= 0; --i) {
            if (!ids.contains(rows.at(i)->conversationId()))
                continue;
            count(rows.at(i), -1);
            m_rowById.remove(rows.at(i)->conversationId());
            rows.remove(i);
        }
        break;
    }
    case ConversationListUpdatedType::update:
        for (const auto &c : event.conversations) {
            auto model = build(c);
            if (!model)
                continue;
            const int i = findRow(rows, c.conversationId);
            if (i >= 0) {
                const auto &old = rows.at(i);
                const qint64 oldTime = lastMessageTime(*old->conversation);
                const qint64 newTime = lastMessageTime(c);
                // A change of pin, mute, unread count or name keeps the row's place in time.
                if (newTime < 1 || newTime == oldTime)
                    model->sortTime = conversationListTime(*old);
            }
            put(i, std::move(model));
        }
        break;
    }
}

QCoro::Task<> ConversationListBloc::onListUpdated(const ConversationListUpdatedEvent &event)
{
    if (m_syncing) {
        log(QStringLiteral("[ConvListBloc] _onListUpdated 跳过(syncing), type=") + conversationListUpdatedTypeText(event.type)
            + QStringLiteral(", count=") + QString::number(event.conversations.size()));
        m_syncHadChanges = true;
        co_return;
    }
    utils::StallDetector::Section section("ConversationListBloc::onListUpdated");
    // A change finds every row of a first load in place.
    finishSlices();
    if (m_loadsRunning > 0)
        m_changesDuringLoad.append(event);
    // The changed rows' data is asked for before they are built: what the device keeps (a
    // team's info) is in them at once, so a changed row is built and painted once; the rest
    // comes in a batch later and refreshes them.
    if (event.type != ConversationListUpdatedType::remove) {
        QStringList touched;
        for (const auto &c : event.conversations)
            if (const auto item = m_env.biz->getConvCacheItem(c.conversationId); item && (item->isP2P() || item->isTeam()))
                touched << c.conversationId;
        if (!touched.isEmpty())
            m_env.biz->preloadConversationSummary(touched);
    }
    const auto &s = state();
    Editor rows(s.rows());
    Counters counters = s.counters();
    merge(rows, event, &counters, s.activeTids);
    emitLoaded(rows, counters);
}

bool ConversationListBloc::rowBehind(const QString &targetId, bool p2p) const
{
    const QString own = m_env.ownAccountId();
    if (targetId.isEmpty() || own.isEmpty() || state().rows().isEmpty())
        return false;
    const Editor rows(state().rows());
    for (const QChar type : p2p ? QStringView(u"1") : QStringView(u"23")) {
        const auto known = m_rowById.constFind(own + QLatin1Char('|') + type + QLatin1Char('|') + targetId);
        if (known == m_rowById.constEnd() || conversationRowIndex(rows, *known) < 0)
            continue;
        const auto rebuilt = build((*known)->conversation);
        if (rebuilt && *rebuilt != **known)
            return true;
    }
    return false;
}

void ConversationListBloc::refreshConversationsByTarget(const QString &id, bool p2p)
{
    if (id.isEmpty() || state().rows().isEmpty())
        return;
    // By key: a changed user or group is looked up under the ids its rows can have, not by a
    // walk over every row.
    const QString own = m_env.ownAccountId();
    if (own.isEmpty())
        return;
    const Editor rows(state().rows());
    QStringList found;
    for (const QChar type : p2p ? QStringView(u"1") : QStringView(u"23")) {
        const QString conversationId = own + QLatin1Char('|') + type + QLatin1Char('|') + id;
        const auto known = m_rowById.constFind(conversationId);
        if (known == m_rowById.constEnd() || conversationRowIndex(rows, *known) < 0)
            continue;
        if ((*known)->targetId == id && (*known)->isP2P() == p2p)
            found << conversationId;
    }
    // A user also names the team rows whose mention line they sent.
    if (p2p)
        for (const QString &conversationId : m_env.biz->conversationsMentionedBy(id))
            if (!found.contains(conversationId))
                found << conversationId;
    for (const QString &conversationId : std::as_const(found))
        add(ItemRefreshed{conversationId});
}

QCoro::Task<> ConversationListBloc::onItemRefreshed(const QString &conversationId)
{
    const auto &s = state();
    if (s.rows().isEmpty())
        co_return;
    const int i = findRow(Editor(s.rows()), conversationId);
    if (i < 0)
        co_return;
    const ConversationRowPtr row = s.rows().at(i);
    auto rebuilt = build(row->conversation);
    if (!rebuilt || *rebuilt == *row)
        co_return;
    const QString name = row->conversation->name.value_or(QString());
    Editor rows(s.rows());
    Counters counters = s.counters();
    ConversationListState::addUnread(counters, *row, s.activeTids, -1);
    ConversationListState::addUnread(counters, *rebuilt, s.activeTids, 1);
    noteRow(rebuilt);
    rows.replace(i, std::move(rebuilt));
    placeConversationRow(rows, i);
    log(QStringLiteral("_onItemRefreshed; ") + name);
    emitLoaded(rows, counters);
}

QCoro::Task<> ConversationListBloc::onLoadActiveTids()
{
    const auto alive = this->alive();
    const quint64 generation = m_generation;
    try {
        co_await m_env.biz->loadActiveTids(false);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[ConvListBloc] loadActiveTids failed:" << e.what();
    }
    if (!alive || generation != m_generation)
        co_return;
    if (state().kind != ConversationListKind::initial)
        emitLoaded();
}

QCoro::Task<> ConversationListBloc::onToggle(QCoro::Task<QString> toggle)
{
    const auto alive = this->alive();
    const QString failure = co_await std::move(toggle);
    if (alive && !failure.isEmpty())
        fail(failure);
}
