#include "http_frontend.h"

#include <QDebug>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_set>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <cerrno>
#endif

namespace devserver {

namespace {

constexpr int kBadRequestCode = 1000;
// Marks a head whose body this front spooled; any the client sent is dropped.
constexpr char kSpoolHeader[] = "x-pexo-spool";
constexpr qint64 kMaxChunkLineBytes = 1024;
constexpr int kListenBacklog = 4096;   // the kernel caps it at net.core.somaxconn
// After a refusal the rest of what the client sends is read and dropped for a moment,
// so that closing does not reset the link before the answer arrived.
constexpr int kLingerMs = 1000;
constexpr qint64 kMaxLingerBytes = 64 * 1024 * 1024;
// A close frame with status 1002: the peer broke the WebSocket protocol.
constexpr char kProtocolErrorClose[] = {char(0x88), char(0x02), char(0x03), char(0xEA)};
// What a paused link may still bring into the socket's buffer; the kernel holds the rest back.
constexpr qint64 kPausedReadBytes = 64 * 1024;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString peerName(const QTcpSocket *socket)
{
    return socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
}

void logDropped(const QString &peer, const QString &why)
{
    qWarning().noquote() << "[devserver] dropped link" << peer << "-" << why;
}

class RequestGuard;

// The guards of the open links, whose deadlines one timer looks at: a timer per link cost a
// registration at every request.
class GuardList {
public:
    std::unordered_set<RequestGuard *> guards;
};

// Follows the framing of the requests on one connection, one step ahead of QHttpServer;
// after an upgrade, the framing of the WebSocket, one step ahead of QWebSocket: a client
// frame must be masked, and one that is not closes the link with a protocol error.
class RequestGuard : public QObject {
public:
    RequestGuard(QTcpSocket *socket, QObject *httpServer, HttpLimits limits, std::shared_ptr<GuardList> list)
        : QObject(socket), m_socket(socket), m_httpServer(httpServer), m_limits(limits), m_list(std::move(list)),
          m_peer(peerName(socket))
    {
        // Connected before the HTTP server's own reader, so it sees each read first.
        m_inspect = connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::inspect);
        connect(socket, &QTcpSocket::bytesWritten, this, &RequestGuard::written);
        m_list->guards.insert(this);
        // Its first request's head is due from the start.
        startPhase(Phase::Head);
    }

    ~RequestGuard() override { m_list->guards.erase(this); }

    // Called by the socket after each write of an answer: past the cap the link goes.
    bool overCap() const
    {
        return !webSocket() && m_state != State::Refused && m_socket->bytesToWrite() > m_limits.links.maxOutputBytes;
    }

    // A link cut for its answers takes no more of them.
    bool cut() const { return m_cut; }

    void dropOverCap()
    {
        drop(QStringLiteral("over %1 bytes of answers waiting to be read").arg(m_limits.links.maxOutputBytes),
             Close::Cut);
    }

    // The spooled body of the request whose head this link handed on with that token.
    std::shared_ptr<QFile> takeSpooled(const QByteArray &token)
    {
        if (!m_spooled || token.isEmpty() || token != m_spoolToken)
            return nullptr;
        m_spoolToken.clear();
        return std::exchange(m_spooled, nullptr);
    }

