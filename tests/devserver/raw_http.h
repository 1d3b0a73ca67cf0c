#pragma once

// Bytes on a bare TCP link to the devserver, for requests no HTTP library would send.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>

namespace test_support {

// Spins the event loop until pred holds or capMs passed (stretched by PEXO_TEST_WAIT_SCALE in
// instrumented builds, which run several times slower).
template <class Pred>
bool waitFor(Pred pred, int capMs = 1000)
{
    static const int scale = std::max(1, qEnvironmentVariableIntValue("PEXO_TEST_WAIT_SCALE"));
    capMs *= scale;
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < capMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return pred();
}

// A link at the socket level: a receive buffer as small as asked, and it reads only when told,
// so the server meets a peer that does not read. Writes the kernel does not take yet wait here.
class RawLink {
public:
    explicit RawLink(quint16 port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        pollfd p{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        m_connected = ::poll(&p, 1, 1000) == 1 && ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
            && error == 0;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length);
        m_localPort = ntohs(local.sin_port);
    }
    ~RawLink() { ::close(m_fd); }
    RawLink(const RawLink &) = delete;
    RawLink &operator=(const RawLink &) = delete;

    bool connected() const { return m_connected; }
    quint16 localPort() const { return m_localPort; }
    bool sendPending() const { return !m_out.isEmpty(); }

    void send(const QByteArray &bytes)
    {
        m_out += bytes;
        pump();
    }
    void pump()
    {
        while (!m_out.isEmpty()) {
            const ssize_t n = ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            m_out.remove(0, n);
        }
    }
    // Sends `bytes` in pieces of the given sizes, taken in turn over and over (none: in one piece),
    // each given to the kernel and left to the server for a turn of its loop before the next.
    void sendInPieces(const QByteArray &bytes, const QList<qsizetype> &pieces)
    {
        qsizetype at = 0;
        for (qsizetype k = 0; at < bytes.size(); ++k) {
            const qsizetype n = pieces.isEmpty() ? bytes.size() : std::max<qsizetype>(1, pieces.at(k % pieces.size()));
            send(bytes.mid(at, n));
            at += n;
            waitFor([&] {
                pump();
                return !sendPending();
            }, 5000);
            QCoreApplication::processEvents();
        }
    }
    // Reads what came, or at most `most` bytes of it; ended once the server closed or reset the link.
    void read(qsizetype most = -1)
    {
        char buffer[65536];
        for (qsizetype left = most < 0 ? std::numeric_limits<qsizetype>::max() : most; left > 0;) {
            const ssize_t n = ::recv(m_fd, buffer, size_t(std::min<qsizetype>(left, sizeof buffer)), 0);
            if (n > 0) {
                got.append(buffer, qsizetype(n));
                left -= n;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                ended = true;
            return;
        }
    }

    QByteArray got;
    bool ended = false;

private:
    int m_fd = -1;
    bool m_connected = false;
    quint16 m_localPort = 0;
    QByteArray m_out;
};

struct RawAnswer {
    int status = 0;          // 0: no status line came
    QByteArray head;
    QByteArray body;
    bool closed = false;     // the server closed the link
    qint64 written = 0;      // bytes the server took before it answered or closed
};

// Sends `bytes`, then `more()` chunks while the link stays open and no answer came, and
// reads until the answer is complete, the link closes or capMs passed.
inline RawAnswer rawHttp(quint16 port, const QByteArray &bytes, std::function<QByteArray()> more = {},
                         int capMs = 1000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    RawAnswer out;
    if (!socket.waitForConnected(capMs))
        return out;
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&out] { out.closed = true; });
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [&out](qint64 n) { out.written += n; });
    socket.write(bytes);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    auto complete = [&] {
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = got.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        if (at < 0)
            return true;
        const qsizetype eol = head.indexOf("\r\n", at);
        const qint64 length = head.mid(at + 15, eol < 0 ? -1 : eol - at - 15).trimmed().toLongLong();
        return got.size() - end - 4 >= length;
    };
    while (!out.closed && !complete() && t.elapsed() < capMs) {
        if (more && socket.bytesToWrite() < 1 << 20) {
            const QByteArray chunk = more();
            if (!chunk.isEmpty())
                socket.write(chunk);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        socket.waitForReadyRead(2);
        got += socket.readAll();
    }
    got += socket.readAll();
    const qsizetype end = got.indexOf("\r\n\r\n");
    out.head = end < 0 ? got : got.left(end);
    out.body = end < 0 ? QByteArray() : got.mid(end + 4);
    if (got.startsWith("HTTP/1."))
        out.status = got.mid(9, 3).toInt();
    return out;
}

// Where the answers at the start of what a link read lie, each cut off by its Content-Length:
// the end of each whole one (its head and its body), and where what follows the last one begins.
struct AnswerBounds {
    qsizetype head = 0;
    qsizetype body = 0;      // just after the head's blank line
    qsizetype end = 0;
};

inline QList<AnswerBounds> answerBounds(const QByteArray &bytes)
{
    QList<AnswerBounds> out;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0 || !QByteArrayView(bytes).sliced(at).startsWith("HTTP/1."))
            break;
        qint64 length = -1;
        for (const QByteArray &line : bytes.mid(at, end - at).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (length < 0 || bytes.size() - end - 4 < length)
            break;
        out.append({at, end + 4, end + 4 + qsizetype(length)});
        at = end + 4 + qsizetype(length);
    }
    return out;
}

// The whole answers at the start of what a link read; what follows the last one (an answer still
// arriving, or bytes that are none) is left in `rest`.
struct SplitAnswers {
    QList<RawAnswer> whole;
    QByteArray rest;
};

inline SplitAnswers splitAnswers(const QByteArray &bytes)
{
    SplitAnswers out;
    qsizetype at = 0;
    for (const AnswerBounds &b : answerBounds(bytes)) {
        RawAnswer a;
        a.head = bytes.mid(b.head, b.body - 4 - b.head);
        a.status = a.head.mid(9, 3).toInt();
        a.body = bytes.mid(b.body, b.end - b.body);
        out.whole.append(a);
        at = b.end;
    }
    out.rest = bytes.mid(at);
    return out;
}

} // namespace test_support
