/*
 * Keeps the message rows of the two chat tabs in step with the IM service and carries out the
 * user's sends, revokes, deletes and clears. User actions and service reports both arrive as
 * events; a handler builds a changed copy of the state and hands it to publish(), which emits it
 * and then lets each tab's message index catch up. Pages and reports are merged oldest first, so
 * row 0 is where paging continues. A handler that awaits the service must check that the bloc
 * still lives and read the state again before changing it, since other events may have run
 * meanwhile.
 */
#include "presentation/chat/history/history_bloc.h"

#include "api/group_api.h"
#include "api/nim/nim_service.h"
#include "presentation/chat/history/message/message_format.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "utils/shown_text.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr char kLog[] = "[HistoryBloc] ";
// Both tabs can show the same conversation, so merges and removals go through each of them. The
// order counts in onIncoming, which stops at the first tab concerned.
constexpr ChatType kTabs[] = {ChatType::all, ChatType::ongoing};

// The page's messages stay in the list they came in, which the rows share: one allocation
// per page instead of one per message (a first page of thousands costs its mallocs).
std::vector<MessagePtr> sortedPage(QList<im::Message> &&page)
{
    // Each row pointer shares ownership of the whole list, so one surviving row keeps its page
    // alive. The list is const because the rows point into it: a change to it could move the
    // messages.
    const auto block = std::make_shared<const QList<im::Message>>(std::move(page));
    std::vector<MessagePtr> v;
    v.reserve(std::size_t(block->size()));
    for (const im::Message &m : *block)
        v.push_back(MessagePtr(block, &m));
    const auto older = [](const MessagePtr &a, const MessagePtr &b) { return a->createTime < b->createTime; };
    // Pages come newest first: strictly descending, turning them round is their stable sort.
    const bool descending = std::adjacent_find(v.begin(), v.end(), [](const MessagePtr &a, const MessagePtr &b) {
                                return a->createTime <= b->createTime;
                            }) == v.end();
    // Times 30, 20, 10 have no neighbours that rise or tie, so reversing gives 10, 20, 30. With
    // 30, 20, 20, 10 the tie fails the test, and the stable sort keeps the two equal messages in
    // the order they came, which reversing would swap. An empty page counts as descending and
    // stays empty.
    if (descending)
        std::reverse(v.begin(), v.end());
    else
        std::stable_sort(v.begin(), v.end(), older);
    return v;
}

// Decides whether a report changes a loaded row at all; merged() keeps the old row when this
// returns true. The parsed file and team notification are compared by presence only, their content
// through the raw attachment. A field that rows newly depend on has to be added here, or its
// updates will not reach them.
bool sameMessage(const im::Message &a, const im::Message &b)
{
    return a.messageClientId == b.messageClientId && a.messageServerId == b.messageServerId && a.senderId == b.senderId &&
           a.conversationId == b.conversationId && a.createTime == b.createTime && a.isSelf == b.isSelf &&
           a.sendingState == b.sendingState && a.messageType == b.messageType && a.text == b.text &&
           a.attachment.raw == b.attachment.raw && a.serverExtension == b.serverExtension &&
           a.localExtension == b.localExtension && a.attachment.file.has_value() == b.attachment.file.has_value() &&
           a.attachment.teamNotification.has_value() == b.attachment.teamNotification.has_value();
}

// A tab without a conversation has an empty id; the first test keeps it from matching a report
// whose id is empty too.
bool showsConversation(const TabHistory &t, const QString &conversationId)
{
    return !t.conversationId.isEmpty() && t.conversationId == conversationId;
}

// The tab after its whole history was cleared.
TabHistory emptied(const TabHistory &tab)
{
    // Nothing is left to page to, so hasMore becomes false. The conversation id stays, and new
    // messages still land in the tab.
    utils::ListEditor<im::Message> rows(tab.messages);
    rows.reset({});
    return tab.edited(rows).copyWith({.hasMore = false, .anchorIndex = 0});
}

} // namespace

HistoryBloc::HistoryBloc()
    : HistoryBloc(NimService::instance(), BizDataProvider::instance(),
                  HistoryPorts{[] { return AuthService::instance().currentUser(); },
                               [](QString key, QString id) { return GroupApi::deleteMessageForAll(key, id); }})
{
}

