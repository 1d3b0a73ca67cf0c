#include "im_link.h"

#include "im_codec.h"
#include "protocol/im_protocol_names.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <limits>

namespace im::detail {

namespace req = im::protocol::request;

Q_DECLARE_LOGGING_CATEGORY(lcIm)

Link::Link(const Settings &settings, std::shared_ptr<bool> alive) : m_settings(settings), m_alive(std::move(alive)) {}

Link::~Link()
{
    abortDialing();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
    failPending(code::kDisconnected, QString::fromUtf8("client destroyed"));
}

QCoro::Task<Reply> Link::open()
{
    close();
    auto opened = std::make_shared<ReplyWaiter>();
    std::weak_ptr<ReplyWaiter> weakOpen = opened;
    // One dial of the service; the first to open becomes the link.
    const auto dial = [this, weakOpen] {
        auto w = weakOpen.lock();
        if (!w)
            return;
        auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_dialing.append(socket);
        connect(socket, &QWebSocket::connected, w.get(), [this, w = w.get(), socket] {
            m_dialing.removeAll(socket);
            adopt(socket);
            w->finish(Reply{});
        });
        connect(socket, &QWebSocket::disconnected, w.get(), [this, w = w.get(), socket] {
            m_dialing.removeAll(socket);
            socket->deleteLater();
            // A refused dial fails the open unless another one is still on its way.
            if (!m_dialing.isEmpty())
                return;
            Reply r;
            r.code = code::kDisconnected;
            r.errorDetails = QString::fromUtf8("cannot connect: ") + socket->errorString();
            w->finish(r);
        });
        socket->open(m_settings.options.linkOption.serverUrl);
    };
    m_settings.scheduler->singleShot(m_settings.timeouts.connectMs, opened.get(), [weakOpen] {
        if (auto w = weakOpen.lock()) {
            Reply r;
            r.code = code::kTimeout;
            r.errorDetails = QString::fromUtf8("connect timed out");
            w->finish(r);
        }
    });
    // A dial that has not opened after a while is joined by a fresh one, the earlier ones kept:
    // one made while the network dropped everything waits out its socket's back-off, and
    // after the network is back the fresh one opens at once.
    for (int at = kRedialMs; at < m_settings.timeouts.connectMs; at += kRedialMs)
        m_settings.scheduler->singleShot(at, opened.get(), dial);
    dial();
    auto keepAlive = m_alive;
    co_await qCoro(opened.get(), &ReplyWaiter::done);
    if (!*keepAlive) {
        Reply r = opened->reply;
        r.dead = true;
        co_return r;
    }
    abortDialing();
    Reply r = opened->reply;
    if (r.ok() && !m_socket) {
        r.code = code::kDisconnected; // open, and gone again before it was taken up
        r.errorDetails = QString::fromUtf8("not connected");
    }
    co_return r;
}

void Link::adopt(QWebSocket *socket)
{
    socket->disconnect();
    m_socket = socket;
    // The service sends binary frames: Qt 6.4 closes a link (1007) now and then when a big text
    // message's UTF-8 arrives split across reads, and the bytes go to the parser as they are.
    connect(socket, &QWebSocket::binaryMessageReceived, this, &Link::onFrame);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { onFrame(text.toUtf8()); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
    abortDialing();
}

void Link::abortDialing()
{
    const auto dialing = std::exchange(m_dialing, {});
    for (const QPointer<QWebSocket> &s : dialing) {
        if (!s)
            continue;
        s->disconnect();
        s->abort();
        s->deleteLater();
    }
}

void Link::failPending(int c, const QString &details)
{
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &w : pending) {
        Reply r;
        r.code = c;
        r.errorDetails = details;
        r.dead = !*m_alive;
        w->finish(r);
    }
}

void Link::close()
{
    m_heartbeat.reset();
    // An open on its way fails: its waiter hears the last dial go.
    const auto dialing = m_dialing;
    for (const QPointer<QWebSocket> &s : dialing)
        if (s)
            s->abort();
    if (!m_socket)
        return;
    QWebSocket *s = m_socket;
    m_socket = nullptr;
    ++m_link;
    m_frames.clear();
    m_goneAfterFrames = nullptr;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    failPending(code::kDisconnected, QString::fromUtf8("connection closed"));
}

void Link::drop()
{
    m_heartbeat.reset();
    if (m_socket)
        m_socket->abort();
}

void Link::onSocketGone(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    // What the link brought before it went is read first, as it came.
    if (!m_frames.empty()) {
        m_goneAfterFrames = socket;
        return;
    }
    m_socket = nullptr;
    m_heartbeat.reset();
    socket->disconnect(this);
    socket->deleteLater();
    failPending(code::kDisconnected, QString::fromUtf8("connection lost"));
    emit lost();
}

// ---- requests

QCoro::Task<Reply> Link::request(QString op, QJsonObject args, ArrivalHook onArrival, int timeoutMs)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        Reply r;
        r.code = code::kDisconnected;
        r.errorDetails = QString::fromUtf8("not connected");
        co_return r;
    }
    const qint64 id = m_nextId++;
    auto waiter = std::make_shared<ReplyWaiter>();
    m_pending.insert(id, waiter);
    if (onArrival)
        m_onArrival.insert(id, std::move(onArrival));
    m_socket->sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", id}, {"op", op}, {"args", args}}).toJson(QJsonDocument::Compact)));
    // Out now: the socket would otherwise hold the frame until its next turn of the loop.
    m_socket->flush();
    const qint64 due = m_settings.scheduler->nowMs() + (timeoutMs > 0 ? timeoutMs : m_settings.timeouts.requestMs);
    m_deadlines.insert(id, Deadline{due, op, m_socket});
    armDeadlineTimer(due);
    auto keepAlive = m_alive;
    co_await qCoro(waiter.get(), &ReplyWaiter::done);
    Reply r = waiter->reply;
    if (!*keepAlive) {
        r.dead = true;
    } else {
        m_onArrival.remove(id);
        m_deadlines.remove(id);
        // Nothing left to time out: the timer goes, so the loop does not wake for nothing later
        // (a request's time-out outlives its answer by seconds).
        if (m_deadlines.isEmpty()) {
            m_deadlineTimer.reset();
            m_deadlineTimerAt = -1;
        }
    }
    co_return r;
}

