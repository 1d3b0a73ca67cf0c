#include "im_sync.h"

#include "im_account_data.h"
#include "im_codec.h"
#include "im_conversation_service.h"
#include "im_event_signals.h"
#include "im_login_service.h"
#include "im_message_service.h"
#include "im_team_service.h"
#include "protocol/im_protocol_names.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace im::detail {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

Q_DECLARE_LOGGING_CATEGORY(lcIm)

using Stage = SyncState::Stage;

Sync::Sync(const Settings &settings, Link &link, AccountData &account, EventSignals &events, Services services,
           std::shared_ptr<bool> alive)
    : m_settings(settings), m_link(link), m_account(account), m_events(events), m_services(services),
      m_alive(std::move(alive))
{
    connect(&m_link, &Link::eventArrived, this, &Sync::onLinkEvent);
    connect(&m_link, &Link::probed, this, &Sync::onProbe);
    // An answer predates every live write to the copy after it.
    m_link.setAnswerStamp([this] { return m_account.conversations().writeCount(); });
}

void Sync::begin()
{
    m_state = SyncState{};
    m_held.clear();
    m_gapSynced = 0;
    LocalStore *store = m_account.store();
    m_cursor = store ? store->cursor() : -1;
    m_cursorUnsaved = false; // the last store saved its own when it closed
}

void Sync::afterLogin()
{
    // Only once signed in: a login that fails (no network at start) must not leave the last
    // session's rows on screen as if they were current.
    showSnapshot();
    startRun();
}

void Sync::afterReconnect() { startRun(); }

void Sync::stop()
{
    // The stage stays as it stopped: a copy cut short in the middle of a sync is not kept.
    m_state.run = 0;
}

void Sync::end()
{
    if (m_state.stage == Stage::Idle)
        saveSnapshot();
    m_state = SyncState{};
    m_held.clear();
}

void Sync::applyInOrder(std::function<void()> write)
{
    if (m_state.stage == Stage::Inbox || !m_held.isEmpty()) {
        m_held.append(HeldEvent{{}, {}, 0, std::move(write)});
        return;
    }
    write();
}

// ---- live events

void Sync::onLinkEvent(const QString &event, const QJsonObject &data, qint64 seq)
{
    if (event == ev::kKicked)
        return; // it ends the session, see Session
    if (m_state.stage == Stage::Inbox) {
        hold(event, data, seq);
        return;
    }
    // Events were lost on the way (a stalled link drops what it could not carry): this one waits
    // while the inbox is read again from the cursor.
    if (!isNextEvent(seq)) {
        hold(event, data, seq);
        if (m_state.stage == Stage::Idle)
            resync(); // a sync that runs (or the sign-in's first) reads its inbox after this
        return;
    }
    handleEvent(event, data, seq);
}

void Sync::hold(const QString &event, const QJsonObject &data, qint64 seq)
{
    m_held.append(HeldEvent{event, data, seq, {}});
}

void Sync::onProbe(qint64 newest)
{
    if (m_cursor < 0 || newest <= m_cursor || m_state.stage != Stage::Idle || !m_held.isEmpty())
        return;
    // Frames were lost on the way, so a request still waiting may be lost too (a send would
    // wait out its whole time-out): a link with one is dropped, the reconnect asks again and
    // syncs from the cursor. Without one, a sync on this link is enough.
    if (m_link.waitingRequests() > 0) {
        qCInfo(lcIm) << "[im] events missed with" << m_link.waitingRequests()
                     << "request(s) waiting: dropping the link";
        m_link.drop();
        return;
    }
    resync();
}

void Sync::handleEvent(const QString &event, const QJsonObject &data, qint64 seq)
{
    if (seq > 0) {
        if (seq <= m_cursor)
            return; // seen already
        m_cursor = seq;
        if (LocalStore *store = m_account.store(); store && m_state.stage != Stage::Inbox) {
            store->noteCursor(seq);
            m_cursorUnsaved = true;
        }
    }
    if (event == ev::kSeen) {
        // An entry this device caused: its number, and for a message of its own that the
        // service has it (the send's answer may get lost on the way).
        m_services.message.storedAtService(codec::listFromJson<Message>(data.value("messages"), codec::messageFromJson));
        saveCursor();
        return;
    }
    auto keepAlive = m_alive;
    m_events.announce(event, data);
    // Saved once the event has been handed on (a listener may have ended the client).
    if (*keepAlive)
        saveCursor();
}

