#include "link_guard.h"

#include <QDebug>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <utility>

namespace devserver {

namespace {

constexpr int kBadRequestCode = 1000;
constexpr int kUploadFailedCode = 1201;
// Marks a head this link handed on; a field of that name from the client is dropped.
constexpr char kHandedMark[] = "x-pexo-handed";
// What a link brings into its socket's buffer at a time; the kernel holds the rest.
constexpr qint64 kReadBytes = 64 * 1024;
// After a refusal the rest of what the client sends is read and dropped for a moment,
// so that closing does not reset the link before the answer arrived.
constexpr int kLingerMs = 1000;
constexpr qint64 kMaxLingerBytes = 64 * 1024 * 1024;
// A close frame with status 1002: the peer broke the WebSocket protocol.
constexpr char kProtocolErrorClose[] = {char(0x88), char(0x02), char(0x03), char(0xEA)};

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString peerName(const QTcpSocket *socket)
{
    return socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
}

// One buffer for the reads of every link: all of them run on the server's thread, and none
// keeps what it read there past its own read.
char *readBuffer()
{
    static thread_local char buffer[kReadBytes];
    return buffer;
}

QByteArray ownAnswer(int status, int code, const QString &message)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"code", code}, {"message", message}, {"data", QJsonValue()}})
                                .toJson(QJsonDocument::Compact);
    const char *reason = status == 413   ? "Payload Too Large"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 408 ? "Request Timeout"
                         : status == 500 ? "Internal Server Error"
                                         : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// The head as the HTTP server gets it: without the body's framing (the guard keeps the body) and
// without anything that would have the server wait for one.
QByteArray handedHead(const HttpHead &head)
{
    QByteArray out = head.startLine + "\r\n";
    for (const auto &[name, value] : head.fields) {
        const QByteArray lower = name.toLower();
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "expect" || lower == kHandedMark)
            continue;
        out += name + ": " + value + "\r\n";
    }
    return out + "Content-Length: 0\r\n";
}

void logDropped(const QString &peer, const QString &why)
{
    qWarning().noquote() << "[devserver] dropped link" << peer << "-" << why;
}

} // namespace

LinkGuard::LinkGuard(QTcpSocket *socket, const HttpLimits &limits, std::shared_ptr<LinkGuards> list)
    : QObject(socket), m_socket(socket), m_limits(limits), m_list(std::move(list)),
      m_peer(peerName(socket)), m_framing(HttpFraming::Role::Requests, limits.maxHeadBytes), m_answers(socket)
{
    m_socket->setReadBufferSize(kReadBytes);
    // Connected before the HTTP server's own reader, so it sees each read first.
    m_inspect = connect(socket, &QTcpSocket::readyRead, this, &LinkGuard::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &LinkGuard::onBytesWritten);
    m_answers.becameIdle = [this] { schedulePump(); };
    m_list->guards.insert(this);
    // Its first request's head is due from the start.
    startPhase(Phase::Head);
}

LinkGuard::~LinkGuard()
{
    m_list->guards.erase(this);
}

std::optional<RequestBody> LinkGuard::take(const QHttpServerRequest &request)
{
    if (!m_handed || request.value(kHandedMark) != m_handed->mark)
        return std::nullopt;
    return std::exchange(m_handed, std::nullopt)->body;
}

void LinkGuard::written(QByteArrayView bytes)
{
    // Past an upgrade the link carries no answers.
    if (m_framing.role() == HttpFraming::Role::Requests)
        m_answers.written(bytes);
}

bool LinkGuard::overCap() const
{
    return m_state != State::WebSocket && m_state != State::Refused
        && m_socket->bytesToWrite() > m_limits.links.maxOutputBytes;
}

void LinkGuard::dropOverCap()
{
    drop(QStringLiteral("over %1 bytes of answers waiting to be read").arg(m_limits.links.maxOutputBytes), Close::Cut);
}

void LinkGuard::startPhase(Phase phase)
{
    const LinkLimits &l = m_limits.links;
    m_phase = phase;
    const int ms = phase == Phase::Head ? l.headerTimeoutMs : phase == Phase::Body ? l.bodyTimeoutMs : l.idleTimeoutMs;
    m_deadline = steadyMs() + ms;
}