void Link::armDeadlineTimer(qint64 due)
{
    if (m_deadlineTimerAt >= 0 && m_deadlineTimerAt <= due)
        return;
    m_deadlineTimerAt = due;
    // A new context cancels the timer set for a later time.
    m_deadlineTimer = std::make_unique<QObject>();
    Scheduler &scheduler = *m_settings.scheduler;
    const int delay = int(std::clamp<qint64>(due - scheduler.nowMs(), 0, std::numeric_limits<int>::max()));
    scheduler.singleShot(delay, m_deadlineTimer.get(), [this, due] {
        if (m_deadlineTimerAt != due)
            return;
        m_deadlineTimerAt = -1;
        // Its timer is running: the context goes once it has returned.
        m_deadlineTimer.release()->deleteLater();
        timeOutOverdueRequests();
    });
}

void Link::timeOutOverdueRequests()
{
    const qint64 now = m_settings.scheduler->nowMs();
    QList<std::pair<qint64, Deadline>> overdue;
    for (auto it = m_deadlines.cbegin(); it != m_deadlines.cend(); ++it)
        if (it.value().due <= now)
            overdue.append({it.key(), it.value()});
    std::sort(overdue.begin(), overdue.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[id, d] : overdue) {
        m_deadlines.remove(id);
        // Answered, or failed with its link, meanwhile.
        const std::shared_ptr<ReplyWaiter> w = m_pending.take(id);
        if (!w)
            continue;
        Reply r;
        r.code = code::kTimeout;
        r.errorDetails = QString::fromUtf8("request timed out");
        w->finish(r);
        // No answer in time: the link stopped delivering (a stalled path looks alive to the
        // socket). It is dropped, so the reconnect and a sync from the cursor start.
        if (d.link && m_socket == d.link) {
            qCInfo(lcIm) << "[im] no answer to" << d.op << "in time: dropping the link";
            d.link->abort();
        }
    }
    qint64 next = -1;
    for (const Deadline &d : std::as_const(m_deadlines))
        if (next < 0 || d.due < next)
            next = d.due;
    if (next >= 0)
        armDeadlineTimer(next);
}

// ---- frames, as they come: small ones read at once, large ones on a worker, all handed over
// in arrival order, one per loop step while others wait

void Link::parseFrame(const QByteArray &bytes, ParsedFrame &out, bool decodeRecords)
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

void Link::onFrame(const QByteArray &bytes)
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

void Link::showArrival(const QByteArray &bytes)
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

void Link::takeFrames()
{
    m_takeScheduled = false;
    // One frame per loop step: each answer may run a page of work.
    if (!m_frames.empty() && m_frames.front()->ready) {
        const std::shared_ptr<ParsedFrame> frame = m_frames.front();
        m_frames.pop_front();
        auto keepAlive = m_alive;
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

void Link::dispatchFrame(const ParsedFrame &frame)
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
        r.stamp = m_stamp ? m_stamp() : 0;
        w->finish(r);
        return;
    }
    if (o.value("event").isString() && (o.value("data").isObject() || o.value("data").isUndefined())) {
        emit eventArrived(o.value("event").toString(), o.value("data").toObject(), o.value("seq").toInteger(0));
        return;
    }
    qCWarning(lcIm) << "[im] dropped a frame that is neither an answer nor an event";
}

// ---- heartbeat

void Link::startHeartbeat()
{
    m_heartbeat = std::make_unique<QObject>();
    armHeartbeat();
}

void Link::stopHeartbeat() { m_heartbeat.reset(); }

void Link::armHeartbeat()
{
    QPointer<QWebSocket> link = m_socket;
    m_settings.scheduler->singleShot(m_settings.timeouts.heartbeatMs, m_heartbeat.get(), [this, link] {
        if (link && m_socket == link)
            probe(link);
    });
}

// The link is probed now and then: one that stays silent is dropped (see request()), and the
// service's newest event number tells whether frames were lost on the way while it was stuck.
QCoro::Task<void> Link::probe(QPointer<QWebSocket> link)
{
    const QPointer<QObject> beat = m_heartbeat.get();
    const Reply p = co_await request(QString(req::kPing), QJsonObject(), {}, m_settings.timeouts.pingMs);
    if (p.dead || !beat || !link || m_socket != link)
        co_return;
    // No answer in time, or the link went: the next link has a heartbeat of its own.
    if (p.code == code::kTimeout || p.code == code::kDisconnected)
        co_return;
    // Any other answer came over the link, an error code too: it delivers, and is probed again.
    const QJsonValue newest = p.data.toObject().value("seq");
    if (p.ok() && newest.isDouble()) {
        auto keepAlive = m_alive;
        emit probed(newest.toInteger());
        if (!*keepAlive || !beat || m_socket != link)
            co_return; // dropped for what it told
    }
    armHeartbeat();
}

} // namespace im::detail

#include "moc_im_link.cpp"