    // The time limit of the phase the link is in.
    void sweep(qint64 now)
    {
        if (m_phase == Phase::None || now < m_deadline)
            return;
        const LinkLimits &l = m_limits.links;
        switch (m_phase) {
        case Phase::Head:
            if (m_state == State::Head && m_line.isEmpty() && !m_holding) {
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

    // Another reader (the WebSocket handshake, then QWebSocket) connected to readyRead:
    // what it leaves unread is what this guard has seen already, and from now on it is
    // measured again after each read of that reader. QWebSocket may read in a queued
    // call, so the measure is queued too, behind it.
    void readerConnected()
    {
        if (!webSocket() || m_reconnecting)
            return;
        // The IM service keeps the time limits of its links.
        m_phase = Phase::None;
        m_seen = m_socket->bytesAvailable();
        m_reconnecting = true;
        // The hand-over to the WebSocket drops the readers the HTTP server knew of.
        if (!m_inspect)
            m_inspect = connect(m_socket, &QTcpSocket::readyRead, this, &RequestGuard::inspect);
        QObject::disconnect(m_afterRead);
        m_afterRead = connect(
            m_socket, &QTcpSocket::readyRead, this,
            [this] {
                if (webSocket())
                    m_seen = m_socket->bytesAvailable();
            },
            Qt::QueuedConnection);
        m_reconnecting = false;
    }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, WsHeader, WsPayload, Spool, Refused };
    // Whose turn it is: the peer's to finish a head or a body, or (Idle) the peer's to read the
    // answers and send the next request.
    enum class Phase { None, Head, Body, Idle };
    enum class Close { Timeout, Quiet, Cut };

    bool webSocket() const { return m_state == State::WsHeader || m_state == State::WsPayload; }

    void startPhase(Phase phase)
    {
        const LinkLimits &l = m_limits.links;
        m_phase = phase;
        const int ms = phase == Phase::Head ? l.headerTimeoutMs : phase == Phase::Body ? l.bodyTimeoutMs : l.idleTimeoutMs;
        m_deadline = steadyMs() + ms;
    }

    void written()
    {
        // Answers that move keep an idle link's time running from their last write.
        if (m_phase == Phase::Idle)
            startPhase(Phase::Idle);
        if (m_paused && m_socket->bytesToWrite() <= m_limits.links.pauseOutputBytes / 2)
            resume();
    }

    // While the link's answers wait, what it sends stays in the socket: read inside a transaction
    // of the guard's own, the HTTP server's reader finds nothing new, and with the buffer full the
    // socket stops reading and the peer's sending stops in the kernel.
    void pause()
    {
        m_paused = true;
        m_socket->setReadBufferSize(kPausedReadBytes);
        m_socket->startTransaction();
        hold();
        startPhase(Phase::Idle);
    }

    void hold() { m_socket->read(m_socket->bytesAvailable()); }

    void resume()
    {
        m_paused = false;
        m_socket->rollbackTransaction();
        m_socket->setReadBufferSize(0);
        if (m_socket->bytesAvailable() > 0) {
            QPointer<QTcpSocket> socket = m_socket;
            QMetaObject::invokeMethod(
                m_socket,
                [socket] {
                    if (socket)
                        emit socket->readyRead();
                },
                Qt::QueuedConnection);
        }
    }

    // Timeout: a 408 goes first when nothing else is on its way. Quiet: the link is closed once
    // what is queued is written. Cut: what is queued goes with it.
    void drop(const QString &why, Close how)
    {
        logDropped(m_peer, why);
        m_phase = Phase::None;
        m_state = State::Refused;
        QObject::disconnect(m_socket, nullptr, m_httpServer, nullptr);
        if (m_paused) {
            m_paused = false;
            m_socket->rollbackTransaction();
        }
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        m_socket->read(m_socket->bytesAvailable());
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
        if (how == Close::Timeout && m_socket->bytesToWrite() == 0)
            writeAnswer(408, kBadRequestCode, QStringLiteral("请求超时"));
        m_socket->disconnectFromHost();
        QTimer::singleShot(m_limits.links.closeGraceMs, m_socket, [socket] {
            if (socket)
                socket->abort();
        });
    }

    void writeAnswer(int status, int code, const QString &message)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{"code", code}, {"message", message}, {"data", QJsonValue()}})
                                    .toJson(QJsonDocument::Compact);
        const char *reason = status == 413   ? "Payload Too Large"
                             : status == 431 ? "Request Header Fields Too Large"
                             : status == 408 ? "Request Timeout"
                             : status == 500 ? "Internal Server Error"
                                             : "Bad Request";
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body);
        m_socket->flush();
    }

    void inspect()
    {
        if (m_state == State::Refused) {
            drain();
            return;
        }
        if (m_paused) {
            hold();
            return;
        }
        if (m_state == State::Spool) {
            spool();
            return;
        }
        if (m_holding) {
            holdHead();
            return;
        }
        // Between requests the HTTP server holds no transaction; inside one it reads on to its end.
        if (!webSocket() && m_socket->bytesToWrite() > m_limits.links.pauseOutputBytes
            && !m_socket->isTransactionStarted()) {
            pause();
            return;
        }
        const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
        const qsizetype fresh = data.size() - m_seen;
        if (fresh <= 0)
            return;
        // A request that may be an upload is held back from the HTTP server until its head shows.
        if (m_seen == 0 && m_state == State::Head && m_line.isEmpty() && !m_released
            && !m_socket->isTransactionStarted() && maySpool(data)) {
            m_holding = true;
            m_held.clear();
            m_socket->startTransaction();
            startPhase(Phase::Head);
            holdHead();
            return;
        }
        feed(data.constData() + m_seen, fresh);
        // The HTTP server reads all of it next; the WebSocket reader tells what it left.
        m_seen = webSocket() ? data.size() : 0;
    }

    void feed(const char *p, qsizetype n)
    {
        qsizetype i = 0;
        while (i < n && m_state != State::Refused) {
            switch (m_state) {
            case State::Head: {
                if (m_phase == Phase::Idle || m_line.isEmpty())
                    startPhase(Phase::Head);
                const qsizetype take = n - i;
                m_line.append(p + i, take);
                const qsizetype end = m_line.indexOf("\r\n\r\n");
                if (end < 0) {
                    i += take;
                    if (m_line.size() > m_limits.maxHeadBytes)
                        refuse(431, kBadRequestCode, QStringLiteral("请求头过大"));
                    break;
                }
                // Hand back what lies after the head.
                const qsizetype used = take - (m_line.size() - (end + 4));
                i += used;
                const QByteArray head = m_line.left(end);
                m_line.clear();
                onHead(head);
                break;
            }
            case State::Body: {
                const qint64 take = std::min<qint64>(m_remaining, n - i);
                i += take;
                m_remaining -= take;
                if (m_remaining == 0)
                    requestEnded();
                break;
            }
            case State::ChunkSize:
            case State::Trailer: {
                const char c = p[i++];
                m_line.append(c);
                if (m_line.size() > kMaxChunkLineBytes) {
                    refuse(400, kBadRequestCode, QStringLiteral("请求参数有误"));
                    break;
                }
                if (!m_line.endsWith("\r\n"))
                    break;
                const QByteArray line = m_line.chopped(2);
                m_line.clear();
                if (m_state == State::Trailer) {
                    if (line.isEmpty())
                        requestEnded();
                    break;
                }
                onChunkSize(line);
                break;
            }
            case State::ChunkData: {
                const qint64 take = std::min<qint64>(m_remaining, n - i);
                i += take;
                m_remaining -= take;
                if (m_remaining == 0)
                    m_state = State::ChunkEnd;
                break;
            }
            case State::ChunkEnd: {
                m_line.append(p[i++]);
                if (m_line.size() < 2)
                    break;
                if (m_line != "\r\n") {
                    refuse(400, kBadRequestCode, QStringLiteral("请求参数有误"));
                    break;
                }
                m_line.clear();
                m_state = State::ChunkSize;
                break;
            }
            case State::WsHeader: {
                m_line.append(p[i++]);
                if (m_line.size() < 2)
                    break;
                const auto second = quint8(m_line.at(1));
                if (!(second & 0x80)) {
                    refuseWebSocket();
                    break;
                }
                const int lengthBytes = (second & 0x7f) == 126 ? 2 : (second & 0x7f) == 127 ? 8 : 0;
                if (m_line.size() < 2 + lengthBytes + 4)
                    break;
                quint64 length = second & 0x7f;
                if (lengthBytes > 0) {
                    length = 0;
                    for (int k = 0; k < lengthBytes; ++k)
                        length = (length << 8) | quint8(m_line.at(2 + k));
                }
                m_line.clear();
                if (length > quint64(std::numeric_limits<qint64>::max())) {
                    refuseWebSocket();
                    break;
                }
                m_remaining = qint64(length);
                m_state = m_remaining > 0 ? State::WsPayload : State::WsHeader;
                break;
            }
            case State::WsPayload: {
                const qint64 take = std::min<qint64>(m_remaining, n - i);
                i += take;
                m_remaining -= take;
                if (m_remaining == 0)
                    m_state = State::WsHeader;
                break;
            }
            case State::Spool:
            case State::Refused:
                break;
            }
        }
    }

    static bool digitsOnly(const QByteArray &v)
    {
        if (v.isEmpty() || v.size() > 18)
            return false;
        return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    void onHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        int lengths = 0;
        QByteArray length;
        QByteArray transfer;
        bool upgrade = false;
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QByteArray line = lines.at(k).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                ++lengths;
                length = value;
            } else if (name == "transfer-encoding") {
                transfer = value.toLower();
            } else if (name == "upgrade" && value.toLower() == "websocket") {
                upgrade = true;
            }
        }
        const auto bad = [this] { refuse(400, kBadRequestCode, QStringLiteral("请求参数有误")); };
        if (lengths > 1 || (lengths == 1 && !digitsOnly(length)) || (lengths == 1 && !transfer.isEmpty())
            || (!transfer.isEmpty() && transfer != "chunked")) {
            bad();
            return;
        }
        if (upgrade) {
            // From here on the WebSocket's own limits apply; this guard checks the masks.
            m_phase = Phase::None;
            m_state = State::WsHeader;
            m_line.clear();
            return;
        }
        m_total = 0;
        if (transfer == "chunked") {
            m_state = State::ChunkSize;
            startPhase(Phase::Body);
            return;
        }
        m_remaining = lengths ? length.toLongLong() : 0;
        if (m_remaining > m_limits.maxBodyBytes) {
            refuse(413, 413, QStringLiteral("上传内容过大"));
            return;
        }
        if (m_remaining == 0) {
            requestEnded();
            return;
        }
        m_state = State::Body;
        startPhase(Phase::Body);
    }

    void requestEnded()
    {
        m_state = State::Head;
        m_released = false;
        startPhase(Phase::Idle);
    }

    // ---- Spooled bodies ----

    bool maySpool(const QByteArray &data) const
    {
        if (!m_limits.spoolsBody)
            return false;
        const qsizetype end = data.indexOf("\r\n");
        if (end < 0)
            return QByteArrayLiteral("POST ").startsWith(data.left(5));
        return m_limits.spoolsBody(data.left(end));
    }

    // Reads the held request inside this guard's transaction until its head is whole.
    void holdHead()
    {
        m_held += m_socket->read(m_socket->bytesAvailable());
        const qsizetype end = m_held.indexOf("\r\n\r\n");
        if (end < 0) {
            const qsizetype line = m_held.indexOf("\r\n");
            if (m_held.size() > m_limits.maxHeadBytes || (line >= 0 && !m_limits.spoolsBody(m_held.left(line))))
                release();
            return;
        }
        const QByteArray head = m_held.left(end);
        const std::optional<qint64> length = spooledLength(head);
        if (!length) {
            release();
            return;
        }
        m_holding = false;
        if (*length > m_limits.maxUploadBytes) {
            refuse(413, 413, QStringLiteral("上传内容过大"));
            return;
        }
        const QByteArray rest = m_held.mid(end + 4);
        m_held.clear();
        // The head and what came of the body are the guard's now; the HTTP server sees neither.
        m_socket->commitTransaction();
        const QString dir = m_limits.spoolDir.isEmpty() ? QDir::tempPath() : m_limits.spoolDir;
        auto file = std::make_shared<QTemporaryFile>(QDir(dir).filePath(QStringLiteral("pexo-upload-XXXXXX")));
        if (!file->open()) {
            qWarning().noquote() << "[devserver] cannot spool an upload in" << dir << "-" << file->errorString();
            refuse(500, 1201, QStringLiteral("上传失败，请稍后重试"));
            return;
        }
        m_spoolHead = head;
        m_spoolFile = std::move(file);
        m_remaining = *length;
        m_state = State::Spool;
        startPhase(Phase::Body);
        const qsizetype taken = qsizetype(std::min<qint64>(rest.size(), m_remaining));
        // What follows the body (a next request) goes back to the link, behind the head handed on.
        unread(rest.mid(taken));
        writeSpool(rest.left(taken));
    }

    // Only a body of a declared length, and a head this guard can hand on without it.
    static std::optional<qint64> spooledLength(const QByteArray &head)
    {
        int lengths = 0;
        QByteArray length;
        for (const QByteArray &raw : head.split('\n')) {
            const QByteArray line = raw.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                ++lengths;
                length = value;
            } else if (name == "transfer-encoding" || name == "upgrade") {
                return std::nullopt;
            }
        }
        if (lengths != 1 || !digitsOnly(length) || length.toLongLong() <= 0)
            return std::nullopt;
        return length.toLongLong();
    }

    // Hands the held bytes back as they came: this guard follows their framing now, and the HTTP
    // server, whose reader comes after it on this read, takes them next.
    void release()
    {
        m_holding = false;
        m_released = true;
        m_held.clear();
        m_socket->rollbackTransaction();
        const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
        feed(data.constData(), data.size());
    }

    void unread(const QByteArray &bytes)
    {
        for (qsizetype i = bytes.size(); i-- > 0;)
            m_socket->ungetChar(bytes.at(i));
    }

    void spool()
    {
        const qint64 take = std::min<qint64>(m_socket->bytesAvailable(), m_remaining);
        if (take > 0)
            writeSpool(m_socket->read(take));
    }

    void writeSpool(const QByteArray &bytes)
    {
        if (bytes.isEmpty() && m_remaining > 0)
            return;
        if (!bytes.isEmpty() && m_spoolFile->write(bytes) != bytes.size()) {
            qWarning().noquote() << "[devserver] writing a spooled upload failed:" << m_spoolFile->errorString();
            m_spoolFile.reset();
            refuse(500, 1201, QStringLiteral("上传失败，请稍后重试"));
            return;
        }
        m_remaining -= bytes.size();
        // A body that keeps coming keeps its time: only a silent one is cut.
        startPhase(Phase::Body);
        if (m_remaining == 0)
            finishSpool();
    }

    // The head goes on to the HTTP server without the body, marked with a token of this link.
    void finishSpool()
    {
        if (!m_spoolFile->flush() || !m_spoolFile->seek(0)) {
            m_spoolFile.reset();
            refuse(500, 1201, QStringLiteral("上传失败，请稍后重试"));
            return;
        }
        m_spoolToken = QUuid::createUuid().toByteArray(QUuid::Id128);
        m_spooled = std::exchange(m_spoolFile, nullptr);
        QByteArray head;
        for (const QByteArray &line : m_spoolHead.split('\n')) {
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (!head.isEmpty() && (name == "content-length" || name == kSpoolHeader || name == "expect"))
                continue;
            head += line.trimmed() + "\r\n";
        }
        head += "Content-Length: 0\r\n" + QByteArray(kSpoolHeader) + ": " + m_spoolToken + "\r\n\r\n";
        m_spoolHead.clear();
        // The HTTP server looked at this link while the body came and found nothing: its open
        // transaction holds no byte, and a byte can only be put back outside one.
        if (m_socket->isTransactionStarted())
            m_socket->rollbackTransaction();
        unread(head);
        // Its reader comes after this guard's on this same read, and takes the head at once.
        requestEnded();
    }

    void onChunkSize(const QByteArray &line)
    {
        const QByteArray size = line.split(';').value(0).trimmed();
        bool ok = !size.isEmpty() && size.size() <= 15;
        const qint64 n = ok ? size.toLongLong(&ok, 16) : 0;
        if (!ok || n < 0 || size.startsWith('-') || size.startsWith('+')) {
            refuse(400, kBadRequestCode, QStringLiteral("请求参数有误"));
            return;
        }
        m_total += n;
        if (m_total > m_limits.maxBodyBytes) {
            refuse(413, 413, QStringLiteral("上传内容过大"));
            return;
        }
        if (n == 0) {
            m_state = State::Trailer;
            return;
        }
        m_remaining = n;
        m_state = State::ChunkData;
    }

    void refuse(int status, int code, const QString &message)
    {
        m_state = State::Refused;
        m_phase = Phase::None;
        // The HTTP server reads nothing more of this connection.
        QObject::disconnect(m_socket, nullptr, m_httpServer, nullptr);
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        writeAnswer(status, code, message);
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
        connect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
    }

    void refuseWebSocket()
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

    void drain()
    {
        m_dropped += m_socket->read(m_socket->bytesAvailable()).size();
        if (m_dropped > kMaxLingerBytes) {
            m_socket->abort();
            return;
        }
        if (m_linger)
            m_linger->start(kLingerMs);
    }

    QTcpSocket *m_socket;
    QObject *m_httpServer;
    HttpLimits m_limits;
    State m_state = State::Head;
    QByteArray m_line;
    qint64 m_remaining = 0;
    qint64 m_total = 0;
    qint64 m_dropped = 0;
    QPointer<QTimer> m_linger; // runs while a refused link is drained
    qsizetype m_seen = 0;
    QMetaObject::Connection m_inspect;
    QMetaObject::Connection m_afterRead;
    bool m_reconnecting = false;
    std::shared_ptr<GuardList> m_list;
    QString m_peer;           // kept: a link that went has no peer address to name
    Phase m_phase = Phase::None;
    qint64 m_deadline = 0;    // steady ms at which the phase's time is up
    bool m_paused = false;    // the link's requests wait (see pause)
    bool m_cut = false;
    // A request held back until its head shows whether its body is spooled.
    bool m_holding = false;
    bool m_released = false;  // this request was looked at and goes to the HTTP server as it is
    QByteArray m_held;
    QByteArray m_spoolHead;
    std::shared_ptr<QTemporaryFile> m_spoolFile;   // being written
    std::shared_ptr<QFile> m_spooled;              // whole, waiting for its dispatch
    QByteArray m_spoolToken;
};

