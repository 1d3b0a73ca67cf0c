// The HTTP front as a party to trust: bodies are bounded before they are read, broken
// framing is refused, the control API answers only its own loopback address, and the
// IM WebSocket bounds its messages.

#include "test_main.h"
#include "devserver_fixture.h"
#include "raw_http.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::rawHttp;

namespace {

// Talks to a devserver, made anew by init() for every test and data row, mostly through
// hand-written bytes, because a regular client would not send lengths, chunks or frames this
// wrong. Requests built by post() go out through rawHttp(), and the tests look at the status, at
// the code in the JSON envelope and at m_routeRuns, which shows whether a refused request got as
// far as an API route. The WebSocket tests build their own frames with wsFrame() where masking
// matters and use QWebSocket where a correct client will do.
constexpr qint64 kLimit = 16 * 1024 * 1024;

// Adds the blank line but no Content-Length, so a caller can leave it out, repeat it or state a
// wrong one. Each line in `headers` must bring its own CR LF, or it runs into the blank line.
QByteArray post(const QByteArray &path, const QByteArray &headers, const QByteArray &body = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

// Gives -1 when the body is no JSON object or has no numeric code, so a missing envelope never
// passes for code 0.
int envelopeCode(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value("code").toInt(-1);
}

// One client text frame, masked as a client must or not.
QByteArray wsFrame(const QByteArray &payload, bool masked)
{
    QByteArray f;
    f.append(char(0x81));
    const char maskBit = masked ? char(0x80) : char(0);
    // The shortest length form that fits is used. The 38 bytes of ping(1) go in the second byte;
    // with a padding of 300 the payload has 338 bytes, written as 126, 0x01, 0x52.
    if (payload.size() < 126) {
        f.append(char(maskBit | char(payload.size())));
    } else if (payload.size() < 65536) {
        f.append(char(maskBit | 126));
        f.append(char(payload.size() >> 8));
        f.append(char(payload.size() & 0xff));
    } else {
        f.append(char(maskBit | 127));
        for (int k = 7; k >= 0; --k)
            f.append(char((quint64(payload.size()) >> (8 * k)) & 0xff));
    }
    if (!masked)
        return f + payload;
    const QByteArray key("\x12\x34\x56\x78", 4);
    f.append(key);
    // Each payload byte is XORed with the key byte at its index modulo 4: a leading '{' (0x7b)
    // goes out as 0x7b ^ 0x12 = 0x69. The header and the key itself stay plain.
    for (qsizetype i = 0; i < payload.size(); ++i)
        f.append(char(payload.at(i) ^ key.at(i % 4)));
    return f;
}

// The padding only makes the message longer. The JSON around it takes 38 bytes with a one-digit
// id, so the payload is always larger than `padding`.
QByteArray ping(int id, int padding = 0)
{
    return QJsonDocument(QJsonObject{{"id", id}, {"op", "ping"}, {"args", QJsonObject{{"pad", QString(padding, 'p')}}}})
        .toJson(QJsonDocument::Compact);
}

// What a bare WebSocket client saw of the server: data frames, the close status, the end.
struct WsSeen {
    int frames = 0;
    int closeStatus = 0;   // 0: no close frame came
    bool closed = false;
};

} // namespace

class TestHttpFront : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> f;
    // Calls of the API observer since init(); 0 after a refusal means that no observed route ran.
    int m_routeRuns = 0;