void Sync::saveCursor()
{
    LocalStore *store = m_account.store();
    if (!m_cursorUnsaved || !store)
        return;
    m_cursorUnsaved = false;
    store->saveCursor();
}

void Sync::releaseHeldEvents(bool complete)
{
    auto held = std::move(m_held);
    m_held.clear();
    auto keepAlive = m_alive;
    const quint64 run = m_state.run;
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (!*keepAlive || m_state.stage == Stage::Off)
            return; // ended meanwhile (signed out, kicked, destroyed)
        const qint64 seq = held.at(i).seq;
        // A number past the next one is a gap, caught up by a sync from the cursor; once per
        // event, so a service whose inbox never reaches a number it sent live does not keep the
        // sync going round.
        const bool gap = complete && seq > 0 && !isNextEvent(seq) && seq != m_gapSynced;
        // The rest waits, in its place before what comes later, for the sync that started
        // meanwhile or the one the gap starts.
        if (m_state.run != run || m_state.stage != Stage::Idle || gap) {
            m_held = held.mid(i) + m_held;
            if (gap) {
                m_gapSynced = seq;
                resync();
            }
            return;
        }
        const HeldEvent &e = held.at(i);
        if (e.ownWrite)
            e.ownWrite();
        else if (complete || e.seq <= 0)
            handleEvent(e.event, e.data, e.seq);
    }
}

// ---- the sync

void Sync::resync()
{
    if (m_state.stage == Stage::Pages || m_state.stage == Stage::Inbox) {
        m_state.again = true;
        return;
    }
    // No session on the link (signed out, or not yet back): its next sign-in syncs.
    if (m_state.stage == Stage::Off || !m_link.carriesSession())
        return;
    qCInfo(lcIm) << "[im] events missed on the link: syncing again from the cursor" << m_cursor;
    startRun();
}

void Sync::startRun()
{
    m_state.stage = Stage::Pages;
    m_state.run = ++m_lastRun;
    m_state.again = false;
    run(m_state.run);
}

