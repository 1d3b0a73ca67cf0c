#pragma once

// Bytes on a bare TCP link to the devserver, for requests no HTTP library would send.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <functional>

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

} // namespace test_support