// Both constructors end here; the ports let a caller supply the current user and the
// delete-for-all call without the global services.
HistoryBloc::HistoryBloc(NimService &nim, BizDataProvider &biz, HistoryPorts ports)
    : Bloc(HistoryState{}, QStringLiteral("HistoryBloc")), m_nim(nim), m_biz(biz), m_ports(std::move(ports))
{
    // Handlers are registered before the streams are listened to, so an event added by the first
    // report already has its handler.
    registerHandlers();
    subscribe();
}

HistoryBloc::~HistoryBloc() = default;

// The timer and the stream callbacks capture this, so both are stopped before the bloc goes away.
void HistoryBloc::onClose()
{
    m_senderPreloadTimer.stop();
    m_subscriptions.clear();
}

// Handlers that await take their event by value, because a reference could dangle once the
// coroutine suspends. Those wrapped here with a bare co_return never suspend, so nothing comes
// between their reading the state and publishing it.
void HistoryBloc::registerHandlers()
{
    on<HistorySelectEvent>([this](const HistorySelectEvent &e) { return onSelect(e); });
    on<LoadHistory>([this](const LoadHistory &e) { return onLoadHistory(e); });
    on<HistoryLoadMore>([this](const HistoryLoadMore &e) { return onLoadMore(e); });
    on<HistorySendMessage>([this](const HistorySendMessage &e) { return onSend(e); });
    on<HistorySendQuoteMessage>([this](const HistorySendQuoteMessage &e) { return onSendQuote(e); });
    on<HistorySetQuote>([this](const HistorySetQuote &e) -> QCoro::Task<> {
        publish(state().withQuote(e.message));
        co_return;
    });
    on<HistoryIncomingMessage>([this](const HistoryIncomingMessage &e) -> QCoro::Task<> {
        onIncoming(e.messages);
        co_return;
    });
    on<HistoryUpdateMessage>([this](const HistoryUpdateMessage &e) -> QCoro::Task<> {
        onUpdate(e.messages);
        co_return;
    });
    on<HistoryDeleteMessage>([this](const HistoryDeleteMessage &e) { return onDelete(e); });
    on<HistoryMessageDeleted>([this](const HistoryMessageDeleted &e) -> QCoro::Task<> {
        onMessageDeleted(e.notifications);
        co_return;
    });
    on<HistoryDeleteMessageForAll>([this](const HistoryDeleteMessageForAll &e) { return onDeleteForAll(e); });
    on<HistoryForAllDeleted>([this](const HistoryForAllDeleted &e) -> QCoro::Task<> {
        onForAllDeleted(e.notifications);
        co_return;
    });
    // Resets only the state held in memory, tabs and quote alike; the service is asked for
    // nothing, unlike with HistoryClearConversation.
    on<HistoryClear>([this](const HistoryClear &) -> QCoro::Task<> {
        publish(HistoryState{});
        co_return;
    });
    on<HistoryClearConversation>([this](const HistoryClearConversation &e) { return onClearConversation(e); });
    on<HistoryRevokeMessage>([this](const HistoryRevokeMessage &e) { return onRevoke(e); });
    on<ConversationsRemoved>([this](const ConversationsRemoved &e) -> QCoro::Task<> {
        onConversationsRemoved(e.conversationIds);
        co_return;
    });
    on<HistoryMessageRevoked>([this](const HistoryMessageRevoked &e) -> QCoro::Task<> {
        onMessageRevoked(e.notifications);
        co_return;
    });
}

// The callbacks only turn reports into events, so state changes stay in the handlers.
void HistoryBloc::subscribe()
{
    m_subscriptions += m_nim.messageAdd().listen([this](const QList<im::Message> &l) { add(HistoryIncomingMessage{l}); });
    m_subscriptions += m_nim.messageUpdate().listen([this](const QList<im::Message> &l) { add(HistoryUpdateMessage{l}); });
    m_subscriptions += m_nim.messageDelete().listen(
        [this](const QList<im::DeletedNotification> &l) { add(HistoryMessageDeleted{l}); });
    m_subscriptions += m_nim.messageRevokeStream().listen(
        [this](const QList<im::RevokeNotification> &l) { add(HistoryMessageRevoked{l}); });
    // Despite its name, this event carries notices of whole histories being cleared, not of single
    // messages deleted for everyone.
    m_subscriptions += m_nim.messageClearHistory().listen(
        [this](const QList<im::ClearHistoryNotification> &l) { add(HistoryForAllDeleted{l}); });
    m_subscriptions += m_nim.conversationUpdatesStream().listen([this](const ConversationListUpdatedEvent &e) {
        // Other kinds of conversation update do not touch the rows.
        if (e.type != ConversationListUpdatedType::remove)
            return;
        ConversationsRemoved removed;
        for (const im::Conversation &c : e.conversations)
            removed.conversationIds.insert(c.conversationId);
        add(removed);
    });
}