QCoro::Task<void> Sync::run(quint64 run)
{
    auto keepAlive = m_alive;
    auto stale = [&] { return !*keepAlive || m_state.run != run; };
    m_services.login.mainDataSync(DataSyncState::Syncing);
    // The first conversation page is asked for at once: the service answers in order, and
    // the team answer is read while the page is made. A device that keeps no teams yet reads
    // them all once the list is in (see readAllTeams()): thousands of them would hold the
    // first page back.
    QJsonObject mainData;
    bool allTeamsLast = m_services.team.beginSync(mainData);
    QCoro::Task<Reply> teams = m_link.request(QString(req::kSyncData), mainData);
    const QJsonObject firstPage{{"after", QString()}, {"limit", kConversationSyncPage}};
    auto ahead = std::make_shared<PageAhead>();
    // Once the pages are in, or whatever ends the sync, a page asked for ahead asks for no other.
    const auto closeAhead = [ahead] {
        ahead->open = false;
        ahead->replies.clear();
    };
    const auto closeAheadOnExit = qScopeGuard(closeAhead);
    QCoro::Task<Reply> pending =
        m_link.request(QString(req::kSyncConversations), firstPage, askNextPageEarly(ahead, QString()));
    Reply r = co_await std::move(teams);
    if (stale())
        co_return;
    allTeamsLast = allTeamsLast && r.ok();
    // Kept before anyone hears the sync is done: a team asked for then is answered on the device.
    m_services.team.takeMainData(r, allTeamsLast);
    m_services.login.mainDataSync(DataSyncState::Completed,
                                  r.ok() ? std::nullopt : std::optional<Error>(Error{r.code, r.errorDetails}));

    ConversationService &conversations = m_services.conversation;
    // In pages, so no answer holds the GUI thread for long; changes that come between two
    // pages apply to the map as they come.
    conversations.beginSync();
    QString after;
    for (int page = 0;; ++page) {
        if (page > 0) {
            if (auto asked = ahead->replies.find(after); asked != ahead->replies.end()) {
                pending = std::move(asked->second);
                ahead->replies.erase(asked);
            } else {
                const QJsonObject args{{"after", after}, {"limit", kConversationSyncPage}};
                pending = m_link.request(QString(req::kSyncConversations), args, askNextPageEarly(ahead, after));
            }
        }
        r = co_await std::move(pending);
        if (stale())
            co_return;
        if (!r.ok())
            break;
        const QJsonObject data = r.data.toObject();
        if (r.conversations)
            conversations.takeSyncPage(std::move(*r.conversations), r.stamp, page == 0);
        else
            conversations.takeSyncPage(
                codec::listFromJson<Conversation>(data.value("conversations"), codec::conversationFromJson), r.stamp,
                page == 0);
        const QString next = data.value("next").toString();
        // A service that answers whole (no "finished") or stops moving ends the sync.
        if (data.value("finished").toBool(true) || next.isEmpty() || next <= after)
            break;
        after = next;
    }
    closeAhead();
    const Reply pages = r;
    conversations.endSyncPages(pages.ok());
    // The first sync of a session ends with its pages, so the list (empty until then) loads
    // at once; a later one (after a reconnect or a gap) once the inbox is in too: what came
    // through it is part of what the list shows on its reload.
    const bool endNow = !m_state.listRead;
    const auto reportEnd = [&conversations, pages] {
        conversations.endSync(pages.ok() ? std::nullopt : std::optional<Error>(Error{pages.code, pages.errorDetails}));
    };
    if (pages.ok())
        m_state.listRead = true;
    saveSnapshot();
    if (endNow) {
        reportEnd();
        if (stale())
            co_return;
    }

    // While the inbox is read, live events wait (see m_held).
    m_state.stage = Stage::Inbox;
    const bool complete = co_await readInbox(run);
    if (stale())
        co_return;
    m_state.stage = Stage::Idle;
    if (!endNow)
        reportEnd();
    releaseHeldEvents(complete);
    if (!stale() && m_state.again && m_link.carriesSession()) {
        resync(); // a gap seen while this sync ran, after what it read
        co_return;
    }
    if (!stale() && allTeamsLast)
        co_await readAllTeams(run);
}

QCoro::Task<void> Sync::readAllTeams(quint64 run)
{
    if (!m_account.store())
        co_return;
    auto keepAlive = m_alive;
    m_services.team.beginReadingAll();
    // In pages, each written before the next is asked for: one page of them is held at a time,
    // not the answer of them all.
    std::optional<QString> from = QString();
    while (from) {
        const QJsonObject args{{"after", -1}, {"from", *from}, {"limit", kTeamSyncPage}};
        const Reply r = co_await m_link.request(QString(req::kSyncTeams), args);
        // A newer sync asks again.
        if (!*keepAlive || m_state.run != run)
            co_return;
        from = m_services.team.takeAllPage(r, *from);
    }
}

namespace {
// The "next" of a conversation page from the end of its bytes, where the service writes it;
// empty when it is not there as plain text. Asking for the next page as the bytes of one
// arrive lists every row of 20,000 in 376-644 ms after the sign-in click, 601-823 ms when asked
// after the page is read (bench_client_scale --x, README).
QString nextPageHint(const QByteArray &bytes)
{
    const QByteArrayView tail = QByteArrayView(bytes).last(std::min<qsizetype>(bytes.size(), 4096));
    const QByteArrayView key = "\"next\":\"";
    const qsizetype at = tail.lastIndexOf(key);
    if (at < 0)
        return {};
    const qsizetype from = at + key.size();
    const qsizetype end = tail.indexOf('"', from);
    if (end < 0)
        return {};
    const QByteArrayView value = tail.sliced(from, end - from);
    if (value.indexOf('\\') >= 0)
        return {};
    return QString::fromUtf8(value);
}
} // namespace

