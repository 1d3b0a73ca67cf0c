// Unread clears of an open chat, asked on every change of the total as the client's wrapper
// asks them: each is read on the device at once, so by the next turn of the loop (before any
// paint) the open chat shows nothing unread, and the service gets one request per burst. A clear
// asked during a flight goes after it; one due while the link is down, or lost with it, goes
// once the link is back; a sign-out sends what waits first, and what the service did not take
// before the session ended goes at the next sign-in on the device.

#include "test_main.h"
#include "im_test_fixture.h"

#include "im_unread_clears.h"

#include <QtTest>

using namespace imtest;

namespace {

const QString kMe = QStringLiteral("me");
const QString kPeer = QStringLiteral("peer");
const QString kOpen = kMe + QStringLiteral("|1|") + kPeer;
const QString kClearOp = QStringLiteral("conversation.clearUnread");

constexpr int kQuietMs = im::detail::UnreadClears::kQuietMs;
constexpr int kLongestWaitMs = im::detail::UnreadClears::kLongestWaitMs;

// The chat open on screen, and what its row would show.
struct OpenChat {
    im::Client &client;
    // The open chat's count each time the loop turned after a change that raised it.
    QList<int> shown;
    int received = 0;

    explicit OpenChat(im::Client &c) : client(c)
    {
        auto &conversations = c.conversationService();
        QObject::connect(&conversations, &im::ConversationService::totalUnreadCountChanged, &c, [this](int) {
            [](im::Client &c) -> QCoro::Task<void> {
                co_await c.conversationService().clearUnreadCountByIds({kOpen});
            }(client);
        });
        QObject::connect(&conversations, &im::ConversationService::conversationChanged, &c,
                         [this](const QList<im::Conversation> &list) {
                             for (const auto &conv : list) {
                                 if (conv.conversationId == kOpen && conv.unreadCount > 0)
                                     QMetaObject::invokeMethod(&client, [this] { shown << unreadNow(); },
                                                               Qt::QueuedConnection);
                             }
                         });
        QObject::connect(&c.messageService(), &im::MessageService::messagesReceived, &c,
                         [this](const QList<im::Message> &l) { received += int(l.size()); });
    }

    int unreadNow() const
    {
        auto task = client.conversationService().getConversation(kOpen);
        const auto r = runTask(std::move(task));
        return r && r->isSuccess() ? r->data->unreadCount : -1;
    }
};

// What the service counts for the open chat, as a device signed in now reads it.
int serviceUnread(ImWorld &w)
{
    auto &reader = w.client(im::ClientType::Web);
    if (!w.login(reader, kMe))
        return -1;
    const auto r = runTask(reader.conversationService().getConversation(kOpen));
    return r && r->isSuccess() ? r->data->unreadCount : -1;
}

bool messageArrives(ImWorld &w, OpenChat &chat, const QString &text)
{
    const int before = chat.received;
    if (w.service->sendAsUser(kPeer, 1, kMe, 0, text).code != 0)
        return false;
    return QTest::qWaitFor([&] { return chat.received > before; }, 1000);
}

int clears(ImWorld &w) { return w.service->requestCount(kMe, kClearOp); }

} // namespace

class ImUnreadBurstsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ImWorld> m_world;
    im::Client *m_client = nullptr;
    std::unique_ptr<OpenChat> m_chat;

    ImWorld &w() { return *m_world; }
    OpenChat &chat() { return *m_chat; }