QString HistoryBloc::ownAccountId() const
{
    // An empty result means nobody is signed in or no port was given; the sender preload then
    // treats no sender as the user's own.
    const auto u = m_ports.currentUser ? m_ports.currentUser() : std::nullopt;
    return u ? u->accid : QString();
}

im::MessageListOption HistoryBloc::pageOption(const QString &conversationId) const
{
    im::MessageListOption o;
    o.conversationId = conversationId;
    // The clock is read for each request, so the time span moves along with the present.
    o.beginTime = utils::Clock::instance().nowMs() - kHistorySpanMs;
    // The loaders compare the page length with this same kPageSize: a shorter page means the end
    // of the history. Limit and comparison must change together.
    o.limit = kPageSize;
    o.direction = im::QueryDirection::Desc;
    o.onlyQueryLocal = false;
    return o;
}

// ---- paging

QCoro::Task<> HistoryBloc::onSelect(HistorySelectEvent e)
{
    const TabHistory tab = state().tabFor(e.chatType);
    // Choosing the conversation that is already shown keeps its rows and starts no load.
    const bool changed = tab.conversationId != e.conversationId;
    m_activeConversationId = e.conversationId;
    qDebug().noquote() << kLog + QStringLiteral("Active conversation changed to: ") + e.conversationId;
    TabHistory next = tab.copyWith({.conversationId = e.conversationId});
    if (changed) {
        // A page load of the previous conversation is dropped when it ends, so it must not
        // leave this tab marked as paging, nor carry its end of history over.
        next = next.copyWith({.messages = MessageRows(), .loadingMore = false, .hasMore = true, .anchorIndex = 0});
    }
    // Published before LoadHistory is added, because that handler takes the conversation id from
    // the state.
    publish(state().withTab(e.chatType, next));
    if (changed) {
        // Sender ids gathered for the previous conversation are of no use to the new one.
        m_preloadConversationId.reset();
        m_pendingSenderIds.clear();
        m_requestedSenderIds.clear();
        add(LoadHistory{e.chatType});
    }
    co_return;
}

QCoro::Task<> HistoryBloc::onLoadHistory(LoadHistory e)
{
    const QString conversationId = state().tabFor(e.chatType).conversationId;
    if (conversationId.isEmpty())
        co_return;
    publish(state().withTab(e.chatType, state().tabFor(e.chatType).copyWith({.loading = true})));
    // Taken before the await: afterwards the bloc may be gone, and this token can be tested
    // without touching any member.
    auto alive = this->alive();
    const im::MessageListOption option = pageOption(conversationId);
    auto result = co_await m_nim.getMessageList(option);
    if (!alive)
        co_return;
    // Read anew, because reports may have changed the rows during the await. If the tab has moved
    // to another conversation, the result is dropped and the loading flag is left to that
    // conversation's own load.
    const TabHistory tab = state().tabFor(e.chatType);
    if (tab.conversationId != conversationId)
        co_return;
    // A failed load only ends the loading mark; rows already reported stay.
    if (!result.isSuccess() || !result.data) {
        publish(state().withTab(e.chatType, tab.copyWith({.loading = false})));
        co_return;
    }
    std::vector<MessagePtr> page = sortedPage(std::move(*result.data));
    // Counted before held rows are added below, because hasMore must reflect what the service
    // returned and not the merged size.
    const int pageLength = int(page.size());
    // Messages reported while the page was on its way (an echo of a send, a new message)
    // are kept, in their newest form and in time order. One older than a full page is left to
    // paging: kept, it would make the next page start below a gap.
    if (!tab.messages.isEmpty()) {
        QHash<QString, int> pageIndex;
        for (int i = 0; i < pageLength; ++i)
            pageIndex.insert(page[std::size_t(i)]->messageClientId, i);
        const bool full = pageLength >= kPageSize;
        const qint64 oldest = pageLength > 0 ? page.front()->createTime : 0;
        // Suppose a full page whose oldest message has time 100. A held row the page also contains
        // takes the page copy's place, a held row of time 150 is added, and one of time 90 is
        // dropped. Had the page been short, the row of time 90 would stay too, as no further page
        // would bring it.
        for (const auto &m : tab.messages) {
            auto it = pageIndex.constFind(m->messageClientId);
            if (it != pageIndex.constEnd())
                page[std::size_t(*it)] = m;
            else if (!full || m->createTime >= oldest)
                page.push_back(m);
        }
        // Added rows sit at the end until this sort. Being stable, it puts them after page
        // messages of the same time.
        std::stable_sort(page.begin(), page.end(),
                         [](const MessagePtr &a, const MessagePtr &b) { return a->createTime < b->createTime; });
    }
    utils::ListEditor<im::Message> rows(tab.messages);
    rows.reset(page);
    publish(state().withTab(
        e.chatType, tab.edited(rows).copyWith({.loading = false, .hasMore = pageLength >= kPageSize, .anchorIndex = 0})));
    scheduleSenderPreload(conversationId, page);
}

