// The server's own event dispatcher: timers, posted events and sockets on a thread that runs
// it, and the devserver served from such a thread as pexo-devserver serves it.

#include "test_main.h"
#include "devserver_fixture.h"
#include "epoll_event_dispatcher.h"
#include "im_wire_client.h"
#include "raw_http.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace devserver;
using test_support::DevServerFixture;

class TestEpollEventDispatcher : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QThread> thread;
    std::unique_ptr<QObject> anchor;

    template <class Fn>
    void onThread(Fn fn)
    {
        QMetaObject::invokeMethod(anchor.get(), std::move(fn), Qt::BlockingQueuedConnection);
    }

private slots:
    void init()
    {
        thread = std::make_unique<QThread>();
        QAbstractEventDispatcher *dispatcher = createServerEventDispatcher();
        if (!dispatcher)
            QSKIP("no epoll here");
        thread->setEventDispatcher(dispatcher);
        anchor = std::make_unique<QObject>();
        anchor->moveToThread(thread.get());
        thread->start();
    }

    void cleanup()
    {
        if (anchor)
            onThread([this] { anchor.reset(); });
        thread->quit();
        QVERIFY(thread->wait(1000));
        thread.reset();
    }

    // A single shot fires once and late rather than early; a repeating timer keeps firing; a
    // timer stopped by another's handler does not fire; a deleteLater is carried out.
    void timersAndPostedEvents()
    {
        std::atomic<int> once{0}, repeats{0}, stopped{0};
        std::atomic<qint64> onceAfterMs{0};
        std::atomic<bool> deleted{false};
        QTimer *repeating = nullptr;
        QTimer *victim = nullptr;
        onThread([&] {
            auto *clock = new QElapsedTimer;
            clock->start();
            QTimer::singleShot(30, anchor.get(), [&, clock] {
                ++once;
                onceAfterMs = clock->elapsed();
                delete clock;
            });
            repeating = new QTimer(anchor.get());
            QObject::connect(repeating, &QTimer::timeout, anchor.get(), [&] { ++repeats; });
            repeating->start(5);
            victim = new QTimer(anchor.get());
            victim->setSingleShot(true);
            QObject::connect(victim, &QTimer::timeout, anchor.get(), [&] { ++stopped; });
            victim->start(40);
            QTimer::singleShot(10, anchor.get(), [&] { victim->stop(); });
            auto *doomed = new QObject;
            QObject::connect(doomed, &QObject::destroyed, [&] { deleted = true; });
            doomed->deleteLater();
        });
        QVERIFY(test_support::waitFor([&] { return once == 1 && repeats >= 5 && deleted; }, 1000));
        QVERIFY(onceAfterMs >= 30);
        QThread::msleep(60);
        onThread([&] { repeating->stop(); });
        QCOMPARE(once.load(), 1);
        QCOMPARE(stopped.load(), 0);
    }

    // Sockets of the dispatcher's thread: an outgoing link connects and a refused one reports
    // it; more than the socket buffers hold, written at once, arrives whole and in order (its
    // writer is woken without asking epoll, then waits for it while the buffer is full).
    void socketsOnTheThread()
    {
        constexpr qsizetype kBytes = 8 * 1024 * 1024;
        QByteArray payload(kBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < kBytes; ++i)
            payload[i] = char((i * 7 + i / 4096) & 0xff);
        std::atomic<bool> connected{false}, refused{false}, whole{false};
        std::atomic<qsizetype> received{0};
        QTcpServer *server = nullptr;
        QTcpSocket *out = nullptr;
        QTcpSocket *nowhere = nullptr;
        QByteArray *in = nullptr;
        // The links go on the thread before this frame does, also when a check fails: their
        // handlers hold its locals.
        const auto cleanup = qScopeGuard([&] {
            onThread([&] {
                delete out;
                delete nowhere;
                delete server;
                delete in;
            });
        });
        onThread([&] {
            server = new QTcpServer(anchor.get());
            QVERIFY(server->listen(QHostAddress::LocalHost, 0));
            QObject::connect(server, &QTcpServer::newConnection, anchor.get(), [&] {
                QTcpSocket *accepted = server->nextPendingConnection();
                // Two writes: the second lands while the first still waits in the buffer.
                accepted->write(payload.left(kBytes / 2));
                accepted->write(payload.mid(kBytes / 2));
            });
            in = new QByteArray;
            out = new QTcpSocket(anchor.get());
            QObject::connect(out, &QTcpSocket::connected, anchor.get(), [&] { connected = true; });
            QObject::connect(out, &QTcpSocket::readyRead, anchor.get(), [&, out] {
                *in += out->readAll();
                if (in->size() == kBytes)
                    whole = *in == payload;
                received = in->size();
            });
            out->connectToHost(QHostAddress::LocalHost, server->serverPort());
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            const quint16 closedPort = closed.serverPort();
            closed.close();
            nowhere = new QTcpSocket(anchor.get());
            QObject::connect(nowhere, &QTcpSocket::errorOccurred, anchor.get(),
                             [&](QAbstractSocket::SocketError e) { refused = e == QAbstractSocket::ConnectionRefusedError; });
            nowhere->connectToHost(QHostAddress::LocalHost, closedPort);
        });
        QVERIFY(test_support::waitFor([&] { return connected && refused && received == kBytes; }, 1000));
        QVERIFY(whole);
    }

    // HTTP, a held answer (a timer on the server's side) and the IM WebSocket, served from the
    // dispatcher's thread.
    void servesTheDevServer()
    {
        std::unique_ptr<DevServerFixture> f;
        onThread([&] { f = std::make_unique<DevServerFixture>(); });
        QVERIFY(f->started());
        const quint16 port = f->server().port();
        const auto get = [port](const QByteArray &path) {
            return test_support::rawHttp(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {}, 2000);
        };
        QCOMPARE(get("/uploads/nothing-here").status, 404);

        int injected = -1;
        onThread([&] {
            injected = f->dev("POST", "/inject", {{"path", "/app/version"}, {"method", "GET"}, {"delay_ms", 80}}).code();
        });
        QCOMPARE(injected, 0);
        QString query;
        onThread([&] { query = f->signedUrl("/app/version", {}).query(QUrl::FullyEncoded); });
        QElapsedTimer held;
        held.start();
        const test_support::RawAnswer late = get("/api/v1/app/version?" + query.toUtf8());
        QCOMPARE(late.status, 200);
        QVERIFY(held.elapsed() >= 80);

        CreatedUser alice, bob;
        QString aliceToken;
        onThread([&] {
            alice = f->createUser("13700000001", "甲", 1);
            bob = f->createUser("13700000002", "乙", 1);
            aliceToken = f->server().im().mintToken(alice.accid);
        });
        test_support::ImWireClient client;
        QVERIFY(client.open(port));
        const QJsonObject login = client.call("login", {{"accountId", alice.accid},
                                                        {"token", aliceToken},
                                                        {"clientType", 1},
                                                        {"deviceId", "d1"}});
        QCOMPARE(login.value("code").toInt(-1), 0);
        QCOMPARE(client.call("sync.inbox", {{"cursor", -1}}).value("code").toInt(-1), 0);
        onThread([&] { f->server().im().sendAsUser(bob.accid, 1, alice.accid, 0, QStringLiteral("你好")); });
        QVERIFY(test_support::waitFor(
            [&] {
                for (const QJsonObject &e : std::as_const(client.events)) {
                    if (e.value("event") == "message.received")
                        return true;
                }
                return false;
            },
            1000));
        onThread([&] { f.reset(); });
    }
};

PEXO_TEST_GUILESS_MAIN(TestEpollEventDispatcher)
#include "test_epoll_event_dispatcher.moc"
