// Signing in reads the main data, the account's conversations page by page and then the inbox of
// events since the saved cursor; live events that come meanwhile wait until the inbox is in.

#include "im_core.h"

#include "im_codec.h"
#include "protocol/im_protocol_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <qcoro/qcorotimer.h>

#include <chrono>

#include <algorithm>

namespace im::detail {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

Q_DECLARE_LOGGING_CATEGORY(lcIm)

void Core::resync(quint64 gen)
{
    if (m_syncsRunning > 0) {
        m_resyncWanted = true;
        return;
    }
    qCInfo(lcIm) << "[im] events missed on the link: syncing again from the cursor" << m_cursor;
    runSync(gen);
}

QCoro::Task<void> Core::runSync(quint64 gen)
{
    auto keepAlive = alive;
    auto stale = [&] { return !*keepAlive || gen != generation; };
    ++m_syncsRunning;
    m_resyncWanted = false;
    auto running = qScopeGuard([this, keepAlive] {
        if (*keepAlive)
            --m_syncsRunning;
    });
    emit login->dataSync(DataSyncDetail{DataSyncType::Main, DataSyncState::Syncing, std::nullopt});
    emit team->syncStarted();
    const QString op3 = QString(req::kSyncData);
    const QJsonObject args3 = QJsonObject();
    // The first conversation page is asked for at once: the service answers in order, and
    // the team answer is read while the page is made.
    QCoro::Task<Reply> teams = request(op3, args3);
    const QString op4 = QString(req::kSyncConversations);
    const QJsonObject firstPage = QJsonObject{{"after", QString()}, {"limit", kConversationSyncPage}};
    auto ahead = std::make_shared<PageAhead>();
    // Once the pages are in, or whatever ends the sync, a page asked for ahead asks for no other.
    const auto closeAhead = [ahead] {
        ahead->open = false;
        ahead->replies.clear();
    };
    const auto closeAheadOnExit = qScopeGuard(closeAhead);
    QCoro::Task<Reply> pending = request(op4, firstPage, askNextPageEarly(ahead, QString()));
    Reply r = co_await std::move(teams);
    if (stale())
        co_return;
    if (r.ok())
        emit team->syncFinished();
    else
        emit team->syncFailed(Error{r.code, r.errorDetails});
    emit login->dataSync(DataSyncDetail{DataSyncType::Main, DataSyncState::Completed,
                                        r.ok() ? std::nullopt : std::optional<Error>(Error{r.code, r.errorDetails})});

    emit conversation->syncStarted();
    // In pages, so no answer holds the GUI thread for long; changes that come between two
    // pages apply to the map as they come. What a page changed in the copy is told as a live
    // change is: a list that holds rows of the copy before sees what happened while away.
    const auto report = [this](QList<Conversation> changed) {
        if (changed.isEmpty())
            return;
        for (Conversation &c : changed)
            c = withLocal(std::move(c));
        emit conversation->conversationChanged(changed);
    };
    QString after;
    for (int page = 0;; ++page) {
        if (page > 0) {
            if (auto asked = ahead->replies.find(after); asked != ahead->replies.end()) {
                pending = std::move(asked->second);
                ahead->replies.erase(asked);
            } else {
                const QJsonObject args4 = QJsonObject{{"after", after}, {"limit", kConversationSyncPage}};
                pending = request(op4, args4, askNextPageEarly(ahead, after));
            }
        }
        r = co_await std::move(pending);
        if (stale())
            co_return;
        if (!r.ok())
            break;
        // The waiter resumes a loop step after the answer came; changes that came behind it
        // in the meantime are newer than the page and stay.
        if (page == 0)
            conversations.clearForSync(r.conversationWrites);
        const QJsonObject data = r.data.toObject();
        if (r.conversations)
            report(conversations.insertPage(std::move(*r.conversations), r.conversationWrites));
        else
            report(conversations.insertPage(
                codec::listFromJson<Conversation>(data.value("conversations"), codec::conversationFromJson),
                r.conversationWrites));
        const QString next = data.value("next").toString();
        // A service that answers whole (no "finished") or stops moving ends the sync.
        if (data.value("finished").toBool(true) || next.isEmpty() || next <= after)
            break;
        after = next;
    }
    closeAhead();
    const Reply pages = r;
    const QStringList gone = conversations.endSync(pages.ok());
    if (!gone.isEmpty())
        emit conversation->conversationDeleted(gone);
    updateTotalUnread();
    // The first sync of a session ends with its pages, so the list (empty until then) loads
    // at once; a later one (after a reconnect or a gap) once the inbox is in too: what came
    // through it is part of what the list shows on its reload.
    const bool endNow = !m_sessionSynced;
    const auto end = [this, pages] {
        if (pages.ok())
            emit conversation->syncFinished();
        else
            emit conversation->syncFailed(Error{pages.code, pages.errorDetails});
    };
    if (pages.ok())
        m_sessionSynced = true;
    saveSnapshot();
    if (endNow) {
        end();
        if (stale())
            co_return;
    }

    // While the inbox is read, live events wait (see m_held); a newer sync takes over.
    const quint64 epoch = ++m_syncEpoch;
    m_syncing = true;
    const bool complete = co_await syncInbox(gen, epoch);
    if (!*keepAlive || epoch != m_syncEpoch)
        co_return;
    m_syncing = false;
    if (gen != generation) {
        m_held.clear();
        co_return;
    }
    if (!endNow)
        end();
    running.dismiss();
    --m_syncsRunning;
    releaseHeldEvents(complete);
    if (*keepAlive && m_resyncWanted && gen == generation && connectStatus == ConnectStatus::Connected)
        resync(gen); // a gap seen while this sync ran, after what it read
}

namespace {
// The "next" of a conversation page from the end of its bytes, where the service writes it;
// empty when it is not there as plain text.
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

Core::ArrivalHook Core::askNextPageEarly(std::shared_ptr<PageAhead> ahead, QString after)
{
    return [this, ahead, after](const QByteArray &bytes) {
        if (!ahead->open || ahead->replies.size() >= PageAhead::kDepth)
            return;
        const QString next = nextPageHint(bytes);
        if (next.isEmpty() || next <= after || ahead->replies.count(next))
            return;
        const QString op = QString(req::kSyncConversations);
        const QJsonObject args = QJsonObject{{"after", next}, {"limit", kConversationSyncPage}};
        ahead->replies.emplace(next, request(op, args, askNextPageEarly(ahead, next)));
    };
}

QCoro::Task<bool> Core::syncInbox(quint64 gen, quint64 epoch)
{
    auto keepAlive = alive;
    auto stale = [&] { return !*keepAlive || gen != generation || epoch != m_syncEpoch; };
    // The cursor is written once per inbox page, not once per event of it.
    for (int page = 0; page < 1000; ++page) {
        const QString op5 = QString(req::kSyncInbox);
        const QJsonObject args5 = QJsonObject{{"cursor", m_cursor}, {"limit", 500}};
        const Reply r = co_await request(op5, args5);
        if (stale() || !r.ok())
            co_return false;
        const auto data = r.data.toObject();
        const QJsonArray entries = data.value("entries").toArray();
        QList<Message> batch;
        batch.reserve(entries.size()); // a run of messages: growing moves every one so far
        // One extension read for the run of messages, not one per entry.
        auto flush = [&] {
            if (!batch.isEmpty())
                emit message->messagesReceived(prepareAll(std::move(batch)));
            batch.clear();
        };
        // A page of hundreds of entries is read in steps of kInboxStepMs, the loop running
        // between them (live events wait until the inbox is in, so the order stays).
        qint64 stepStart = scheduler->nowMs();
        for (const auto &v : entries) {
            if (scheduler->nowMs() - stepStart >= kInboxStepMs) {
                flush();
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (stale())
                    co_return false;
                stepStart = scheduler->nowMs();
            }
            const auto e = v.toObject();
            const qint64 seq = e.value("seq").toInteger();
            if (seq <= m_cursor)
                continue;
            const QString event = e.value("event").toString();
            if (e.value("own").toBool()) {
                // What this device itself caused: only a send it did not hear the outcome of is news.
                if (event == ev::kMessageReceived)
                    acknowledgeOwn(codec::listFromJson<Message>(e.value("data").toObject().value("messages"),
                                                                codec::messageFromJson));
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
        if (store)
            store->setCursor(m_cursor);
        if (!data.value("more").toBool())
            co_return true;
    }
    co_return false;
}

void Core::acknowledgeOwn(const QList<Message> &list)
{
    if (!store)
        return;
    for (const Message &m : list) {
        if (m.messageClientId.isEmpty() || m.senderId != account)
            continue;
        if (sendsInFlight.contains(m.messageClientId)) {
            // The send in flight reports it, from its answer or, when that is lost, from this.
            storedSends.insert(m.messageClientId, m);
            store->removeLocalMessage(m.messageClientId);
            continue;
        }
        if (!store->localMessage(m.messageClientId))
            continue;
        store->removeLocalMessage(m.messageClientId);
        Message stored = prepare(m);
        stored.sendingState = SendingState::Succeeded;
        emit message->sendMessageStatus(stored);
    }
}

void Core::releaseHeldEvents(bool complete)
{
    auto held = std::move(m_held);
    m_held.clear();
    const quint64 gen = generation;
    for (const HeldEvent &e : held) {
        if (gen != generation || m_syncing)
            break; // signed out or kicked meanwhile, or a new sync reads them again
        if (e.ownWrite)
            e.ownWrite();
        else if (complete || e.seq <= 0)
            handleEvent(e.event, e.data, e.seq);
    }
}

} // namespace im::detail