QCoro::Task<> HistoryBloc::onLoadMore(HistoryLoadMore e)
{
    const TabHistory tab = state().tabFor(e.chatType);
    // The loadingMore test stops a second request from the same anchor while one is running, and
    // an empty tab has no row to anchor on.
    if (tab.conversationId.isEmpty() || tab.loadingMore || !tab.hasMore || tab.messages.isEmpty())
        co_return;
    const QString conversationId = tab.conversationId;
    publish(state().withTab(e.chatType, tab.copyWith({.loadingMore = true})));
    im::MessageListOption option = pageOption(conversationId);
    // Row 0 is the oldest one loaded, so the page continues below it.
    option.anchorMessage = *tab.messages.at(0);
    auto alive = this->alive();
    auto result = co_await m_nim.getMessageList(option);
    if (!alive)
        co_return;
    // Everything below builds on the rows as they are now; using the copy from before the await
    // would undo whatever was reported or removed meanwhile.
    const TabHistory now = state().tabFor(e.chatType);
    if (now.conversationId != conversationId)
        co_return;
    if (!result.isSuccess() || !result.data) {
        publish(state().withTab(e.chatType, now.copyWith({.loadingMore = false})));
        co_return;
    }
    const std::vector<MessagePtr> page = sortedPage(std::move(*result.data));
    // A message of the page that is loaded already is as old as the page's newest: only the
    // loaded rows up to that time are looked at (the rows are in time order), not every row
    // of a long history for each page.
    QSet<QString> pageIds;
    for (const auto &m : page)
        pageIds.insert(m->messageClientId);
    const qint64 newest = page.empty() ? 0 : page.back()->createTime;
    QSet<QString> present;
    // With a page ending at time 40 and rows at 40, 41 and 42, only the first row is checked and
    // the loop stops at 41. After an empty page newest is 0, so it stops at the first row with a
    // positive time.
    for (int i = 0; i < now.messages.size() && now.messages.at(i)->createTime <= newest; ++i)
        if (pageIds.contains(now.messages.at(i)->messageClientId))
            present.insert(now.messages.at(i)->messageClientId);
    std::vector<MessagePtr> older;
    for (const auto &m : page)
        if (!present.contains(m->messageClientId))
            older.push_back(m);
    // Counted before the vector is moved into the editor.
    const int added = int(older.size());
    utils::ListEditor<im::Message> rows(now.messages);
    rows.prepend(std::move(older));
    // hasMore goes by the full page, since messages dropped as duplicates do not mean the history
    // has ended. The anchor moves by the rows really put in front: from 0, 50 added rows make it
    // 50, still the same message.
    publish(state().withTab(e.chatType, now.edited(rows).copyWith({.loadingMore = false,
                                                                     .hasMore = int(page.size()) >= kPageSize,
                                                                     .anchorIndex = now.anchorIndex + added})));
    scheduleSenderPreload(conversationId, page);
}

// ---- merging what the IM service reports

MessageIndex &HistoryBloc::indexFor(ChatType t, const TabHistory &tab) const
{
    // There are two slots, and every type other than all uses the second, so a further tab would
    // need a slot of its own.
    MessageIndex &index = m_index[t == ChatType::all ? 0 : 1];
    index.follow(tab);
    return index;
}