void LinkGuard::sweep(qint64 now)
{
    if (m_phase == Phase::None || now < m_deadline)
        return;
    const LinkLimits &l = m_limits.links;
    switch (m_phase) {
    case Phase::Head:
        if (m_framing.between()) {
            // A link that sent nothing yet is closed without an answer: a client that wrote
            // its first request on it just now would read a 408 as that request's answer
            // (an HTTP client resends on a link closed before any answer). Bytes that came
            // in but are not read yet start the head's time when they are.
            if (m_socket->bytesAvailable() == 0)
                drop(QStringLiteral("no request within %1 ms").arg(l.headerTimeoutMs), Close::Quiet);
            break;
        }
        drop(QStringLiteral("request head not complete after %1 ms").arg(l.headerTimeoutMs), Close::Timeout);
        break;
    case Phase::Body:
        drop(QStringLiteral("request body not complete after %1 ms").arg(l.bodyTimeoutMs), Close::Timeout);
        break;
    case Phase::Idle:
        if (m_socket->bytesToWrite() > 0)
            drop(QStringLiteral("its answers not read for %1 ms").arg(l.idleTimeoutMs), Close::Cut);
        else
            drop(QStringLiteral("idle for %1 ms").arg(l.idleTimeoutMs), Close::Quiet);
        break;
    case Phase::None:
        break;
    }
}

void LinkGuard::onReadyRead()
{
    // This guard's own signal, for the HTTP server's reader behind it.
    if (std::exchange(m_emitting, false))
        return;
    switch (m_state) {
    case State::Requests:
        pump();
        break;
    case State::WebSocket:
        inspectFrames();
        break;
    case State::Closing:
    case State::Refused:
        drain();
        break;
    }
}

void LinkGuard::onBytesWritten()
{
    // Answers that move keep an idle link's time running from their last write.
    if (m_phase == Phase::Idle)
        startPhase(Phase::Idle);
    if (m_outputWaits && m_socket->bytesToWrite() <= m_limits.links.pauseOutputBytes / 2) {
        m_outputWaits = false;
        schedulePump();
    }
}

void LinkGuard::schedulePump()
{
    if (m_pumpQueued || m_state != State::Requests)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpQueued = false;
            if (m_state == State::Requests)
                pump();
        },
        Qt::QueuedConnection);
}

// Reads requests while none waits for its turn, and hands on the one whose turn it is.
void LinkGuard::pump()
{
    release();
    char *buffer = readBuffer();
    while (m_state == State::Requests) {
        if (m_ready) {
            if (!m_answers.idle())
                break;
            if (m_outputWaits || m_socket->bytesToWrite() > m_limits.links.pauseOutputBytes) {
                m_outputWaits = true;
                startPhase(Phase::Idle);
                break;
            }
            handOn();
            continue;
        }
        const qint64 n = m_socket->peek(buffer, kReadBytes);
        if (n <= 0)
            break;
        const qsizetype used = feed(QByteArrayView(buffer, n));
        if (m_state != State::Requests)
            return;
        m_socket->skip(used);
        if (used == 0 && !m_ready)
            break;
    }
    if (m_state == State::Requests && m_socket->bytesAvailable() > 0)
        hide();
}

qsizetype LinkGuard::feed(QByteArrayView input)
{
    qsizetype at = 0;
    while (m_state == State::Requests && !m_ready) {
        // A head's time runs from its first byte.
        if (m_framing.between() && at < input.size())
            startPhase(Phase::Head);
        const HttpFraming::Piece p = m_framing.next(input.sliced(at));
        at += p.used;
        switch (p.kind) {
        case HttpFraming::Piece::Kind::More:
            return at;
        case HttpFraming::Piece::Kind::Head:
            onHead();
            break;
        case HttpFraming::Piece::Kind::Body:
            onBody(p.data);
            break;
        case HttpFraming::Piece::Kind::End:
            onEnd();
            break;
        case HttpFraming::Piece::Kind::Error:
            if (p.error == HttpFraming::Error::HeadTooLarge)
                refuse(431, kBadRequestCode, QStringLiteral("请求头过大"));
            else
                refuse(400, kBadRequestCode, QStringLiteral("请求参数有误"));
            return at;
        case HttpFraming::Piece::Kind::Chunk:
        case HttpFraming::Piece::Kind::Frame:
            break;
        }
    }
    return at;
}

void LinkGuard::onHead()
{
    const HttpHead &head = m_framing.head();
    m_closeAfter = head.hasToken("connection", "close");
    m_body.clear();
    m_received = 0;
    m_spool.reset();
    if (m_framing.upgrades())
        return;
    const qint64 length = m_framing.bodyLength();
    if (length > 0 && m_limits.spoolsBody && m_limits.spoolsBody(head.startLine)) {
        if (length > m_limits.maxUploadBytes) {
            refuse(413, 413, QStringLiteral("上传内容过大"));
            return;
        }
        m_spool = std::make_unique<UploadSpool>(m_limits.spoolDir);
        if (!m_spool->open()) {
            qWarning().noquote() << "[devserver] cannot spool an upload in" << m_spool->errorString();
            refuse(500, kUploadFailedCode, QStringLiteral("上传失败，请稍后重试"));
            return;
        }
    } else if (length > m_limits.maxBodyBytes) {
        refuse(413, 413, QStringLiteral("上传内容过大"));
        return;
    }
    if (length != 0)
        startPhase(Phase::Body);
}

