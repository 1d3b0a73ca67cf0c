#include "presentation/conversations/bloc/conversation_list_bloc.h"

#include "api/nim/nim_service.h"
#include "service/biz/biz_data_provider.h"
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

bool before(const ConversationRowPtr &a, const ConversationRowPtr &b)
{
    return conversationGoesBefore(*a, *b);
}

template <class List>
int indexOf(const List &rows, const QString &conversationId)
{
    return rows.indexOf([&](const UnifiedConversation &r) { return r.conversationId() == conversationId; });
}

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

// Where a new row goes in ordered rows: before the first row it goes before.
int sortedPlace(const utils::ListEditor<UnifiedConversation> &e, const ConversationRowPtr &row)
{
    return firstWhere(0, e.size(), [&](int mid) { return before(row, e.at(mid)); });
}

// Moves row i to where the order puts it when every other row is in order (binary search).
void place(utils::ListEditor<UnifiedConversation> &e, int i)
{
    const ConversationRowPtr row = e.at(i);
    if (i > 0 && before(row, e.at(i - 1)))
        e.move(i, firstWhere(0, i, [&](int mid) { return before(row, e.at(mid)); }));
    else if (i + 1 < e.size() && before(e.at(i + 1), row))
        e.move(i, firstWhere(i + 1, e.size(), [&](int mid) { return !before(e.at(mid), row); }) - 1);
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

QString errorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Exception: unknown error");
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
    on<ConversationListToggleP2PMute>([this](const ConversationListToggleP2PMute &e) { return onToggleP2PMute(e.accountId, e.mute); });
    on<ConversationListToggleTeamMute>([this](const ConversationListToggleTeamMute &e) { return onToggleTeamMute(e.teamId, e.mute); });
    on<ConversationListToggleStickTop>([this](const ConversationListToggleStickTop &e) {
        return onToggleStickTop(e.conversationId, e.stickTop);
    });
    on<ConversationListToggleScrolling>([this](const ConversationListToggleScrolling &e) {
        return onToggleScrolling(e.teamId, e.scrolling);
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
    m_groupChangedSub = biz.onGroupUpdated().buffer(kRefreshWindowMs).listen(refreshWindow(false));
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
                                        s.activeTids, s.scrollToTopSignal, true, errorText(error)));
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

    if (result.complete && during.isEmpty() && s.conversations().empty()) {
        m_retryLoad = false;
        startSlices(std::move(result.conversations), s.keyword, s.scrollToTopSignal);
        co_return;
    }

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
        merge(edit, change, nullptr, nullptr, {});
    ConversationListRows shared = edit.commit();
    // The same rows again keep the shown list (and its revision).
    if (sameRows(shared.rows(), s.conversations()))
        shared = s.rows();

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
    // The order sortUnifiedConversations gives fresh rows, taken from the records so that a
    // row is built only when its slice comes.
    std::vector<int> order(std::size_t(records.size()));
    std::vector<std::pair<bool, qint64>> keys(order.size());
    for (int i = 0; i < records.size(); ++i) {
        const im::Conversation &c = records.at(i);
        order[std::size_t(i)] = i;
        keys[std::size_t(i)] = {c.stickTop, c.lastMessage ? c.lastMessage->createTime : c.createTime};
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto &ka = keys[std::size_t(a)];
        const auto &kb = keys[std::size_t(b)];
        return ka.first != kb.first ? ka.first : ka.second > kb.second;
    });
    m_slices = Slices{++m_sliceToken, std::move(records), std::move(order), 0};

    ConversationRows first;
    auto &sl = *m_slices;
    while (sl.next < sl.order.size() && int(first.size()) < kFirstScreenRows) {
        if (auto row = build(sl.records.at(sl.order[sl.next++])))
            first.push_back(std::move(row));
    }
    if (sl.next >= sl.order.size())
        m_slices.reset();
    else
        scheduleSlice();
    emitState(ConversationListState(ConversationListKind::loaded, utils::makeListRows(std::move(first)), keyword,
                                    m_env.biz->activeTids(), scrollToTopSignal, true));
}

void ConversationListBloc::scheduleSlice()
{
    QTimer::singleShot(0, [this, guard = alive(), token = m_slices->token] {
        if (guard && m_slices && m_slices->token == token)
            appendSlice(kSliceRows);
    });
}

void ConversationListBloc::appendSlice(int count)
{
    if (!m_slices)
        return;
    utils::StallDetector::Section section("ConversationListBloc::appendSlice");
    auto &sl = *m_slices;
    const auto &s = state();
    ConversationRows more;
    more.reserve(std::min(sl.order.size() - sl.next, std::size_t(count)));
    Counters counters = s.counters();
    while (sl.next < sl.order.size() && int(more.size()) < count) {
        if (auto row = build(sl.records.at(sl.order[sl.next++]))) {
            ConversationListState::addUnread(counters, *row, s.activeTids, 1);
            more.push_back(std::move(row));
        }
    }
    const bool done = sl.next >= sl.order.size();
    if (done)
        m_slices.reset();
    else
        scheduleSlice();
    Editor rows(s.rows());
    rows.append(std::move(more));
    // The kind stays: a slice is not news of the sync or of a failed toggle.
    emitState(ConversationListState(s.kind, rows.update(), counters, s.keyword, s.activeTids, s.scrollToTopSignal,
                                    s.inited, s.message));
}

