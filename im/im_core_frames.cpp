// The link's frames as they come: small ones read at once, large ones on a worker, all handed
// over in arrival order, one per loop step while others wait.

#include "im_core.h"

#include "im_codec.h"
#include "protocol/im_protocol_names.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPromise>
#include <QThreadPool>

namespace im::detail {

namespace ev = im::protocol::event;

Q_DECLARE_LOGGING_CATEGORY(lcIm)

void Core::parseFrame(const QByteArray &bytes, ParsedFrame &out, bool decodeRecords)
{
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        out.error = err.error != QJsonParseError::NoError ? err.errorString() : QString::fromUtf8("not an object");
        return;
    }
    out.object = doc.object();
    if (!decodeRecords || !out.object.value("id").isDouble())
        return;
    const QJsonValue records = out.object.value("data").toObject().value("conversations");
    if (records.isArray())
        out.conversations = std::make_shared<QList<Conversation>>(
            codec::listFromJson<Conversation>(records, codec::conversationFromJson));
}

void Core::onFrame(const QByteArray &bytes)
{
    auto frame = std::make_shared<ParsedFrame>();
    frame->link = m_link;
    if (bytes.size() < kWorkerFrameBytes) {
        parseFrame(bytes, *frame, false);
        frame->ready = true;
        if (m_frames.empty()) {
            dispatchFrame(*frame);
            return;
        }
        m_frames.push_back(std::move(frame));
        return;
    }
    m_frames.push_back(frame);
    if (!m_onArrival.isEmpty())
        showArrival(bytes);
    // The worker writes only the frame; the GUI thread reads it after the promise finished.
    auto promise = std::make_shared<QPromise<void>>();
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, frame] {
        watcher->deleteLater();
        frame->ready = true;
        takeFrames();
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, frame, bytes] {
        parseFrame(bytes, *frame, true);
        promise->finish();
    });
}

void Core::showArrival(const QByteArray &bytes)
{
    // An answer's id is its last member (the service writes the members in key order).
    const QByteArrayView tail = QByteArrayView(bytes).last(std::min<qsizetype>(bytes.size(), 64));
    const QByteArrayView key = "\"id\":";
    const qsizetype at = tail.lastIndexOf(key);
    if (at < 0)
        return;
    qsizetype end = at + key.size();
    while (end < tail.size() && tail.at(end) >= '0' && tail.at(end) <= '9')
        ++end;
    bool ok = false;
    const qint64 id = tail.sliced(at + key.size(), end - at - key.size()).toLongLong(&ok);
    if (!ok)
        return;
    if (ArrivalHook hook = m_onArrival.take(id))
        hook(bytes);
}

void Core::takeFrames()
{
    m_takeScheduled = false;
    // One frame per loop step: each answer may run a page of work.
    if (!m_frames.empty() && m_frames.front()->ready) {
        const std::shared_ptr<ParsedFrame> frame = m_frames.front();
        m_frames.pop_front();
        auto keepAlive = alive;
        if (frame->link == m_link)
            dispatchFrame(*frame);
        if (!*keepAlive)
            return;
    }
    if (!m_frames.empty()) {
        if (m_frames.front()->ready && !m_takeScheduled) {
            m_takeScheduled = true;
            QMetaObject::invokeMethod(this, [this] { takeFrames(); }, Qt::QueuedConnection);
        }
        return;
    }
    if (QWebSocket *gone = m_goneAfterFrames) {
        m_goneAfterFrames = nullptr;
        onSocketGone(gone);
    }
}

void Core::dispatchFrame(const ParsedFrame &frame)
{
    if (!frame.error.isEmpty()) {
        qCWarning(lcIm) << "[im] dropped a malformed frame:" << frame.error;
        return;
    }
    const QJsonObject &o = frame.object;
    if (o.value("id").isDouble()) {
        auto w = m_pending.take(o.value("id").toInteger());
        if (!w)
            return; // answered after its time-out
        Reply r;
        r.code = o.value("code").isDouble() ? o.value("code").toInt() : code::kServerError;
        r.errorDetails = o.value("errorDetails").toString();
        r.data = o.value("data");
        r.conversations = frame.conversations;
        r.conversationWrites = conversations.writeCount();
        w->finish(r);
        return;
    }
    if (o.value("event").isString() && (o.value("data").isObject() || o.value("data").isUndefined())) {
        const QString event = o.value("event").toString();
        const qint64 seq = o.value("seq").toInteger(0);
        if (m_syncing && event != ev::kKicked) {
            m_held.append(HeldEvent{event, o.value("data").toObject(), seq, {}});
            return;
        }
        // Events were lost on the way (a stalled link drops what it could not carry): this
        // one waits while the inbox is read again from the cursor.
        if (!isNextEvent(seq) && event != ev::kKicked && loggedIn()) {
            m_held.append(HeldEvent{event, o.value("data").toObject(), seq, {}});
            if (m_syncsRunning == 0)
                resync(generation); // a sync that runs reads its inbox after this, or is reading it
            return;
        }
        handleEvent(event, o.value("data").toObject(), seq);
        return;
    }
    qCWarning(lcIm) << "[im] dropped a frame that is neither an answer nor an event";
}

} // namespace im::detail
