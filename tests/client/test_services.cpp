/*
 * Tests three client services without opening a window: the folding of connectivity results into
 * one network state, the creation of the working folders, and the tip sound for incoming messages.
 * The sound cases share a fixture that is rebuilt for each case: deliver() publishes a batch on
 * m_messages, the service decides, and a played sound shows up in m_plays. They call startTips()
 * before they deliver anything. Time comes from a fake clock, so the gap between two sounds is
 * tested by moving the clock by hand.
 */
#include "test_main.h"
#include "service/file_service.h"
#include "service/network_service.h"
#include "service/notification_service.h"
#include "utils/stream.h"
#include "test_support.h"
#include "utils/clock.h"

#include <QTemporaryDir>
#include <QtTest>


// The columns of fold_data() are stored and fetched through Qt's meta-type system, which learns
// these enums here.
Q_DECLARE_METATYPE(NetworkStatus)
Q_DECLARE_METATYPE(NetworkType)

namespace {

// The service owns its player, so a case cannot ask the player itself; the count goes to a
// variable of the fixture, which outlives the player.
class CountingPlayer : public TipPlayer {
public:
    explicit CountingPlayer(int &plays) : m_plays(plays) {}
    void play() override { ++m_plays; }

private:
    int &m_plays;
};

// The default conversation is neither "open" nor "muted", the two ids that the predicates of the
// rule cases react to.
im::Message msg(const QString &sender, const QString &conversation = QStringLiteral("p2p|other"))
{
    im::Message m;
    m.senderId = sender;
    m.conversationId = conversation;
    return m;
}

} // namespace

class TestServices : public QObject {
    Q_OBJECT

    std::unique_ptr<utils::ScopedFakeClock> m_clock;
    // NimService's added messages, as the tip sound listens to them.
    std::unique_ptr<utils::PublishSubject<QList<im::Message>>> m_messages;
    std::unique_ptr<NotificationService> m_tips;
    // Read through a lambda each time the service asks, so a case can change the account after
    // init(); empty stands for signed out.
    QString m_me;
    int m_plays = 0;
    // Counts calls of the player factory, which tells a new player from one that is used again.
    int m_players = 0;

    void deliver(QList<im::Message> batch)
    {
        m_messages->publish(batch);
        test_support::settle();
    }

    void startTips(bool muted = false)
    {
        // The service and the flag are parameters and not captures: parameters are copied into the
        // coroutine frame, while captures would die with the temporary lambda at the end of this
        // statement.
        [](NotificationService *s, bool m) -> QCoro::Task<> { co_await s->init(m); }(m_tips.get(), muted);
        test_support::settle();
    }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void init()
    {
        // Made before the service and dropped after it, so the fake time covers the service's
        // whole life.
        m_clock = std::make_unique<utils::ScopedFakeClock>();
        m_messages = std::make_unique<utils::PublishSubject<QList<im::Message>>>();
        m_me = QStringLiteral("me");
        m_plays = m_players = 0;
        m_tips = std::make_unique<NotificationService>(
            m_messages->stream(), [this] { return m_me; },
            [this] {
                ++m_players;
                return std::make_unique<CountingPlayer>(m_plays);
            });
    }

    void cleanup()
    {
        // The reverse of the order in init(): the service was built on the stream of m_messages,
        // so it goes first.
        m_tips.reset();
        m_messages.reset();
        m_clock.reset();
    }

    // --- connectivity ------------------------------------------------------