Link::ArrivalHook Sync::askNextPageEarly(std::shared_ptr<PageAhead> ahead, QString after)
{
    return [this, ahead, after](const QByteArray &bytes) {
        if (!ahead->open || ahead->replies.size() >= PageAhead::kDepth)
            return;
        const QString next = nextPageHint(bytes);
        if (next.isEmpty() || next <= after || ahead->replies.count(next))
            return;
        const QJsonObject args{{"after", next}, {"limit", kConversationSyncPage}};
        ahead->replies.emplace(next,
                               m_link.request(QString(req::kSyncConversations), args, askNextPageEarly(ahead, next)));
    };
}

QCoro::Task<bool> Sync::readInbox(quint64 run)
{
    auto keepAlive = m_alive;
    auto stale = [&] { return !*keepAlive || m_state.run != run; };
    // The cursor is written once per inbox page, not once per event of it.
    for (int page = 0; page < 1000; ++page) {
        const Reply r =
            co_await m_link.request(QString(req::kSyncInbox), QJsonObject{{"cursor", m_cursor}, {"limit", 500}});
        if (stale() || !r.ok())
            co_return false;
        const auto data = r.data.toObject();
        const QJsonArray entries = data.value("entries").toArray();
        QList<Message> batch;
        batch.reserve(entries.size()); // a run of messages: growing moves every one so far
        // One extension read for the run of messages, not one per entry.
        auto flush = [&] {
            m_services.message.received(std::move(batch));
            batch.clear();
        };
        // A page of hundreds of entries is read in steps of kInboxStepMs, the loop running
        // between them (live events wait until the inbox is in, so the order stays).
        const Scheduler &clock = *m_settings.scheduler;
        qint64 stepStart = clock.nowMs();
        for (const auto &v : entries) {
            if (clock.nowMs() - stepStart >= kInboxStepMs) {
                flush();
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (stale())
                    co_return false;
                stepStart = clock.nowMs();
            }
            const auto e = v.toObject();
            const qint64 seq = e.value("seq").toInteger();
            if (seq <= m_cursor)
                continue;
            const QString event = e.value("event").toString();
            if (e.value("own").toBool()) {
                // What this device itself caused: only a send it did not hear the outcome of is news.
                if (event == ev::kMessageReceived)
                    m_services.message.storedAtService(codec::listFromJson<Message>(
                        e.value("data").toObject().value("messages"), codec::messageFromJson));
                m_cursor = seq;
                continue;
            }
            if (event == ev::kMessageReceived) {
                batch.append(codec::listFromJson<Message>(e.value("data").toObject().value("messages"),
                                                          codec::messageFromJson));
                m_cursor = seq;
                continue;
            }
            flush();
            handleEvent(event, e.value("data").toObject(), seq);
            if (stale())
                co_return false;
        }
        flush();
        if (stale())
            co_return false;
        m_cursor = std::max(m_cursor, data.value("cursor").toInteger(m_cursor));
        if (LocalStore *store = m_account.store())
            store->setCursor(m_cursor);
        if (!data.value("more").toBool())
            co_return true;
    }
    co_return false;
}

// ---- the snapshot

void Sync::showSnapshot()
{
    LocalStore *store = m_account.store();
    if (!store)
        return;
    // The copy starts from them and they are told as changes are, before the sync starts: a
    // list shows them at once; the sync tells what differs from them and what is gone.
    QList<Conversation> head = store->conversationSnapshot();
    if (!head.isEmpty())
        m_services.conversation.showSnapshot(std::move(head));
}

void Sync::saveSnapshot()
{
    LocalStore *store = m_account.store();
    if (!store || !m_state.listRead)
        return;
    const QStringList &ids = m_account.sortedConversationIds();
    QList<Conversation> head;
    head.reserve(std::min<qsizetype>(ids.size(), kSnapshotRows));
    for (qsizetype i = 0; i < ids.size() && i < kSnapshotRows; ++i)
        head.append(m_account.conversations().value(ids.at(i)));
    store->saveConversationSnapshot(head);
}

} // namespace im::detail

#include "moc_im_sync.cpp"
