#include "http_frontend.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace devserver {

namespace {

constexpr int kBadRequestCode = 1000;
constexpr qint64 kMaxChunkLineBytes = 1024;
constexpr int kListenBacklog = 4096;   // the kernel caps it at net.core.somaxconn
// After a refusal the rest of what the client sends is read and dropped for a moment,
// so that closing does not reset the link before the answer arrived.
constexpr int kLingerMs = 1000;
constexpr qint64 kMaxLingerBytes = 64 * 1024 * 1024;
// A close frame with status 1002: the peer broke the WebSocket protocol.
constexpr char kProtocolErrorClose[] = {char(0x88), char(0x02), char(0x03), char(0xEA)};

// Follows the framing of the requests on one connection, one step ahead of QHttpServer;
// after an upgrade, the framing of the WebSocket, one step ahead of QWebSocket: a client
// frame must be masked, and one that is not closes the link with a protocol error.
class RequestGuard : public QObject {
public:
    RequestGuard(QTcpSocket *socket, QObject *httpServer, HttpLimits limits)
        : QObject(socket), m_socket(socket), m_httpServer(httpServer), m_limits(limits)
    {
        // Connected before the HTTP server's own reader, so it sees each read first.
        m_inspect = connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::inspect);
    }

    // Another reader (the WebSocket handshake, then QWebSocket) connected to readyRead:
    // what it leaves unread is what this guard has seen already, and from now on it is
    // measured again after each read of that reader. QWebSocket may read in a queued
    // call, so the measure is queued too, behind it.
    void readerConnected()
    {
        if (!webSocket() || m_reconnecting)
            return;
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
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, WsHeader, WsPayload, Refused };

    bool webSocket() const { return m_state == State::WsHeader || m_state == State::WsPayload; }

    void inspect()
    {
        if (m_state == State::Refused) {
            drain();
            return;
        }
        const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
        const qsizetype fresh = data.size() - m_seen;
        if (fresh <= 0)
            return;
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
                    m_state = State::Head;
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
                        m_state = State::Head;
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
            m_state = State::WsHeader;
            m_line.clear();
            return;
        }
        m_total = 0;
        if (transfer == "chunked") {
            m_state = State::ChunkSize;
            return;
        }
        m_remaining = lengths ? length.toLongLong() : 0;
        if (m_remaining > m_limits.maxBodyBytes) {
            refuse(413, 413, QStringLiteral("上传内容过大"));
            return;
        }
        m_state = m_remaining > 0 ? State::Body : State::Head;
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
        // The HTTP server reads nothing more of this connection.
        QObject::disconnect(m_socket, nullptr, m_httpServer, nullptr);
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        const QByteArray body = QJsonDocument(QJsonObject{{"code", code}, {"message", message}, {"data", QJsonValue()}})
                                    .toJson(QJsonDocument::Compact);
        const char *reason = status == 413 ? "Payload Too Large" : status == 431 ? "Request Header Fields Too Large"
                                                                                 : "Bad Request";
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body);
        m_socket->flush();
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
};

// Tells its guard when another reader connects to readyRead (see readerConnected).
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
};

class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(QObject *httpServer, HttpLimits limits, QObject *parent)
        : QTcpServer(parent), m_httpServer(httpServer), m_limits(limits)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new GuardedSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->guard = new RequestGuard(socket, m_httpServer, m_limits);
        addPendingConnection(socket);
    }

private:
    QObject *m_httpServer;
    HttpLimits m_limits;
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
    if (!server->listen(address, port)) {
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
    m_dispatch(request, makeResponder(request, socket), socket);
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