private slots:
    void init()
    {
        m_world = std::make_unique<ImWorld>();
        w().account(kMe);
        w().account(kPeer);
        w().service->sendAsUser(kPeer, 1, kMe, 0, QStringLiteral("before"));
        m_client = &w().client();
        m_chat = std::make_unique<OpenChat>(*m_client);
        QVERIFY(w().login(*m_client, kMe));
        w().clock->advance(kQuietMs);
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 1, 1000);
        chat().shown.clear();
    }
    void cleanup()
    {
        m_chat.reset();
        m_world.reset();
    }

    void aBurstIsOneClear_data()
    {
        QTest::addColumn<int>("messages");
        QTest::newRow("one") << 1;
        QTest::newRow("a burst of 30, 20 ms apart") << 30;
    }
    void aBurstIsOneClear()
    {
        QFETCH(int, messages);
        for (int i = 0; i < messages; ++i) {
            QVERIFY(messageArrives(w(), chat(), QStringLiteral("m%1").arg(i)));
            w().clock->advance(20);
        }
        QCOMPARE(clears(w()), 1);
        w().clock->advance(kQuietMs);
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 2, 1000);
        spin();
        QCOMPARE(clears(w()), 2);
        QCOMPARE(chat().shown, QList<int>(messages, 0));
        QCOMPARE(m_client->conversationService().totalUnreadCount(), 0);
        QCOMPARE(serviceUnread(w()), 0);
    }

    // A burst that goes on is still told within the longest wait of its first clear, and again
    // at its end.
    void aLongBurstIsToldWithinTheLongestWait()
    {
        const int step = 50;
        for (int t = 0; t < kLongestWaitMs; t += step) {
            QVERIFY(messageArrives(w(), chat(), QStringLiteral("m%1").arg(t)));
            QCOMPARE(clears(w()), 1);
            w().clock->advance(step);
        }
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 2, 1000);
        for (int t = 0; t < kLongestWaitMs / 2; t += step) {
            QVERIFY(messageArrives(w(), chat(), QStringLiteral("n%1").arg(t)));
            w().clock->advance(step);
        }
        w().clock->advance(kQuietMs);
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 3, 1000);
        QVERIFY(std::all_of(chat().shown.cbegin(), chat().shown.cend(), [](int n) { return n == 0; }));
        QCOMPARE(serviceUnread(w()), 0);
    }

    // Messages into other chats move the total too: the open chat, read at the service, is not
    // asked for again.
    void otherChatsCostNoClear()
    {
        w().account(QStringLiteral("third"));
        for (int i = 0; i < 5; ++i) {
            QVERIFY(w().service->sendAsUser(QStringLiteral("third"), 1, kMe, 0, QStringLiteral("x")).code == 0);
            QTRY_COMPARE_WITH_TIMEOUT(m_client->conversationService().totalUnreadCount(), i + 1, 1000);
            w().clock->advance(kQuietMs);
        }
        spin();
        QCOMPARE(clears(w()), 1);
    }

    void aClearAskedDuringAFlightGoesAfterIt()
    {
        w().service->holdAnswers(kMe, kClearOp);
        QVERIFY(messageArrives(w(), chat(), QStringLiteral("first")));
        w().clock->advance(kQuietMs);
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 2, 1000);
        QVERIFY(messageArrives(w(), chat(), QStringLiteral("during the flight")));
        w().clock->advance(kLongestWaitMs);
        spin();
        QCOMPARE(clears(w()), 2);
        w().service->releaseAnswers(kMe);
        QTRY_VERIFY_WITH_TIMEOUT((w().clock->advance(0), clears(w()) == 3), 1000);
        QCOMPARE(chat().shown, (QList<int>{0, 0}));
        QCOMPARE(serviceUnread(w()), 0);
    }

    void aClearDueDuringAReconnectIsNotLost_data()
    {
        QTest::addColumn<bool>("inFlight"); // lost with the link, or not sent before it went
        QTest::newRow("due while the link is down") << false;
        QTest::newRow("lost in flight") << true;
    }
    void aClearDueDuringAReconnectIsNotLost()
    {
        QFETCH(bool, inFlight);
        if (inFlight)
            w().service->holdAnswers(kMe, kClearOp);
        QVERIFY(messageArrives(w(), chat(), QStringLiteral("just before the drop")));
        if (inFlight) {
            w().clock->advance(kQuietMs);
            QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 2, 1000);
        }
        const int before = clears(w());
        w().reconnectDelayMs = 3 * kLongestWaitMs;
        w().service->dropConnections(kMe);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->loginService().connectStatus() != im::ConnectStatus::Connected, 1000);
        w().service->releaseAnswers(kMe);
        w().clock->advance(kLongestWaitMs);
        spin();
        QCOMPARE(clears(w()), before);
        QTRY_VERIFY_WITH_TIMEOUT(
            (w().clock->advance(kLongestWaitMs), m_client->loginService().connectStatus() == im::ConnectStatus::Connected), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), before + 1, 1000);
        spin();
        QCOMPARE(m_client->conversationService().totalUnreadCount(), 0);
        QVERIFY(std::all_of(chat().shown.cbegin(), chat().shown.cend(), [](int n) { return n == 0; }));
        QCOMPARE(serviceUnread(w()), 0);
    }

    void aSignOutSendsWhatWaits()
    {
        QVERIFY(messageArrives(w(), chat(), QStringLiteral("read, then signed out")));
        QCOMPARE(clears(w()), 1);
        QVERIFY(runTask(m_client->loginService().logout()));
        QCOMPARE(clears(w()), 2);
        QCOMPARE(serviceUnread(w()), 0);
    }

    // One clear on its way and one waiting behind it: the sign-out waits until the service
    // took both.
    void aSignOutWaitsForTheClearsOnTheirWay()
    {
        w().service->holdAnswers(kMe, kClearOp);
        QVERIFY(messageArrives(w(), chat(), QStringLiteral("first")));
        w().clock->advance(kQuietMs);
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 2, 1000);
        QVERIFY(messageArrives(w(), chat(), QStringLiteral("behind it")));
        auto signOut = m_client->loginService().logout();
        spin();
        QCOMPARE(m_client->loginService().loginStatus(), im::LoginStatus::LoggedIn);
        w().service->releaseAnswers(kMe);
        QVERIFY(runTask(std::move(signOut)));
        QCOMPARE(clears(w()), 3);
        QCOMPARE(serviceUnread(w()), 0);
    }

    void clearsNotTakenGoAtTheNextSignIn_data()
    {
        QTest::addColumn<bool>("quit"); // else signed out while not connected
        QTest::newRow("signed out while not connected") << false;
        QTest::newRow("quit within the quiet window") << true;
    }
    // A clear the service did not take before the session ended waits on the device and goes
    // at the account's next sign-in there; a message that came after it stays unread.
    void clearsNotTakenGoAtTheNextSignIn()
    {
        QFETCH(bool, quit);
        const QString device = w().dirs.front()->path();
        QVERIFY(messageArrives(w(), chat(), QStringLiteral("read, not yet told")));
        QCOMPARE(m_client->conversationService().totalUnreadCount(), 0);
        if (quit) {
            m_chat.reset();
            w().clients.erase(w().clients.begin());
        } else {
            w().reconnectDelayMs = 60'000;
            w().service->dropConnections(kMe);
            QTRY_VERIFY_WITH_TIMEOUT(m_client->loginService().connectStatus() != im::ConnectStatus::Connected, 1000);
            QVERIFY(runTask(m_client->loginService().logout()));
        }
        QCOMPARE(clears(w()), 1);
        QVERIFY(w().service->sendAsUser(kPeer, 1, kMe, 0, QStringLiteral("while away")).code == 0);

        auto &again = w().client(im::ClientType::PC, device);
        QVERIFY(w().login(again, kMe));
        QTRY_COMPARE_WITH_TIMEOUT(clears(w()), 2, 1000);
        spin();
        const auto row = runTask(again.conversationService().getConversation(kOpen));
        QVERIFY(row && row->isSuccess());
        QCOMPARE(row->data->unreadCount, 1);
        QCOMPARE(serviceUnread(w()), 1);
        // Told once: the next sign-in has nothing kept.
        QVERIFY(runTask(again.loginService().logout()));
        auto third = &w().client(im::ClientType::PC, device);
        QVERIFY(w().login(*third, kMe));
        spin();
        QCOMPARE(clears(w()), 2);
    }
};

PEXO_TEST_GUILESS_MAIN(ImUnreadBurstsTest)
#include "test_im_unread_bursts.moc"