void HistoryBloc::publish(const HistoryState &s)
{
    // The index follows state(), so the new state must be emitted first. Changes go through here
    // rather than straight to emitState, which would leave the indexes behind.
    emitState(s);
    for (ChatType t : kTabs)
        indexFor(t, state().tabFor(t));
}

// Works out the state with the reported messages merged in, without publishing it. A known message
// is replaced in place; an unknown one is inserted only with addNew, which onIncoming sets and
// onUpdate does not.
HistoryState HistoryBloc::merged(const QList<im::Message> &messages, bool addNew) const
{
    HistoryState s = state();
    for (ChatType t : kTabs) {
        const TabHistory &tab = s.tabFor(t);
        if (tab.conversationId.isEmpty())
            continue;
        utils::ListEditor<im::Message> rows(tab.messages);
        MessageIndex &index = indexFor(t, tab);
        for (const auto &m : messages) {
            if (m.conversationId != tab.conversationId)
                continue;
            // Looked up in the edited rows, not in the tab's, because earlier messages of this
            // batch may have shifted positions.
            const int at = index.find(rows, m.messageClientId);
            if (at >= 0) {
                // An identical report leaves the row object as it is.
                if (!sameMessage(*rows.at(at), m)) {
                    rows.replace(at, std::make_shared<const im::Message>(m));
                    index.note(m);
                }
            } else if (!addNew) {
                // An update for a message that is not loaded is ignored; paging fetches it when
                // its turn comes.
                continue;
            } else if (m.createTime <= 0) {
                // Without a valid time there is no place to search for, so the message goes to the
                // end.
                rows.append({std::make_shared<const im::Message>(m)});
                index.note(m);
            } else if (rows.size() == 0 || !tab.hasMore || m.createTime >= rows.at(0)->createTime) {
                // In time order: an offline batch can hold messages older than the newest row.
                int lo = 0, hi = rows.size();
                // Finds the first row later than the message, so equal times keep their order of
                // arrival. For rows 10, 20, 20, 30 and a message of time 20, mid is 2 and lo
                // becomes 3; then mid is 3 and hi becomes 3, which places it behind both 20s.
                while (lo < hi) {
                    const int mid = (lo + hi) / 2;
                    if (m.createTime < rows.at(mid)->createTime)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                rows.insert(lo, {std::make_shared<const im::Message>(m)});
                index.note(m);
            }
            // Older than the loaded rows while more history exists: paging brings it in place.
        }
        s = s.withTab(t, tab.edited(rows));
    }
    return s;
}

void HistoryBloc::onIncoming(const QList<im::Message> &messages)
{
    publish(merged(messages, true));
    for (ChatType t : kTabs) {
        const QString conv = state().tabFor(t).conversationId;
        if (conv.isEmpty())
            continue;
        std::vector<MessagePtr> mine;
        for (const auto &m : messages)
            if (m.conversationId == conv)
                mine.push_back(std::make_shared<const im::Message>(m));
        if (!mine.empty()) {
            scheduleSenderPreload(conv, mine);
            // The preload serves one conversation at a time; a second call for another tab's
            // conversation would throw away the ids just gathered.
            break;
        }
    }
}

void HistoryBloc::onUpdate(const QList<im::Message> &messages)
{
    publish(merged(messages, false));
}

// Edits the caller's copy and publishes nothing, so a batch can be removed with one emission.
// Returns whether any tab held the message.
bool HistoryBloc::removeFromTabs(HistoryState &s, const QString &conversationId, const QString &clientId) const
{
    bool any = false;
    for (ChatType t : kTabs) {
        const TabHistory &tab = s.tabFor(t);
        if (!showsConversation(tab, conversationId))
            continue;
        const int at = indexFor(t, tab).find(tab.messages, clientId);
        if (at < 0)
            continue;
        utils::ListEditor<im::Message> rows(tab.messages);
        rows.remove(at);
        // A removed message that came from an older page leaves the anchor one lower.
        const int anchor = at < tab.anchorIndex ? tab.anchorIndex - 1 : tab.anchorIndex;
        // With the anchor at 50, removing row 10 makes it 49, while removing row 50 or a later one
        // leaves it at 50.
        s = s.withTab(t, tab.edited(rows).copyWith({.anchorIndex = anchor}));
        any = true;
    }
    return any;
}

void HistoryBloc::clearMentionFor(const QString &conversationId, const QString &clientId)
{
    // The reminder is dropped only if it points at this very message; one for another message of
    // the conversation stays.
    const auto mention = m_biz.getMention(conversationId);
    if (mention && mention->messageClientId == clientId)
        m_biz.clearMentionReminderByConversationId(conversationId);
}

void HistoryBloc::onMessageDeleted(const QList<im::DeletedNotification> &notifications)
{
    // All deletions of the batch go into one copy, which is published once at the end.
    HistoryState s = state();
    for (const auto &n : notifications) {
        const auto &ref = n.messageRefer;
        if (ref.conversationId.isEmpty() || ref.messageClientId.isEmpty())
            continue;
        clearMentionFor(ref.conversationId, ref.messageClientId);
        removeFromTabs(s, ref.conversationId, ref.messageClientId);
    }
    publish(s);
}

void HistoryBloc::onMessageRevoked(const QList<im::RevokeNotification> &notifications)
{
    for (const auto &n : notifications) {
        const auto &ref = n.messageRefer;
        if (ref.conversationId.isEmpty() || ref.messageClientId.isEmpty())
            continue;
        // A revoke made in this client has already removed its row and added its tip in onRevoke.
        // Its notice is swallowed here and the id used up; otherwise a second tip would appear.
        if (m_revokedMessageIds.remove(ref.messageClientId))
            continue;
        clearMentionFor(ref.conversationId, ref.messageClientId);
        HistoryState s = state();
        if (removeFromTabs(s, ref.conversationId, ref.messageClientId))
            publish(s);
        const QString name = n.revokeAccountId.isEmpty() ? QStringLiteral("对方") : utils::isolatedName(m_biz.displayNameFor(n.revokeAccountId));
        const QString conv = ref.conversationId;
        const qint64 time = ref.createTime;
        const QString text = name + QStringLiteral(" 撤回了一条消息");
        // Runs apart from this handler, which does not wait for the tip. The values are captured
        // by copy because the notification may be gone by the time they are used.
        utils::fireAndForget("HistoryBloc", [this, conv, time, text, alive = this->alive()]() -> QCoro::Task<> {
            if (alive)
                co_await insertRevokeTip(conv, time, text);
        });
    }
    // Ids whose notice never arrives would pile up, so the set is emptied once it exceeds the
    // limit.
    if (m_revokedMessageIds.size() > kRevokedIdsLimit) {
        m_revokedMessageIds.clear();
        qDebug().noquote() << kLog + QStringLiteral("Cleaned revoked IDs: cleared all entries");
    }
}

void HistoryBloc::onForAllDeleted(const QList<im::ClearHistoryNotification> &notifications)
{
    HistoryState s = state();
    for (const auto &n : notifications) {
        if (n.conversationId.isEmpty())
            continue;
        // The reminder is cleared whether or not a tab shows the conversation.
        m_biz.clearMentionReminderByConversationId(n.conversationId);
        for (ChatType t : kTabs) {
            const TabHistory &tab = s.tabFor(t);
            if (showsConversation(tab, n.conversationId))
                s = s.withTab(t, emptied(tab));
        }
    }
    publish(s);
}

// A deleted conversation takes its messages along: a tab that showed it forgets it, so the
// conversation, back with its next message, is loaded afresh instead of showing the old rows.
void HistoryBloc::onConversationsRemoved(const QSet<QString> &conversationIds)
{
    HistoryState s = state();
    for (ChatType t : kTabs) {
        const TabHistory &tab = s.tabFor(t);
        if (tab.conversationId.isEmpty() || !conversationIds.contains(tab.conversationId))
            continue;
        // emptied() leaves hasMore false, but a later load starts afresh, so it is set back to
        // true. The loading marks are cleared here because a load still under way finds a
        // different id when it returns and leaves without touching them.
        s = s.withTab(t, emptied(tab).copyWith(
                             {.conversationId = QString(), .loading = false, .loadingMore = false, .hasMore = true}));
        if (m_activeConversationId == tab.conversationId)
            m_activeConversationId.clear();
    }
    // A quote must not outlive the conversation its message belongs to.
    if (s.quote && conversationIds.contains(s.quote->conversationId))
        s = s.withQuote(nullptr);
    publish(s);
}

// ---- actions

QCoro::Task<> HistoryBloc::onSend(HistorySendMessage e)
{
    // Fixed before the first await, so a message goes to the conversation it was written in even
    // if the tab changes meanwhile.
    const QString conversationId = state().tabFor(e.chatType).conversationId;
    if (conversationId.isEmpty())
        co_return;
    auto alive = this->alive();
    const QString text = e.text;
    auto created = co_await m_nim.createTextMessage(text);
    if (!alive || !created.isSuccess() || !created.data)
        co_return;
    im::Message message = *created.data;
    if (!e.mentions.empty()) {
        // An empty accid stands for a mention of everybody, and one such entry outweighs the named
        // ones. Mentions of a and b give {"mentions":[{"accid":"a"},{"accid":"b"}]}; add an empty
        // accid and the result is just {"at_all":true}.
        const bool atAll = std::any_of(e.mentions.begin(), e.mentions.end(), [](const HistoryMention &m) { return m.accid.isEmpty(); });
        QJsonObject ext;
        if (atAll) {
            ext.insert(QStringLiteral("at_all"), true);
        } else {
            QJsonArray list;
            for (const auto &m : e.mentions)
                list.append(QJsonObject{{QStringLiteral("accid"), m.accid}});
            ext.insert(QStringLiteral("mentions"), list);
        }
        message.serverExtension = QString::fromUtf8(QJsonDocument(ext).toJson(QJsonDocument::Compact));
    }
    // No row is added here; it comes in through merged() when the service reports the message.
    co_await m_nim.sendMessage(conversationId, message);
}

QCoro::Task<> HistoryBloc::onSendQuote(HistorySendQuoteMessage e)
{
    const QString conversationId = state().tabFor(e.chatType).conversationId;
    if (conversationId.isEmpty() || !e.quotedMessage)
        co_return;
    const QString name = m_biz.displayNameFor(e.quotedMessage->senderId);
    const QString raw = QString::fromUtf8(message_format::quoteAttachmentJson(e.text, *e.quotedMessage, name));
    auto alive = this->alive();
    const QString text = e.text;
    auto created = co_await m_nim.createCustomMessage(text, raw);
    if (!alive || !created.isSuccess() || !created.data)
        co_return;
    const im::Message message = *created.data;
    co_await m_nim.sendMessage(conversationId, message);
    if (!alive)
        co_return;
    // Reached only after the message was created and handed to the send call; if creation fails,
    // the handler has already left and the quote stays for another try.
    publish(state().withQuote(nullptr));
}

QCoro::Task<> HistoryBloc::onRevoke(HistoryRevokeMessage e)
{
    auto alive = this->alive();
    const im::Message message = e.message;
    const auto result = co_await m_nim.revokeMessage(message);
    if (!alive)
        co_return;
    if (!result.isSuccess()) {
        qDebug().noquote() << QStringLiteral("revokeMessage failed: %1 %2").arg(result.code).arg(result.errorDetails);
        co_return;
    }
    // Remembered so that onMessageRevoked recognises the service's notice of this revoke.
    if (!message.messageClientId.isEmpty())
        m_revokedMessageIds.insert(message.messageClientId);
    HistoryState s = state();
    if (removeFromTabs(s, message.conversationId, message.messageClientId))
        publish(s);
    co_await insertRevokeTip(message.conversationId, message.createTime, QStringLiteral("你撤回了一条消息"));
}

QCoro::Task<> HistoryBloc::insertRevokeTip(QString conversationId, qint64 createTime, QString text)
{
    if (conversationId.isEmpty())
        co_return;
    const auto alive = this->alive();
    auto tip = co_await m_nim.createTipMessage(text);
    if (!alive || !tip.isSuccess() || !tip.data)
        co_return;
    const im::Message message = *tip.data;
    // The tip gets the revoked message's own time, so it belongs where that message stood rather
    // than at the end of the conversation.
    co_await m_nim.insertMessageToLocal(conversationId, createTime, message);
}

QCoro::Task<> HistoryBloc::onDelete(HistoryDeleteMessage e)
{
    auto alive = this->alive();
    for (const auto &m : e.messages) {
        bool held = false;
        for (ChatType t : kTabs) {
            const TabHistory &tab = state().tabFor(t);
            // Checked against the current state for each message, as the awaits of earlier rounds
            // may have let rows go. A message that neither tab holds is skipped without asking the
            // service.
            if (showsConversation(tab, m.conversationId) && indexFor(t, tab).find(tab.messages, m.messageClientId) >= 0)
                held = true;
        }
        if (!held)
            continue;
        const im::Message message = m;
        const auto result = co_await m_nim.deleteMessage(message);
        if (!alive || isClosed())
            co_return;
        // One failed deletion does not stop the rest, and its row stays because rows are removed
        // only after success.
        if (!result.isSuccess())
            continue;
        HistoryState s = state();
        if (removeFromTabs(s, message.conversationId, message.messageClientId))
            publish(s);
    }
}

QCoro::Task<> HistoryBloc::onDeleteForAll(HistoryDeleteMessageForAll e)
{
    // The request identifies the message by its server id, so one without it cannot be deleted
    // this way.
    if (e.message.messageServerId.isEmpty() || !m_ports.deleteMessageForAll)
        co_return;
    const QString key = e.conversationKey;
    const QString serverId = e.message.messageServerId;
    // Nothing after this await uses a member, so no alive check is needed; the result is only
    // logged on failure and no row is changed here.
    const auto result = co_await m_ports.deleteMessageForAll(key, serverId);
    if (!result.isSuccess())
        qDebug().noquote() << QStringLiteral("DeleteMessageForAll failed: Failure(%1, %2)")
                                  .arg(result.message(), result.code() ? QString::number(*result.code()) : QStringLiteral("null"));
}

QCoro::Task<> HistoryBloc::onClearConversation(HistoryClearConversation e)
{
    auto alive = this->alive();
    const QString conversationId = e.conversationId;
    const auto result = co_await m_nim.clearHistoryMessage(conversationId);
    // The caller still gets its answer when the bloc is gone. Each way out calls done once, if it
    // was given.
    if (!alive) {
        if (e.done)
            e.done(result.isSuccess());
        co_return;
    }
    if (!result.isSuccess()) {
        // The history is still on the server; emptying the tabs would only hide it until the next load.
        qDebug().noquote() << kLog + QStringLiteral("clearHistoryMessage failed: %1 %2").arg(result.code).arg(result.errorDetails);
        if (e.done)
            e.done(false);
        co_return;
    }
    m_biz.clearMentionReminderByConversationId(conversationId);
    HistoryState s = state();
    for (ChatType t : kTabs) {
        const TabHistory &tab = s.tabFor(t);
        if (showsConversation(tab, conversationId))
            s = s.withTab(t, emptied(tab));
    }
    // Published before done is called, so the callback already finds the tabs emptied.
    publish(s);
    if (e.done)
        e.done(true);
}

// ---- sender preload

void HistoryBloc::scheduleSenderPreload(const QString &conversationId, const std::vector<MessagePtr> &messages)
{
    // Only team conversations known to the cache are preloaded.
    const auto item = m_biz.getConvCacheItem(conversationId);
    if (!item || !item->isTeam())
        return;
    // The pending and requested sets belong to one conversation, so a change of conversation
    // starts both over.
    if (m_preloadConversationId != conversationId) {
        m_preloadConversationId = conversationId;
        m_pendingSenderIds.clear();
        m_requestedSenderIds.clear();
    }
    const QString own = ownAccountId();
    for (const auto &m : messages) {
        const QString &sender = m->senderId;
        if (!sender.isEmpty() && sender != own && !m_requestedSenderIds.contains(sender)) {
            // Senders whose profile is already cached need no request.
            const auto user = m_biz.getUser(sender);
            if (!user || !user->profile)
                m_pendingSenderIds.insert(sender);
        }
        // A team notification also names members who may never have written a message, so its
        // targets are gathered along with the sender.
        if (m->messageType == im::MessageType::Notification) {
            if (!m->attachment.teamNotification)
                continue;
            for (const auto &id : m->attachment.teamNotification->targetIds)
                if (!id.isEmpty() && !m_requestedSenderIds.contains(id))
                    m_pendingSenderIds.insert(id);
        }
    }
    if (m_pendingSenderIds.isEmpty())
        return;
    // Ids from several calls collect in the pending set until the timer fires, and then go out as
    // one request.
    m_senderPreloadTimer.start(kSenderPreloadMs, [this] {
        const QStringList ids(m_pendingSenderIds.begin(), m_pendingSenderIds.end());
        m_pendingSenderIds.clear();
        // Marked as requested before the call, so pages arriving while it runs do not ask for the
        // same users again.
        for (const auto &id : ids)
            m_requestedSenderIds.insert(id);
        m_biz.ensureUsers(ids);
    });
}