// Tells its guard when another reader connects to readyRead (see readerConnected), and after
// each write whether the link's answers went past the cap.
class GuardedSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;
    QPointer<RequestGuard> guard;

protected:
    void connectNotify(const QMetaMethod &signal) override
    {
        QTcpSocket::connectNotify(signal);
        static const QMetaMethod readyRead = QMetaMethod::fromSignal(&QIODevice::readyRead);
        if (signal == readyRead && guard)
            guard->readerConnected();
    }

    qint64 writeData(const char *data, qint64 len) override
    {
        if (guard && guard->cut())
            return len;
        const qint64 n = QTcpSocket::writeData(data, len);
        if (guard && guard->overCap())
            guard->dropOverCap();
        return n;
    }
};

class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(QObject *httpServer, HttpLimits limits, QObject *parent)
        : QTcpServer(parent), m_httpServer(httpServer), m_limits(limits), m_list(std::make_shared<GuardList>())
    {
        const LinkLimits &l = limits.links;
        const int shortest = std::min({l.headerTimeoutMs, l.bodyTimeoutMs, l.idleTimeoutMs});
        m_sweep.setInterval(std::clamp(shortest / 4, 10, 1000));
        connect(&m_sweep, &QTimer::timeout, this, [this] {
            const qint64 now = steadyMs();
            // A guard that acts may end its link; those go later, not within this loop.
            const std::vector<RequestGuard *> guards(m_list->guards.begin(), m_list->guards.end());
            for (RequestGuard *g : guards) {
                if (m_list->guards.count(g))
                    g->sweep(now);
            }
        });
        m_sweep.start();
        m_rest.setSingleShot(true);
        connect(&m_rest, &QTimer::timeout, this, [this] {
            if (m_notifier)
                m_notifier->setEnabled(true);
        });
    }

    // Accepts on a notifier of its own: Qt's engine keeps the first error it saw (the end of an
    // accept loop, a temporary one), so out of descriptors it took every failure for temporary and
    // tried again at once, with the listening socket still ready: the loop spun and served little.
    // Here the socket rests instead, and the peers wait in its queue.
    bool listenOwn(const QHostAddress &address, quint16 port)
    {
        if (!listen(address, port))
            return false;
#ifdef Q_OS_UNIX
        pauseAccepting();
        m_notifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &GuardedTcpServer::acceptAll);