void LinkGuard::onBody(QByteArrayView data)
{
    m_received += data.size();
    if (m_spool) {
        if (!m_spool->write(data)) {
            qWarning().noquote() << "[devserver] writing a spooled upload failed:" << m_spool->errorString();
            refuse(500, kUploadFailedCode, QStringLiteral("上传失败，请稍后重试"));
            return;
        }
        // A body that keeps coming keeps its time: only a silent one is cut.
        startPhase(Phase::Body);
        return;
    }
    // A chunked body is cut off at the limit.
    if (m_received > m_limits.maxBodyBytes) {
        refuse(413, 413, QStringLiteral("上传内容过大"));
        return;
    }
    m_body.append(data);
}

void LinkGuard::onEnd()
{
    Ready ready;
    ready.closeAfter = m_closeAfter;
    if (m_framing.upgrades()) {
        ready.upgrade = true;
        ready.head = m_framing.rawHead();
    } else {
        ready.head = handedHead(m_framing.head());
        if (m_spool) {
            ready.body.file = m_spool->finish();
            if (!ready.body.file) {
                qWarning().noquote() << "[devserver] writing a spooled upload failed:" << m_spool->errorString();
                refuse(500, kUploadFailedCode, QStringLiteral("上传失败，请稍后重试"));
                return;
            }
            m_spool.reset();
        } else {
            ready.body.bytes = std::exchange(m_body, {});
        }
    }
    m_ready = std::move(ready);
    startPhase(Phase::Idle);
}

// The head goes to the HTTP server through the socket, alone: its reader, reached through this
// guard's own readyRead, takes that head and nothing else.
void LinkGuard::handOn()
{
    Ready ready = std::move(*m_ready);
    m_ready.reset();
    if (ready.upgrade) {
        handOverWebSocket(ready.head);
        return;
    }
    const QByteArray mark = QByteArray::number(++m_handedCount);
    m_handed = Handed{mark, std::move(ready.body)};
    m_answers.expect();
    unread(ready.head + kHandedMark + ": " + mark + "\r\n\r\n");
    QPointer<LinkGuard> alive = this;
    m_emitting = true;
    emit m_socket->readyRead();
    if (!alive)
        return;
    m_emitting = false;
    if (m_handed) {
        // The HTTP server did not take it: no answer comes.
        m_handed.reset();
        m_answers.withdraw();
        refuse(400, kBadRequestCode, QStringLiteral("请求参数有误"));
        return;
    }
    if (ready.closeAfter)
        closeAfterAnswer();
}

// "Connection: close": the client reads the answer up to the end of the link, and nothing
// it sent after the request is read.
void LinkGuard::closeAfterAnswer()
{
    m_state = State::Closing;
    drain();
    QPointer<QTcpSocket> socket = m_socket;
    m_answers.whenDone([socket] {
        if (socket)
            socket->disconnectFromHost();
    });
    startPhase(Phase::Idle);
}

// From here on the WebSocket's own limits apply; this guard checks the masks.
void LinkGuard::handOverWebSocket(const QByteArray &head)
{
    m_state = State::WebSocket;
    m_phase = Phase::None;
    m_framing.toWebSocket();
    // QWebSocket reads a frame once it is whole, however large.
    m_socket->setReadBufferSize(0);
    // Frames sent with the upgrade, behind its head, are checked as those after it.
    if (!checkFrames(m_socket->peek(m_socket->bytesAvailable())))
        return;
    unread(head);
    QPointer<LinkGuard> alive = this;
    m_emitting = true;
    emit m_socket->readyRead();
    if (alive)
        m_emitting = false;
}

// The link's unread bytes stay in the socket, inside a transaction of this guard's: the HTTP
// server's reader finds nothing new, and with the buffer full the socket stops reading.
void LinkGuard::hide()
{
    m_socket->startTransaction();
    m_hiding = true;
    char *buffer = readBuffer();
    while (m_socket->read(buffer, kReadBytes) > 0) {
    }
}

// The hidden bytes back in view; a transaction the HTTP server's reader left open (it found
// nothing, as it only ever finds the heads handed on) ends.
void LinkGuard::release()
{
    if (std::exchange(m_hiding, false))
        m_socket->rollbackTransaction();
    else if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
}

void LinkGuard::unread(const QByteArray &bytes)
{
    for (qsizetype i = bytes.size(); i-- > 0;)
        m_socket->ungetChar(bytes.at(i));
}

