// The merchant's client through the production start-up, reaching the devserver through a
// proxy that stops forwarding both ways: its sockets stay open and nothing passes, on the IM
// link and on the HTTP requests alike, as when the network drops every packet. After a long
// stall the client is back, and what happened meanwhile shows, within seconds. The stall runs
// on a clock the test moves ahead, so it takes a few real seconds; the client's and the SDK's
// timeouts are the production ones.

#include "test_main.h"
#include "e2e_client.h"
#include "api/nim/nim_service.h"
#include "skipping_clock.h"

#include <im_client.h>

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace test_support;

namespace {

// Between the client and the devserver. Stalled, it forwards nothing either way and keeps every
// socket open; a connection that had something held back stays silent after the stall (its
// peers' retransmissions are far apart by then), while connections made later pass again.
class StallingProxy : public QObject {
public:
    explicit StallingProxy(quint16 upstream) : m_upstream(upstream)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                pair(client);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    void setStalled(bool stalled) { m_stalled = stalled; }
    int held() const { return m_held; }
    // Held back: the client's IM token requests and its dials of the IM link.
    int heldTokenRequests() const { return m_heldTokenRequests; }
    int heldDials() const { return m_heldDials; }

private:
    void pair(QTcpSocket *client)
    {
        client->setParent(this);
        auto *server = new QTcpSocket(this);
        auto dead = std::make_shared<bool>(false);
        const auto pass = [this, dead](QTcpSocket *from, QTcpSocket *to) {
            const QByteArray bytes = from->readAll();
            if (bytes.isEmpty())
                return;
            if (m_stalled || *dead) {
                if (!*dead)
                    ++m_held;
                *dead = true;
                if (bytes.contains("/auth/imtoken"))
                    ++m_heldTokenRequests;
                if (bytes.contains("Upgrade: websocket"))
                    ++m_heldDials;
                return;
            }
            to->write(bytes);
        };
        connect(client, &QTcpSocket::readyRead, this, [=] { pass(client, server); });
        connect(server, &QTcpSocket::readyRead, this, [=] { pass(server, client); });
        connect(server, &QTcpSocket::connected, this, [=] { pass(client, server); });
        connect(client, &QTcpSocket::disconnected, this, [=] {
            server->disconnectFromHost();
            client->deleteLater();
        });
        connect(server, &QTcpSocket::disconnected, this, [=] {
            if (!*dead)
                client->disconnectFromHost();
            server->deleteLater();
        });
        server->connectToHost(QHostAddress::LocalHost, m_upstream);
    }

    QTcpServer m_server;
    quint16 m_upstream;
    bool m_stalled = false;
    int m_held = 0; // connections that had something held back
    int m_heldTokenRequests = 0;
    int m_heldDials = 0;
};

} // namespace

class TestE2eLongStall : public QObject {
    Q_OBJECT
    std::shared_ptr<SkippingClock> m_clock = std::make_shared<SkippingClock>();
    std::unique_ptr<StallingProxy> m_proxy;
    std::unique_ptr<E2eClient> m_client;

    E2eClient &c() { return *m_client; }
    im::Client &sdk() { return NimService::instance().sdk(); }
    im::ConnectStatus linkStatus() { return sdk().loginService().connectStatus(); }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        utils::Clock::setInstance(m_clock.get());
        m_client = std::make_unique<E2eClient>(std::function<void(devserver::DevServerConfig &)>{}, [this](quint16 port) {
            m_proxy = std::make_unique<StallingProxy>(port);
            return m_proxy->port();
        });
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QVERIFY(m_proxy && m_proxy->port() != 0);
        sdk().setScheduler(m_clock);
        QString failed;
        QVERIFY2(c().signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
    }

    void cleanupTestCase()
    {
        m_client.reset();
        m_proxy.reset();
        utils::Clock::setInstance(nullptr);
    }

    // Ninety seconds without a packet either way, the player writing meanwhile; the network
    // comes back while the client's attempt of the moment waits for its IM token, or for its
    // link to open.
    void gapShowsSoonAfterALongStall_data()
    {
        QTest::addColumn<bool>("duringTokenWait");
        QTest::newRow("back during a token request") << true;
        QTest::newRow("back during a dial") << false;
    }
    void gapShowsSoonAfterALongStall()
    {
        QFETCH(bool, duringTokenWait);
        const QString text = QStringLiteral("长时间断网期间的消息 ") + QString::fromLatin1(QTest::currentDataTag());
        const QString row = demo::p2p(demo::kMerchant, demo::kPlayer1);
        QVERIFY(waitUntil([&] { return linkStatus() == im::ConnectStatus::Connected; }));

        m_proxy->setStalled(true);
        QVERIFY(c().sendText(demo::kPlayer1, demo::kMerchant, text).code() == 0);
        // Steps of half a second, each with a turn of the event loop: the client tries again
        // and again through the outage, as it would in real time.
        for (int ms = 0; ms < 90'000; ms += 500) {
            m_clock->skip(500);
            QTest::qWait(5);
        }
        QVERIFY(linkStatus() != im::ConnectStatus::Connected);
        QVERIFY(m_proxy->held() > 0);
        // On to the next attempt's step of that kind.
        const auto held = [&] { return duringTokenWait ? m_proxy->heldTokenRequests() : m_proxy->heldDials(); };
        const int before = held();
        for (int ms = 0; held() == before && ms < 30'000; ms += 50) {
            m_clock->skip(50);
            QTest::qWait(1);
        }
        QVERIFY(held() > before);
        QVERIFY(!c().rowOf(row) || !c().rowOf(row)->line.contains(text));

        m_proxy->setStalled(false);
        // Instrumented builds run several times slower: their runner stretches the bound too.
        const qint64 bound = 3000 * std::max(1, qEnvironmentVariableIntValue("PEXO_TEST_WAIT_SCALE"));
        const qint64 back = m_clock->nowMs();
        const bool shown = waitUntil([&] {
            const auto r = c().rowOf(row);
            return (r && r->line.contains(text)) || m_clock->nowMs() - back > bound;
        }, 2 * bound);
        const qint64 took = m_clock->nowMs() - back;
        qInfo("shown %lld ms after the stall ended", took);
        QVERIFY2(shown && took <= bound, qPrintable(QStringLiteral("shown %1 ms after the stall ended; link %2\n%3")
                                                        .arg(took)
                                                        .arg(int(linkStatus()))
                                                        .arg(c().describe())));
        QCOMPARE(linkStatus(), im::ConnectStatus::Connected);
    }
};

PEXO_TEST_MAIN(TestE2eLongStall)
#include "test_e2e_long_stall.moc"