#endif
        return true;
    }

private:
#ifdef Q_OS_UNIX
    void acceptAll()
    {
        for (int taken = 0; taken < kListenBacklog; ++taken) {
            const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    if (!m_resting)
                        qWarning().noquote() << "[devserver] cannot accept a link:" << qt_error_string(errno)
                                             << "- accepting again in" << m_limits.links.acceptRetryMs << "ms";
                    m_resting = true;
                    m_notifier->setEnabled(false);
                    m_rest.start(m_limits.links.acceptRetryMs);
                }
                return;
            }
            incomingConnection(fd);
            QPointer<GuardedTcpServer> alive = this;
            emit newConnection();
            if (!alive || !isListening())
                return;
        }
    }
#endif

    // Taking a link switches Qt's own accepting on again; it stays off, and this server's notifier
    // (which an event dispatcher with one reader per descriptor lost to Qt's meanwhile) on.
    QTcpSocket *nextPendingConnection() override
    {
        QTcpSocket *socket = QTcpServer::nextPendingConnection();
        if (socket && m_notifier) {
            pauseAccepting();
            const bool on = m_notifier->isEnabled();
            m_notifier->setEnabled(false);
            m_notifier->setEnabled(on);
        }
        return socket;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (m_resting) {
            m_resting = false;
            qWarning().noquote() << "[devserver] accepting links again";
        }
        auto *socket = new GuardedSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Answers go out as written: with Nagle's wait, the last part of a large frame (a page of
        // conversations) waited for the peer's delayed acknowledgement, 40 ms a page.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->guard = new RequestGuard(socket, m_httpServer, m_limits, m_list);
        addPendingConnection(socket);
    }