    quint16 port() const { return f->server().port(); }

private slots:
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        m_routeRuns = 0;
        // The observer is set on the new server each time, since cleanup() destroys the one before
        // together with its observer.
        f->server().setApiObserver([this](QHttpServerRequest::Method, const QString &) { ++m_routeRuns; });
    }
    void cleanup() { f.reset(); }

    void brokenFraming_data()
    {
        // The rows bring the HTTP status and the envelope's code separately: broken framing is 400
        // with code 1000, a body over the limit 413 with code 413.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        const QByteArray path = "/api/v1/auth/sms/send";
        const QByteArray json = "Content-Type: application/json\r\n";
        QTest::newRow("negative length") << post(path, json + "Content-Length: -5\r\n", "{}") << 400 << 1000;
        QTest::newRow("non-numeric length") << post(path, json + "Content-Length: 12abc\r\n", "{}") << 400 << 1000;
        QTest::newRow("two lengths") << post(path, json + "Content-Length: 2\r\nContent-Length: 2\r\n", "{}") << 400 << 1000;
        QTest::newRow("length and chunked") << post(path, json + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "{}")
                                            << 400 << 1000;
        QTest::newRow("bad chunk size") << post(path, json + "Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n")
                                        << 400 << 1000;
        QTest::newRow("negative chunk size") << post(path, json + "Transfer-Encoding: chunked\r\n", "-2\r\n{}\r\n0\r\n\r\n")
                                             << 400 << 1000;
        // One byte over the limit, 16777217. No body follows in this row or the next, so the
        // answer has to come from the head alone.
        QTest::newRow("declared length over the limit")
            << post(path, json + "Content-Length: " + QByteArray::number(kLimit + 1) + "\r\n") << 413 << 413;
        QTest::newRow("declared length of a terabyte")
            << post(path, json + "Content-Length: 1000000000000\r\n") << 413 << 413;
        // The framing of this row is right; it is the content that is refused, because the body
        // must be an object.
        QTest::newRow("JSON array body") << post("/_dev/users/create", json + "Content-Length: 2\r\n", "[]") << 400 << 1000;
    }
    // Refused with the envelope, and no route ran on an empty body.
    void brokenFraming()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(int, code);
        const auto answer = rawHttp(port(), request);
        QCOMPARE(answer.status, status);
        QCOMPARE(envelopeCode(answer.body), code);
        // The row with "[]" is left out because its framing is fine, so it may get further than
        // the others. The 413 rows are left to the tests on size below.
        if (code == 1000 && !request.contains("[]"))
            QCOMPARE(m_routeRuns, 0);
    }

    // A declared length over the limit is answered at once, with nothing of the body sent: past
    // the memory cap for a body held in memory, past the upload cap for an upload.
    void oversizedDeclaredLengthAnsweredBeforeTheBody_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("length");
        QTest::newRow("held in memory") << QByteArray("/api/v1/user/profile") << QByteArray("300000000");
        // 5000000000 does not fit in 32 bits, so this row also needs the length to be held in a
        // wider type.
        QTest::newRow("upload") << QByteArray("/api/v1/upload/image") << QByteArray("5000000000");
    }
    void oversizedDeclaredLengthAnsweredBeforeTheBody()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, length);
        // Only the head is sent. A server that waited for the declared body before answering would
        // wait in vain.
        const auto answer = rawHttp(port(), post(path, "Content-Length: " + length + "\r\n"));
        QCOMPARE(answer.status, 413);
        QCOMPARE(m_routeRuns, 0);
    }

    // A chunked body is cut off at the limit: the server stops reading and answers 413.
    void endlessChunkedBodyStopsAtTheLimit()
    {
        // Each chunk is 1 MiB, with its size written in hex as "100000". No chunk of size zero is
        // ever sent, so the body does not end by itself and the 413 has to come from the limit.
        const QByteArray chunk = QByteArray(1024 * 1024, 'x');
        const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        int sent = 0;
        // rawHttp() takes further bytes from the callback, and an empty array means there are no
        // more. `sent` counts the chunks taken, so a value below 64 shows that the answer did not
        // wait for all of them.
        const auto answer = rawHttp(
            port(), post("/api/v1/upload/image", "Transfer-Encoding: chunked\r\n"),
            [&]() -> QByteArray {
                // Well past the limit if the server kept reading.
                if (sent >= 64)
                    return {};
                ++sent;
                return framed;
            },
            3000);
        QCOMPARE(answer.status, 413);
        QVERIFY(sent < 64);
        QCOMPARE(m_routeRuns, 0);
    }

    void bodiesWithinTheLimitStillWork()
    {
        const auto chunked = rawHttp(port(), post("/_dev/sms/last", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
                                                  "2\r\n{}\r\n0\r\n\r\n"));
        // Either status shows that the chunked body got through the framing, which would have
        // answered 400 or 413. What the route makes of the request does not matter here.
        QVERIFY(chunked.status == 404 || chunked.status == 405);
        const auto plain = f->post(QStringLiteral("/auth/sms/send"), {{"phone", "13800001111"}, {"check", false}});
        QCOMPARE(plain.code(), 0);
    }

    // "Connection: close" ends the link after the answer, a held answer too; without it the
    // same link serves the next request.
    void connectionCloseEndsTheLink_data()
    {
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("closes");
        QTest::newRow("close") << QByteArray("Connection: close\r\n") << 0 << true;
        QTest::newRow("close in a token list") << QByteArray("Connection: TE, Close\r\n") << 0 << true;
        // The answer is held for 50 ms, so the link must stay open until it has gone out and close
        // only then.
        QTest::newRow("close with a held answer") << QByteArray("Connection: close\r\n") << 50 << true;
        QTest::newRow("keep-alive") << QByteArray("Connection: keep-alive\r\n") << 0 << false;
        QTest::newRow("no header") << QByteArray() << 0 << false;
    }
    void connectionCloseEndsTheLink()
    {
        QFETCH(QByteArray, connection);
        QFETCH(int, delayMs);
        QFETCH(bool, closes);
        // Only the held row sets a delay; the others get their answer straight away.
        if (delayMs > 0)
            QCOMPARE(f->dev("POST", "/inject", {{"path", "/app/version"}, {"method", "GET"}, {"delay_ms", delayMs}}).code(), 0);
        // Before the socket: its destructor disconnects, and the slot still writes the flag.
        bool closed = false;
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port());
        QVERIFY(socket.waitForConnected(1000));
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&closed] { closed = true; });
        // The query is signed anew at each call, so the second request on a link that stays open
        // does not reuse the first one's URL.
        const auto request = [&] {
            const QUrl url = f->signedUrl("/app/version", {});
            return "GET " + url.path(QUrl::FullyEncoded).toUtf8() + "?" + url.query(QUrl::FullyEncoded).toUtf8()
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + connection + "\r\n";
        };
        QByteArray got;
        // Adds what has come to `got` at every poll, so an answer split over several reads still
        // counts. The closing brace of the JSON body marks its end; the length header is not read.
        const auto answered = [&] {
            got += socket.readAll();
            return got.count("HTTP/1.1 200") >= 1 && got.contains("\r\n\r\n") && got.endsWith("}");
        };
        socket.write(request());
        QVERIFY(test_support::waitFor(answered));
        if (closes) {
            // The test itself does not close the socket, so the flag can only come from the
            // server's side.
            QVERIFY(test_support::waitFor([&] { return closed; }));
            return;
        }
        // Without this the first answer would satisfy `answered` again before the second one has
        // come.
        got.clear();
        socket.write(request());
        QVERIFY(test_support::waitFor(answered));
        QVERIFY(!closed);
    }

    // A burst of clients connecting while the server is busy (its loop does not run here) all
    // get in at once: a short listen queue drops their handshakes, and each retries a second later.
    void aBurstOfConnectsIsQueued()
    {
        constexpr int kClients = 300;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<pollfd> fds;
        for (int i = 0; i < kClients; ++i) {
            // Non-blocking, so that all connects start at once. connect() normally returns before
            // the handshake is done; its result is not looked at, and the outcome is read from
            // SO_ERROR below.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            fds.push_back({fd, POLLOUT, 0});
            ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        int connected = 0;
        QElapsedTimer timer;
        timer.start();
        // 500 ms is less than the second a dropped handshake waits before its retry, so such a
        // client is missing from the count instead of arriving late.
        while (connected < kClients && timer.elapsed() < 500) {
            ::poll(fds.data(), fds.size(), 20);
            // poll() reports on every descriptor each time, so the count starts from zero again;
            // adding up would count a client once per pass.
            connected = 0;
            for (pollfd &p : fds) {
                int error = 0;
                socklen_t size = sizeof error;
                // A failed connect makes a socket writable too, so POLLOUT alone does not prove a
                // connection.
                if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                    ++connected;
            }
        }
        // Closed before the comparison, because QCOMPARE returns from the function when it fails.
        for (const pollfd &p : fds)
            ::close(p.fd);
        QCOMPARE(connected, kClients);
    }

    void controlApiOnlyFromItsOwnAddress_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("status");
        QTest::newRow("own address, JSON") << QByteArray("127.0.0.1") << QByteArray() << 200;
        QTest::newRow("localhost, JSON") << QByteArray("localhost") << QByteArray() << 200;
        // QTest calls the data function before init() has made the server, so the port is unknown
        // here. "%p" holds its place and the test fills it in.
        QTest::newRow("own origin") << QByteArray("127.0.0.1") << QByteArray("Origin: http://127.0.0.1:%p\r\n") << 200;
        QTest::newRow("web page origin") << QByteArray("127.0.0.1") << QByteArray("Origin: http://evil.example\r\n") << 403;
        QTest::newRow("null origin") << QByteArray("127.0.0.1") << QByteArray("Origin: null\r\n") << 403;
        QTest::newRow("other port origin") << QByteArray("127.0.0.1") << QByteArray("Origin: http://127.0.0.1:1\r\n") << 403;
        QTest::newRow("rebound host name") << QByteArray("evil.example") << QByteArray() << 403;
        QTest::newRow("text/plain") << QByteArray("127.0.0.1") << QByteArray("Content-Type: text/plain\r\n") << 415;
    }
    void controlApiOnlyFromItsOwnAddress()
    {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, extra);
        QFETCH(int, status);
        const QByteArray p = QByteArray::number(port());
        extra.replace("%p", p);
        // A row that brings its own type gets no second one, so the text/plain row is refused for
        // its type and the others are not.
        const QByteArray type = extra.contains("Content-Type") ? QByteArray() : QByteArray("Content-Type: application/json\r\n");
        const QByteArray body = R"({"phone":"13800001111","nickname":"X","role":1,"password":"secret1"})";
        const QByteArray request = "POST /_dev/users/create HTTP/1.1\r\nHost: " + host + ":" + p + "\r\n" + type + extra
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const auto answer = rawHttp(port(), request);
        QCOMPARE(answer.status, status);
        // A refused request changed nothing.
        QSqlQuery q(f->server().db());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM users WHERE phone = '13800001111'")) && q.next());
        // The database is asked directly, so a refusal that came only after the user was written
        // would show up as a count of 1.
        QCOMPARE(q.value(0).toInt(), status == 200 ? 1 : 0);
    }

    void unmaskedClientFrameIsAProtocolError_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<int>("answers");
        QTest::addColumn<bool>("refused");
        // The control row: the same ping passes when it is masked, so the refusals below are due
        // to the missing mask.
        QTest::newRow("masked") << QList<QByteArray>{wsFrame(ping(1), true)} << 1 << false;
        QTest::newRow("unmasked") << QList<QByteArray>{wsFrame(ping(1), false)} << 0 << true;
        // The masked frames ahead of the bad one came in an earlier read and must still be
        // answered.
        QTest::newRow("unmasked behind masked ones")
            << QList<QByteArray>{wsFrame(ping(1), true) + wsFrame(ping(2), true), wsFrame(ping(3), false)} << 2
            << true;
        // The mask bit is in the second byte, so nothing can be decided from the first read.
        QTest::newRow("unmasked, header split across writes")
            << QList<QByteArray>{wsFrame(ping(1), false).left(1), wsFrame(ping(1), false).mid(1)} << 0 << true;
        // The guard follows a masked frame read over several reads (split in its 16-bit length) up to
        // the bad one; what came in the same read as the bad frame is dropped with it.
        const QByteArray longer = wsFrame(ping(1, 300), true);
        QTest::newRow("unmasked behind a masked one read in chunks")
            << QList<QByteArray>{longer.left(3), longer.mid(3, 100), longer.mid(103), wsFrame(ping(2), false)} << 1
            << true;
        QTest::newRow("unmasked in the read that ends a masked one")
            << QList<QByteArray>{longer.left(3), longer.mid(3) + wsFrame(ping(2), false)} << 0 << true;
    }
    void unmaskedClientFrameIsAProtocolError()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(int, answers);
        QFETCH(bool, refused);
        // Before the socket: its destructor disconnects, and the slot still marks the close.
        WsSeen seen;
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port());
        QVERIFY(socket.waitForConnected(1000));
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray got;
        QVERIFY(test_support::waitFor([&] {
            got += socket.readAll();
            return got.contains("\r\n\r\n");
        }));
        QVERIFY2(got.startsWith("HTTP/1.1 101"), got.constData());
        // Whatever came behind the head is kept, as it may already be the start of a server frame.
        got = got.mid(got.indexOf("\r\n\r\n") + 4);
        connect(&socket, &QTcpSocket::disconnected, this, [&] { seen.closed = true; });
        // Server frames are unmasked and small here: opcode, 7-bit length, payload.
        auto read = [&] {
            got += socket.readAll();
            while (got.size() >= 2) {
                // Leaves the loop on an incomplete frame, which stays in `got` for the next call.
                // The longer length forms are not parsed.
                const int length = got.at(1) & 0x7f;
                if (length >= 126 || got.size() < 2 + length)
                    break;
                const int opcode = got.at(0) & 0x0f;
                if (opcode == 0x1 || opcode == 0x2)
                    ++seen.frames;
                else if (opcode == 0x8 && length >= 2)
                    seen.closeStatus = (quint8(got.at(2)) << 8) | quint8(got.at(3));
                got.remove(0, 2 + length);
            }
        };
        for (const QByteArray &w : writes) {
            socket.write(w);
            socket.flush();
            // Each write arrives as a read of its own.
            test_support::waitFor([&] { read(); return false; }, 20);
        }
        if (refused) {
            // read() runs before the flag is looked at, so a close frame that arrived together
            // with the end of the link is still counted.
            QVERIFY(test_support::waitFor([&] { read(); return seen.closed; }));
            QCOMPARE(seen.closeStatus, int(QWebSocketProtocol::CloseCodeProtocolError));
        } else {
            QVERIFY(test_support::waitFor([&] { read(); return seen.frames == answers; }));
            QVERIFY(!seen.closed);
        }
        QCOMPARE(seen.frames, answers);
    }

    // The guard follows the frames exactly: masked frames of every length class, in
    // bursts that arrive in chunks, all pass and are answered.
    void maskedFramesOfEverySizePass()
    {
        QWebSocket ws;
        int answers = 0;
        connect(&ws, &QWebSocket::binaryMessageReceived, this, [&](const QByteArray &) { ++answers; });
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port())));
        QVERIFY(test_support::waitFor([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 1000));
        // These are paddings; the JSON adds 38 bytes, or 39 from id 10 on. So 0 to 80 stay within
        // the 7-bit length, 125 to 4000 take the 16-bit form, and 65535 and above need the 64-bit
        // one.
        const int sizes[] = {0, 1, 80, 125, 126, 127, 200, 4000, 65535, 65536, 70000, 300000};
        int sent = 0;
        for (int round = 0; round < 3; ++round) {
            for (int size : sizes)
                ws.sendTextMessage(QString::fromUtf8(ping(++sent, size)));
        }
        // All 36 pings must be answered: had the guard lost its place in the stream, it would take
        // payload bytes for a header and break off.
        QVERIFY(test_support::waitFor([&] { return answers == sent; }, 1000));
        QCOMPARE(ws.state(), QAbstractSocket::ConnectedState);
    }

    void webSocketFramesAreBounded()
    {
        QWebSocket ws;
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port())));
        QVERIFY(test_support::waitFor([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 1000));
        ws.sendTextMessage(QString(5 * 1024 * 1024, QLatin1Char('a')));
        // Five MiB take a while to reach the guard on a loaded machine; the wait ends at the close.
        QVERIFY(test_support::waitFor([&] { return ws.state() == QAbstractSocket::UnconnectedState; }, 5000));
        // Either code will do: the first comes with the server's close frame, the second is what
        // QWebSocket gives when the link ended without one.
        QVERIFY(ws.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData
                || ws.closeCode() == QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    }
};

PEXO_TEST_GUILESS_MAIN(TestHttpFront)
#include "test_http_front.moc"