    void fold_data()
    {
        using C = ConnectivityResult;
        QTest::addColumn<QList<ConnectivityResult>>("results");
        QTest::addColumn<NetworkStatus>("status");
        QTest::addColumn<NetworkType>("type");
        QTest::newRow("empty") << QList<C>{} << NetworkStatus::disconnected << NetworkType::none;
        QTest::newRow("none") << QList<C>{C::none} << NetworkStatus::disconnected << NetworkType::none;
        // One "none" outweighs a working transport in the same list.
        QTest::newRow("wifi and none") << QList<C>{C::wifi, C::none} << NetworkStatus::disconnected << NetworkType::none;
        // Wifi wins although ethernet comes first in the list, so the choice goes by rank and not
        // by position; the row with bluetooth before mobile checks the same.
        QTest::newRow("ethernet and wifi") << QList<C>{C::ethernet, C::wifi} << NetworkStatus::connected << NetworkType::wifi;
        QTest::newRow("vpn only") << QList<C>{C::vpn} << NetworkStatus::connected << NetworkType::vpn;
        QTest::newRow("mobile and bluetooth") << QList<C>{C::bluetooth, C::mobile} << NetworkStatus::connected
                                              << NetworkType::mobile;
        QTest::newRow("other") << QList<C>{C::other} << NetworkStatus::connected << NetworkType::other;
    }

    void fold()
    {
        QFETCH(QList<ConnectivityResult>, results);
        QFETCH(NetworkStatus, status);
        QFETCH(NetworkType, type);
        const auto f = foldConnectivity(results);
        QCOMPARE(f.status, status);
        QCOMPARE(f.type, type);
        // No column is needed for this one: online is true exactly when the status is connected.
        QCOMPARE(f.online, status == NetworkStatus::connected);
    }

    void networkServicePublishes()
    {
        NetworkService net;
        // Before the first report the status is unknown, which differs from disconnected, yet both
        // count as offline.
        QCOMPARE(net.networkStatus().value(), NetworkStatus::unknown);
        QCOMPARE(net.isOnline().value(), false);
        net.onConnectivityChanged({ConnectivityResult::ethernet});
        QCOMPARE(net.networkStatus().value(), NetworkStatus::connected);
        QCOMPARE(net.networkType().value(), NetworkType::ethernet);
        QVERIFY(net.isOnline().value());
        net.onConnectivityChanged({});
        QCOMPARE(net.networkStatus().value(), NetworkStatus::disconnected);
        QCOMPARE(net.networkType().value(), NetworkType::none);
        QVERIFY(!net.isOnline().value());
        QCOMPARE(networkStatusText(NetworkStatus::connected), QStringLiteral("NetworkStatus.connected"));
    }

    void networkInitNeverFails()
    {
        NetworkService net;
        bool done = false;
        [](NetworkService *n, bool *d) -> QCoro::Task<> {
            co_await n->init();
            *d = true;
        }(&net, &done);
        // Checked with no event loop in between, so init() has to complete at once. An exception
        // from it would skip the assignment and leave done false.
        QVERIFY(done);
    }

    // --- folders -----------------------------------------------------------

    void workingFolders()
    {
        QTemporaryDir root;
        const QString docs = root.filePath(QStringLiteral("docs"));
        QVERIFY(QDir().mkpath(docs + QStringLiteral("/image")));
        FileService files;
        for (int round = 0; round < 2; ++round) {
            // Existing folders (here on the second round, and "image" on the first) are no error.
            [](FileService *f, QString d, QString t) -> QCoro::Task<> { co_await f->initAt(d, t, t); }(
                &files, docs, root.path());
        }
        for (const QString &name : {"audio", "image", "video", "download", "log"})
            QVERIFY2(QFileInfo(QDir(docs).filePath(name)).isDir(), qPrintable(name));
        QCOMPARE(files.audioDir(), QDir(docs).filePath(QStringLiteral("audio")));
        QCOMPARE(files.logDir(), QDir(docs).filePath(QStringLiteral("log")));
        // The temporary folder is used as given, with no subfolder added to it.
        QCOMPARE(files.tempDir(), root.path());
    }

    // --- tip sound -----------------------------------------------------------

    void oneSoundPerBatch()
    {
        startTips();
        deliver({msg("a"), msg("b"), msg("c")});
        QCOMPARE(m_plays, 1);
    }