QCoro::Task<> ConversationListBloc::onSyncEnded(bool completed)
{
    m_syncing = false;
    const bool empty = state().conversations().empty();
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

void ConversationListBloc::merge(Editor &rows, const ConversationListUpdatedEvent &event, QStringList *touched,
                                 Counters *counters, const QSet<QString> &tids) const
{
    const auto count = [&](const ConversationRowPtr &row, int sign) {
        if (counters)
            ConversationListState::addUnread(*counters, *row, tids, sign);
    };
    const auto put = [&](int i, std::shared_ptr<UnifiedConversation> model) {
        ConversationRowPtr next = std::move(model);
        count(next, 1);
        if (i < 0) {
            rows.insert(sortedPlace(rows, next), {next});
            return;
        }
        count(rows.at(i), -1);
        rows.replace(i, next);
        place(rows, i);
    };
    switch (event.type) {
    case ConversationListUpdatedType::create:
        for (const auto &c : event.conversations) {
            auto model = build(c);
            if (!model)
                continue;
            put(indexOf(rows, c.conversationId), std::move(model));
            if (touched)
                *touched << c.conversationId;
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
            rows.remove(i);
        }
        break;
    }
    case ConversationListUpdatedType::update:
        for (const auto &c : event.conversations) {
            auto model = build(c);
            if (!model)
                continue;
            const int i = indexOf(rows, c.conversationId);
            if (i >= 0) {
                const auto &old = rows.at(i);
                const qint64 oldTime = lastMessageTime(*old->conversation);
                const qint64 newTime = lastMessageTime(c);
                // A change of pin, mute, unread count or name keeps the row's place in time.
                if (newTime < 1 || newTime == oldTime)
                    model->sortTime = conversationListTime(*old);
            }
            put(i, std::move(model));
            if (touched)
                *touched << c.conversationId;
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
    const auto &s = state();
    Editor rows(s.rows());
    Counters counters = s.counters();
    QStringList touched;
    merge(rows, event, &touched, &counters, s.activeTids);
    if (!touched.isEmpty())
        m_env.biz->preloadConversationSummary(touched);
    emitLoaded(rows, counters);
}

void ConversationListBloc::refreshConversationsByTarget(const QString &id, bool p2p)
{
    if (id.isEmpty() || state().conversations().empty())
        return;
    // Copied: each add may change the state.
    const ConversationListRows rows = state().rows();
    for (const auto &row : rows) {
        if (row->targetId == id && row->isP2P() == p2p)
            add(ItemRefreshed{row->conversationId()});
    }
}

QCoro::Task<> ConversationListBloc::onItemRefreshed(const QString &conversationId)
{
    const auto &s = state();
    if (s.conversations().empty())
        co_return;
    const int i = indexOf(s.rows(), conversationId);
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
    rows.replace(i, std::move(rebuilt));
    place(rows, i);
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

QCoro::Task<> ConversationListBloc::onToggleP2PMute(QString accountId, bool mute)
{
    const auto alive = this->alive();
    try {
        const auto mode = mute ? im::P2PMessageMuteMode::On : im::P2PMessageMuteMode::Off;
        const auto result = co_await m_env.nim->setP2PMessageMuteMode(accountId, mode);
        if (!alive)
            co_return;
        if (!im::isSuccessCode(result.code))
            fail(QStringLiteral("设置免打扰失败"));
    } catch (...) {
        const QString text = errorText(std::current_exception());
        log(QStringLiteral("[ConversationListBloc] mute error: ") + text);
        if (alive)
            fail(QStringLiteral("设置免打扰失败: ") + text);
    }
}

QCoro::Task<> ConversationListBloc::onToggleTeamMute(QString teamId, bool mute)
{
    const auto alive = this->alive();
    try {
        const auto mode = mute ? im::TeamMessageMuteMode::On : im::TeamMessageMuteMode::Off;
        const auto result = co_await m_env.nim->setTeamMessageMuteMode(teamId, mode);
        if (!alive)
            co_return;
        if (!im::isSuccessCode(result.code))
            fail(QStringLiteral("设置群免打扰失败"));
    } catch (...) {
        const QString text = errorText(std::current_exception());
        log(QStringLiteral("[ConversationListBloc] mute error: ") + text);
        if (alive)
            fail(QStringLiteral("设置群免打扰失败: ") + text);
    }
}

QCoro::Task<> ConversationListBloc::onToggleStickTop(QString conversationId, bool stickTop)
{
    const auto alive = this->alive();
    QString failure;
    try {
        const auto result = co_await m_env.nim->stickTopConversation(conversationId, stickTop);
        if (!im::isSuccessCode(result.code))
            failure = QStringLiteral("Exception: 置顶操作失败: ") + QString::number(result.code);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure.isEmpty())
        co_return;
    log(QStringLiteral("[ConversationListBloc] stickTop error: ") + failure);
    if (alive)
        fail(QStringLiteral("设置置顶失败: ") + failure);
}

QCoro::Task<> ConversationListBloc::onToggleScrolling(QString teamId, bool scrolling)
{
    const auto alive = this->alive();
    BizDataProvider *biz = m_env.biz;
    biz->updateGroupField(teamId, std::nullopt, std::nullopt, scrolling);
    QString failure;
    try {
        co_await m_env.updateGroupFlag(teamId, QStringLiteral("scrolling"), scrolling);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure.isEmpty())
        co_return;
    biz->updateGroupField(teamId, std::nullopt, std::nullopt, !scrolling);
    log(QStringLiteral("[ConversationListBloc] scrolling error: ") + failure);
    if (alive)
        fail(QStringLiteral("展示公告失败: ") + failure);
}