private:
    QObject *m_httpServer;
    HttpLimits m_limits;
    std::shared_ptr<GuardList> m_list;
    QTimer m_sweep;
    QTimer m_rest;
    QSocketNotifier *m_notifier = nullptr;
    bool m_resting = false;
};

// "Connection: close" (a token list, any case): the client reads the answer up to the end of the link.
bool asksToClose(const QHttpServerRequest &request)
{
    const QList<QByteArray> tokens = request.value("Connection").split(',');
    return std::any_of(tokens.begin(), tokens.end(),
                       [](const QByteArray &t) { return t.trimmed().compare("close", Qt::CaseInsensitive) == 0; });
}

// Every answer is one write: closing once it is queued lets it drain first. A held answer
// (a delay injection) closes the link when it has been written.
void closeAfterAnswer(QTcpSocket *socket)
{
    if (socket->bytesToWrite() > 0) {
        socket->disconnectFromHost();
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, once] {
        QObject::disconnect(*once);
        socket->disconnectFromHost();
    });
}

} // namespace

HttpFrontend::HttpFrontend(Dispatch dispatch, HttpLimits limits, QObject *parent)
    : QAbstractHttpServer(parent), m_dispatch(std::move(dispatch)), m_limits(limits)
{
}

quint16 HttpFrontend::listenGuarded(const QHostAddress &address, quint16 port)
{
    auto *server = new GuardedTcpServer(this, m_limits, this);
    // Qt's 50 drops the handshakes of a burst of clients, each of which tries again a second later.
    server->setListenBacklogSize(kListenBacklog);
    if (!server->listenOwn(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

bool HttpFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Accepting an upgrade without answering it lets the base class hand the socket over
    // as a WebSocket connection (newWebSocketConnection).
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    const bool close = asksToClose(request);
    std::shared_ptr<QFile> body;
    if (auto *guarded = dynamic_cast<GuardedSocket *>(socket); guarded && guarded->guard)
        body = guarded->guard->takeSpooled(request.value(kSpoolHeader));
    m_dispatch(request, makeResponder(request, socket), socket, std::move(body));
    if (close)
        closeAfterAnswer(socket);
    return true;
}

void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    if (asksToClose(request))
        closeAfterAnswer(socket);
}

} // namespace devserver

#include "moc_http_frontend.cpp"