    void tipRules_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("sounds");
        QTest::newRow("from other") << "a" << "p2p|a" << true << true;
        QTest::newRow("own message") << "me" << "p2p|a" << true << false;
        QTest::newRow("open conversation") << "a" << "open" << true << false;
        QTest::newRow("muted conversation") << "a" << "muted" << true << false;
        QTest::newRow("no conversation id") << "a" << "" << true << true;
        // The sender "a" differs from the empty account, so the own-message rule does not explain
        // this silence: being signed out is enough.
        QTest::newRow("signed out") << "a" << "p2p|a" << false << false;
    }

    void tipRules()
    {
        QFETCH(QString, sender);
        QFETCH(QString, conversation);
        QFETCH(bool, signedIn);
        QFETCH(bool, sounds);
        if (!signedIn)
            m_me.clear();
        startTips();
        // Set after startTips(), so the service has to consult the predicates when a batch arrives
        // and not just at its start.
        m_tips->isConversationOpen = [](const QString &id) { return id == QLatin1String("open"); };
        m_tips->isConversationMuted = [](const QString &id) { return id == QLatin1String("muted"); };
        deliver({msg(sender, conversation)});
        QCOMPARE(m_plays, sounds ? 1 : 0);
    }

    void skippedMessagesDoNotEndTheWalk()
    {
        startTips();
        m_tips->isConversationMuted = [](const QString &id) { return id == QLatin1String("muted"); };
        // The first message is the user's own and the second is muted; the third must still be
        // reached and sound.
        deliver({msg("me"), msg("a", "muted"), msg("b", "p2p|b")});
        QCOMPARE(m_plays, 1);
        // Five seconds are well past the gap between sounds, so it is the empty batch that keeps
        // the count at 1.
        m_clock->clock.advance(5000);
        deliver({});
        QCOMPARE(m_plays, 1);
    }

    void hiddenWindowStillSounds()
    {
        startTips();
        m_tips->isConversationOpen = [](const QString &) { return true; };
        bool shown = true;
        // Captures shown by reference, so changing the variable hides the window without setting
        // the predicate again.
        m_tips->isWindowShown = [&] { return shown; };
        deliver({msg("a")});
        QCOMPARE(m_plays, 0);
        shown = false;
        // The clock has not moved since the silent batch, so a batch without a sound must not
        // start the two-second gap.
        deliver({msg("a")});
        QCOMPARE(m_plays, 1);
    }

    void twoSecondsBetweenSounds()
    {
        startTips();
        m_clock->clock.advance(1);
        deliver({msg("a")});
        QCOMPARE(m_plays, 1);
        m_clock->clock.advance(1900);
        deliver({msg("a")});
        QCOMPARE(m_plays, 1);
        // The sound came at 1 and the silent batch at 1901; now it is 2001, a full 2000 after the
        // sound. Had the silent batch restarted the wait, this one would be just 100 late and stay
        // silent too.
        m_clock->clock.advance(100);
        deliver({msg("a")});
        QCOMPARE(m_plays, 2);
    }

    void muteUnmuteDispose()
    {
        startTips(true);
        QVERIFY(!m_tips->isSounding());
        deliver({msg("a")});
        QCOMPARE(m_plays, 0);
        m_tips->unmute();
        m_tips->unmute(); // a second unmute subscribes once
        QCOMPARE(m_messages->listenerCount(), std::size_t(1));
        deliver({msg("a")});
        QCOMPARE(m_plays, 1);
        m_tips->mute();
        // Moves past the gap, so the silence that follows comes from mute() and not from the time
        // limit.
        m_clock->clock.advance(3000);
        deliver({msg("a")});
        QCOMPARE(m_plays, 1);
        m_tips->unmute();
        // Called while unmuted, so dispose() has to drop the live subscription itself.
        m_tips->dispose();
        QCOMPARE(m_messages->listenerCount(), std::size_t(0));
        // A fresh init makes a new player.
        startTips();
        QCOMPARE(m_players, 2);
        deliver({msg("a")});
        QCOMPARE(m_plays, 2);
    }
};

PEXO_TEST_GUILESS_MAIN(TestServices)
#include "test_services.moc"
