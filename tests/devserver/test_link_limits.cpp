// Peers that do not read, do not finish or come in thousands: each link has time limits and a
// bound on what waits for it, the server says in its log which link it dropped and why, and at
// the open-file limit it keeps serving the links it has and takes new ones again later.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im/im_service.h"
#include "raw_http.h"
#include "request_injections.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocketProtocol>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::RawLink;
using test_support::waitFor;

namespace {

QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void keepLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The server's line about the link from this local port, if it wrote one.
QString dropLine(quint16 port)
{
    const QString needle = QStringLiteral("dropped link 127.0.0.1:%1 ").arg(port);
    for (const QString &line : std::as_const(g_log)) {
        if (line.contains(needle))
            return line;
    }
    return {};
}

QByteArray get(const QByteArray &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A client frame (masked, as a client's must be).
QByteArray wsFrame(const QByteArray &payload)
{
    QByteArray f(1, char(0x81));
    if (payload.size() < 126) {
        f.append(char(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
        f.append(char(0x80 | 126));
        f.append(char(payload.size() >> 8));
        f.append(char(payload.size() & 0xff));
    } else {
        f.append(char(0x80 | 127));
        for (int k = 7; k >= 0; --k)
            f.append(char((quint64(payload.size()) >> (8 * k)) & 0xff));
    }
    const QByteArray key("\x12\x34\x56\x78", 4);
    f.append(key);
    for (qsizetype i = 0; i < payload.size(); ++i)
        f.append(char(payload.at(i) ^ key.at(i % 4)));
    return f;
}

QByteArray imRequest(qint64 id, const QString &op, const QJsonObject &args = {})
{
    return wsFrame(QJsonDocument(QJsonObject{{"id", id}, {"op", op}, {"args", args}}).toJson(QJsonDocument::Compact));
}

// The server's frames in what a link read: data frames counted, the close frame's status kept.
struct ServerFrames {
    int data = 0;
    int closeStatus = 0;
    bool loggedIn = false;
};

ServerFrames serverFrames(QByteArray bytes)
{
    ServerFrames out;
    const qsizetype head = bytes.indexOf("\r\n\r\n");
    if (head < 0)
        return out;
    bytes.remove(0, head + 4);
    qsizetype at = 0;
    while (bytes.size() - at >= 2) {
        const int opcode = bytes.at(at) & 0x0f;
        quint64 length = quint8(bytes.at(at + 1)) & 0x7f;
        qsizetype header = 2;
        if (length == 126 || length == 127) {
            const int extra = length == 126 ? 2 : 8;
            if (bytes.size() - at < 2 + extra)
                break;
            length = 0;
            for (int k = 0; k < extra; ++k)
                length = (length << 8) | quint8(bytes.at(at + 2 + k));
            header += extra;
        }
        if (quint64(bytes.size() - at - header) < length)
            break;
        const QByteArray payload = bytes.mid(at + header, qsizetype(length));
        if (opcode == 0x1 || opcode == 0x2) {
            ++out.data;
            const QJsonObject o = QJsonDocument::fromJson(payload).object();
            if (o.value("id").toInteger() == 1 && o.value("code").toInt(-1) == 0)
                out.loggedIn = true;
        } else if (opcode == 0x8 && payload.size() >= 2) {
            out.closeStatus = (quint8(payload.at(0)) << 8) | quint8(payload.at(1));
        }
        at += header + qsizetype(length);
    }
    return out;
}

// Short limits, so that every link the server gives up on goes within a test's wait. The times
// stretch with the waits in instrumented builds, or a peer's own slow steps would count as idle.
LinkLimits testLimits()
{
    const int scale = std::max(1, qEnvironmentVariableIntValue("PEXO_TEST_WAIT_SCALE"));
    LinkLimits l;
    l.headerTimeoutMs = 200 * scale;
    l.bodyTimeoutMs = 200 * scale;
    l.idleTimeoutMs = 300 * scale;
    l.imIdleTimeoutMs = 300 * scale;
    l.pauseOutputBytes = 64 * 1024;
    l.maxOutputBytes = 2 * 1024 * 1024;
    l.maxImOutputBytes = 256 * 1024;
    l.closeGraceMs = 400 * scale;
    l.acceptRetryMs = 50 * scale;
    return l;
}

constexpr int kBigAnswerBytes = 256 * 1024;
constexpr int kPipelined = 40;

// Process CPU of a child in clock ticks (user and system).
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

} // namespace

class TestLinkLimits : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> f;
    int m_routeRuns = 0;

    quint16 port() const { return f->server().port(); }

    // An IM link signed in over a raw link; the conversation with a second account holds enough
    // history for answers that fill a small receive buffer many times over.
    std::unique_ptr<RawLink> imLink(int receiveBuffer = 0)
    {
        const QString me = f->createUser(QStringLiteral("13800009001")).accid;
        const QString peer = f->createUser(QStringLiteral("13800009002")).accid;
        for (int i = 0; i < 60; ++i)
            f->server().im().sendAsUser(peer, 1, me, 0, QString(2000, QLatin1Char('a' + i % 26)));
        auto link = std::make_unique<RawLink>(port(), receiveBuffer);
        if (!link->connected())
            return {};
        link->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // As a client does, the first frame waits for the upgrade's answer.
        if (!waitFor([&] {
                link->read();
                return link->got.contains("\r\n\r\n");
            }))
            return {};
        link->send(imRequest(1, QStringLiteral("login"),
                             {{"accountId", me}, {"token", f->server().im().mintToken(me)}, {"clientType", 1},
                              {"deviceId", "d1"}}));
        const bool in = waitFor([&] {
            link->read();
            return serverFrames(link->got).loggedIn;
        });
        if (!in) {
            qWarning() << "no sign-in:" << link->got.left(600);
            return {};
        }
        m_history = QJsonObject{{"conversationId", me + "|1|" + peer}, {"limit", 100}};
        return link;
    }
    QJsonObject m_history;

private slots:
    void initTestCase() { g_previousHandler = qInstallMessageHandler(keepLog); }
    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

    void init()
    {
        DevServerConfig config = DevServerFixture::defaultConfig();
        config.links = testLimits();
        f = std::make_unique<DevServerFixture>(config);
        QVERIFY(f->started());
        g_log.clear();
        m_routeRuns = 0;
        f->server().setApiObserver([this](QHttpServerRequest::Method, const QString &) { ++m_routeRuns; });
    }
    void cleanup() { f.reset(); }

    // Every way a peer leaves a link hanging, and how the server ends it (or, for a live peer,
    // does not): the link goes within its limit, and the log names it with the reason.
    void stuckLinksAreDropped_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("reason");       // empty: the link stays
        QTest::addColumn<int>("answer");           // HTTP status the peer read before the end, 0: none
        QTest::addColumn<int>("closeStatus");      // WebSocket close status the peer read, 0: none
        // Closed without an answer: a 408 there would be read as the answer of a request the
        // client wrote on the link just as it went.
        QTest::newRow("link that never sends") << "silent" << "no request within" << 0 << 0;
        QTest::newRow("half-sent head") << "half head" << "request head not complete" << 408 << 0;
        QTest::newRow("head sent a byte at a time") << "dripped head" << "request head not complete" << 0 << 0;
        QTest::newRow("half-sent body") << "half body" << "request body not complete" << 408 << 0;
        QTest::newRow("idle keep-alive link") << "keep-alive"
                                              << QStringLiteral("idle for %1 ms").arg(testLimits().idleTimeoutMs) << 200 << 0;
        QTest::newRow("answers never read") << "no reader" << "answers" << 0 << 0;
        QTest::newRow("IM link without heartbeat") << "im silent" << "no frame from the peer"
                                                   << 0 << int(QWebSocketProtocol::CloseCodeGoingAway);
        QTest::newRow("IM link with heartbeat") << "im pinging" << "" << 0 << 0;
        QTest::newRow("IM peer that does not read") << "im no reader" << "frames waiting to be read"
                                                    << 0 << int(QWebSocketProtocol::CloseCodePolicyViolated);
    }
    void stuckLinksAreDropped()
    {
        QFETCH(QString, peer);
        QFETCH(QString, reason);
        QFETCH(int, answer);
        QFETCH(int, closeStatus);
        std::unique_ptr<RawLink> link;
        // What the peer keeps doing while the server decides.
        std::function<void()> meanwhile = [] {};
        const bool im = peer.startsWith(QLatin1String("im"));
        if (im) {
            link = imLink(peer == QLatin1String("im no reader") ? 4096 : 0);
            QVERIFY(link);
        } else {
            link = std::make_unique<RawLink>(port(), peer == QLatin1String("no reader") ? 4096 : 0);
            QVERIFY(link->connected());
        }
        const QByteArray head = "POST /_dev/sms/last HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        QElapsedTimer clock;
        clock.start();
        if (peer == QLatin1String("half head")) {
            link->send(head);
        } else if (peer == QLatin1String("dripped head")) {
            // One byte every 20 ms: a head that keeps coming, but never ends within the limit.
            meanwhile = [&, sent = qsizetype(0), next = qint64(0)]() mutable {
                if (clock.elapsed() >= next && sent < head.size()) {
                    link->send(head.mid(sent++, 1));
                    next = clock.elapsed() + 20;
                }
            };
        } else if (peer == QLatin1String("half body")) {
            link->send(head + "Content-Length: 100\r\n\r\n{\"phone\":");
        } else if (peer == QLatin1String("keep-alive")) {
            link->send(get("/_dev/app_version"));
            QVERIFY(waitFor([&] {
                link->read();
                return link->got.endsWith("}");
            }));
            // The link served a second request before it fell idle.
            link->send(get("/_dev/app_version"));
        } else if (peer == QLatin1String("no reader")) {
            Injection big;
            big.path = QStringLiteral("/app/version");
            big.body = QByteArray(kBigAnswerBytes, 'x');
            big.times = kPipelined;
            f->server().injections().add(big);
            for (int i = 0; i < kPipelined; ++i)
                link->send(get("/api/v1/app/version"));
        } else if (peer == QLatin1String("im pinging")) {
            // As the client does, at a third of the limit.
            meanwhile = [&, next = qint64(0), id = qint64(100)]() mutable {
                if (clock.elapsed() >= next) {
                    link->send(imRequest(++id, QStringLiteral("ping")));
                    next = clock.elapsed() + 100;
                }
                link->read();
            };
        } else if (peer == QLatin1String("im no reader")) {
            for (int i = 0; i < 200; ++i)
                link->send(imRequest(10 + i, QStringLiteral("message.history"), m_history));
        }
        const auto reads = peer != QLatin1String("no reader") && peer != QLatin1String("im no reader");
        const bool dropped = waitFor(
            [&] {
                meanwhile();
                link->pump();
                if (reads)
                    link->read();
                return !dropLine(link->localPort()).isEmpty();
            },
            reason.isEmpty() ? 900 : 1000);
        if (reason.isEmpty()) {
            QVERIFY2(!dropped, qPrintable(dropLine(link->localPort())));
            QVERIFY(!link->ended);
            // The login's answer and the pings' answers.
            QVERIFY(serverFrames(link->got).data >= 5);
            return;
        }
        QVERIFY2(dropped, qPrintable(g_log.join(QLatin1Char('\n'))));
        QVERIFY2(dropLine(link->localPort()).contains(reason), qPrintable(dropLine(link->localPort())));
        // The peer sees the end (after what was on its way to it).
        QVERIFY(waitFor([&] {
            link->read();
            return link->ended;
        }));
        if (answer)
            QVERIFY2(link->got.contains("HTTP/1.1 " + QByteArray::number(answer)), link->got.left(200).constData());
        if (peer == QLatin1String("silent"))
            QVERIFY2(link->got.isEmpty(), link->got.left(200).constData());
        if (peer == QLatin1String("keep-alive"))
            QCOMPARE(link->got.count("HTTP/1.1 200"), 2);
        if (closeStatus)
            QCOMPARE(serverFrames(link->got).closeStatus, closeStatus);
        if (peer == QLatin1String("no reader"))
            QVERIFY(m_routeRuns < kPipelined);
    }

    // A fresh link whose first request starts late: the head's time runs from its first byte,
    // not from the link's start.
    void lateFirstRequestIsServed()
    {
        RawLink link(port(), 0);
        QVERIFY(link.connected());
        const int head = testLimits().headerTimeoutMs;
        const QByteArray request = get("/_dev/app_version");
        QTest::qWait(head * 7 / 10);
        link.send(request.left(10));
        QTest::qWait(head * 6 / 10);
        link.send(request.mid(10));
        QVERIFY(waitFor([&] {
            link.read();
            return link.got.endsWith("}");
        }));
        QVERIFY2(link.got.startsWith("HTTP/1.1 200"), link.got.left(200).constData());
    }

    // A peer that reads slowly is not dropped: while its answers wait the server reads none of
    // its requests (so they do not pile up in memory), and serves the rest as it reads on.
    void slowReaderIsHeldBackThenServed()
    {
        Injection big;
        big.path = QStringLiteral("/app/version");
        big.body = QByteArray(kBigAnswerBytes, 'x');
        big.times = kPipelined;
        f->server().injections().add(big);
        RawLink link(port(), 4096);
        QVERIFY(link.connected());
        // One request at a time, as a peer writes them, none read yet.
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        waitFor(
            [&] {
                if (sent < kPipelined && clock.elapsed() >= sent * 5) {
                    link.send(get("/api/v1/app/version"));
                    ++sent;
                }
                link.pump();
                return false;
            },
            250);
        QCOMPARE(sent, kPipelined);
        const int runsWhileUnread = m_routeRuns;
        QVERIFY2(runsWhileUnread < kPipelined / 2, QByteArray::number(runsWhileUnread).constData());
        // Read at once now: every answer comes, on the same link.
        const bool served = waitFor([&] {
            link.pump();
            link.read();
            return link.got.count("HTTP/1.1 200") == kPipelined && link.got.endsWith("xxx");
        });
        QVERIFY2(served, qPrintable(QStringLiteral("%1 of %2 answers read, %3 routes run, link %4")
                                        .arg(link.got.count("HTTP/1.1 200")).arg(kPipelined).arg(m_routeRuns)
                                        .arg(link.ended ? QStringLiteral("ended") : QStringLiteral("open"))));
        QCOMPARE(m_routeRuns, kPipelined);
        QVERIFY(!link.ended);
        QVERIFY(dropLine(link.localPort()).isEmpty());
    }

    // Past its open-file limit (a child server started with a low one) the server keeps
    // answering the links it has, does not spin, and takes new links again once peers go.
    void burstPastTheOpenFileLimit()
    {
        QProcess server;
        server.setProgram(QStringLiteral(PEXO_DEVSERVER_PROGRAM));
        server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--accept-retry-ms"),
                             QStringLiteral("50")});
        server.setChildProcessModifier([] {
            const rlimit low{64, 64};
            ::setrlimit(RLIMIT_NOFILE, &low);
        });
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start();
        QVERIFY(server.waitForStarted(1000));
        auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(1000);
        });
        quint16 serverPort = 0;
        QByteArray out;
        QVERIFY(waitFor([&] {
            out += server.readAllStandardOutput();
            const auto m = QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"))
                               .match(QString::fromLatin1(out));
            serverPort = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
            return serverPort != 0;
        }, 5000));
        const auto served = [](RawLink &link) {
            link.got.clear();
            link.send(get("/_dev/app_version"));
            return waitFor([&] {
                link.read();
                return link.got.startsWith("HTTP/1.1 200") && link.got.endsWith("}");
            });
        };
        RawLink kept(serverPort);
        QVERIFY(kept.connected());
        QVERIFY(served(kept));

        std::vector<std::unique_ptr<RawLink>> burst;
        for (int i = 0; i < 150; ++i)
            burst.push_back(std::make_unique<RawLink>(serverPort));
        // The burst is in; the server has taken what it can.
        QTest::qWait(200);
        const qint64 before = cpuTicks(server.processId());
        QElapsedTimer window;
        window.start();
        QVERIFY(served(kept));
        QTest::qWait(300);
        const qint64 busy = (cpuTicks(server.processId()) - before) * 1000 / sysconf(_SC_CLK_TCK);
        QVERIFY2(busy * 10 < window.elapsed(),
                 qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(busy).arg(window.elapsed())));

        burst.clear();
        RawLink later(serverPort);
        QVERIFY(later.connected());
        QVERIFY(served(later));
        QVERIFY(served(kept));
        // The server said when it stopped taking links and when it took them again.
        const QByteArray log = server.readAllStandardError();
        QVERIFY2(log.contains("cannot accept a link") && log.contains("accepting links again"), log.constData());
    }
};

PEXO_TEST_GUILESS_MAIN(TestLinkLimits)
#include "test_link_limits.moc"