void LinkGuard::readerConnected()
{
    if (m_state != State::WebSocket || m_reconnecting)
        return;
    m_seen = m_socket->bytesAvailable();
    m_reconnecting = true;
    // The hand-over to the WebSocket drops the readers the HTTP server knew of.
    if (!m_inspect)
        m_inspect = connect(m_socket, &QTcpSocket::readyRead, this, &LinkGuard::onReadyRead);
    QObject::disconnect(m_afterRead);
    // QWebSocket may read in a queued call, so the measure is queued too, behind it.
    m_afterRead = connect(
        m_socket, &QTcpSocket::readyRead, this,
        [this] {
            if (m_state == State::WebSocket)
                m_seen = m_socket->bytesAvailable();
        },
        Qt::QueuedConnection);
    m_reconnecting = false;
}

void LinkGuard::inspectFrames()
{
    const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
    if (data.size() <= m_seen)
        return;
    if (checkFrames(QByteArrayView(data).sliced(m_seen)))
        m_seen = data.size();
}

// False when a frame broke the protocol and the link was refused for it.
bool LinkGuard::checkFrames(QByteArrayView bytes)
{
    for (;;) {
        const HttpFraming::Piece p = m_framing.next(bytes);
        bytes = bytes.sliced(p.used);
        if (p.kind == HttpFraming::Piece::Kind::More)
            return true;
        if (p.kind == HttpFraming::Piece::Kind::Error || (p.kind == HttpFraming::Piece::Kind::Frame && !p.masked)) {
            refuseWebSocket();
            return false;
        }
    }
}

void LinkGuard::drop(const QString &why, Close how)
{
    logDropped(m_peer, why);
    m_phase = Phase::None;
    const bool wasIdle = m_answers.idle();
    if (m_state != State::Refused)
        m_state = State::Closing;
    m_ready.reset();
    m_spool.reset();
    drain();
    QPointer<QTcpSocket> socket = m_socket;
    if (how == Close::Cut) {
        // Not inside the write that went past the cap: the rest of that answer goes nowhere.
        m_cut = true;
        QMetaObject::invokeMethod(
            m_socket,
            [socket] {
                if (socket)
                    socket->abort();
            },
            Qt::QueuedConnection);
        return;
    }
    const int graceMs = m_limits.links.closeGraceMs;
    const auto close = [socket, graceMs] {
        if (!socket)
            return;
        socket->disconnectFromHost();
        QTimer::singleShot(graceMs, socket, [socket] {
            if (socket)
                socket->abort();
        });
    };
    if (how == Close::Quiet) {
        close();
        return;
    }
    // A peer too slow with its request still gets the answers it asked for before it.
    if (wasIdle && m_socket->bytesToWrite() == 0)
        m_answers.add(ownAnswer(408, kBadRequestCode, QStringLiteral("请求超时")));
    m_answers.whenDone(close);
    // An answer that is never written, or never read, ends it all the same.
    if (!m_answers.idle())
        startPhase(Phase::Idle);
}

void LinkGuard::refuse(int status, int code, const QString &message)
{
    m_state = State::Refused;
    m_phase = Phase::None;
    m_ready.reset();
    m_spool.reset();
    m_answers.add(ownAnswer(status, code, message));
    // The rest of the body is read and dropped while it keeps coming: closing on a sender
    // still writing resets the link, and the peer loses the answer with it. A link that
    // falls silent (or sends past the cap) goes.
    m_linger = new QTimer(m_socket);
    m_linger->setSingleShot(true);
    QPointer<QTcpSocket> socket = m_socket;
    connect(m_linger, &QTimer::timeout, m_socket, [socket] {
        if (socket)
            socket->abort();
    });
    drain();
}

void LinkGuard::refuseWebSocket()
{
    m_state = State::Refused;
    m_phase = Phase::None;
    QObject::disconnect(m_afterRead);
    // Nothing of the offending frame reaches QWebSocket.
    m_socket->read(m_socket->bytesAvailable());
    m_socket->write(kProtocolErrorClose, sizeof kProtocolErrorClose);
    m_socket->flush();
    m_socket->disconnectFromHost();
    QPointer<QTcpSocket> socket = m_socket;
    QTimer::singleShot(kLingerMs, m_socket, [socket] {
        if (socket)
            socket->abort();
    });
}

void LinkGuard::drain()
{
    release();
    char *buffer = readBuffer();
    for (qint64 n; (n = m_socket->read(buffer, kReadBytes)) > 0;)
        m_dropped += n;
    if (m_dropped > kMaxLingerBytes) {
        m_socket->abort();
        return;
    }
    if (m_linger)
        m_linger->start(kLingerMs);
}

} // namespace devserver
