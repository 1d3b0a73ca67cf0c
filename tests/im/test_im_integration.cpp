// im::Client against the IM service over a loopback WebSocket.

#include "test_main.h"
#include "im_test_fixture.h"

#include "im_codec.h"
#include "im_cursor_file.h"
#include "im_local_store.h"
#include "im_unread_clears.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThreadPool>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebSocketServer>
#include <QTemporaryDir>
#include <QTest>

using namespace imtest;

namespace {

// Collects what one client's services signal, so a test can compare whole sequences and counts
// afterwards. It only sees what is emitted after its construction, so it is made before the login
// it watches. Tests that care about a single phase clear the lists in between or remember a size.
struct Recorder {
    // The order across login, conversation sync and kick signals, which the separate lists cannot
    // show. Numbers in the entries are the int values of the enums.
    QStringList log;
    QList<im::Message> received;
    // Gets an entry for each state a send goes through, so one ordinary send leaves two: Sending,
    // then Succeeded under the same client id.
    QList<im::Message> sendStatus;
    QList<im::Message> modified;
    QList<im::Conversation> changed;
    QList<im::Conversation> created;
    QStringList deleted;
    // Holds the totals that were announced, not those that hold now: two unread messages that are
    // then read leave {2, 0}, and a step that changes nothing must add no entry.
    QList<int> totals;
    QList<im::RevokeNotification> revokes;
    QList<im::DeletedNotification> deletes;
    QList<im::ClearHistoryNotification> clears;
    QList<im::CustomNotification> customs;
    QList<im::BroadcastNotification> broadcasts;
    QList<im::UserStatus> statuses;
    QStringList teamEvents;
    int kicked = 0;

    // The context object of each connection is the service that emits, so the connection lasts
    // until that service is destroyed, across logouts and later logins of the same client. That is
    // why one Recorder can cover several sessions.
    explicit Recorder(im::Client &c)
    {
        auto &l = c.loginService();
        QObject::connect(&l, &im::LoginService::connectStatusChanged, &l,
                         [this](im::ConnectStatus s) { log << QStringLiteral("connect:%1").arg(int(s)); });
        QObject::connect(&l, &im::LoginService::dataSync, &l, [this](const im::DataSyncDetail &d) {
            // A sync detail without a type is logged as Unknown instead of being skipped, so an
            // unexpected one still breaks a comparison of the whole log.
            log << QStringLiteral("data:%1:%2").arg(int(d.type.value_or(im::DataSyncType::Unknown))).arg(int(*d.state));
        });
        QObject::connect(&l, &im::LoginService::kickedOffline, &l, [this](const im::KickedOfflineDetail &) {
            ++kicked;
            log << QStringLiteral("kicked");
        });
        auto &cv = c.conversationService();
        QObject::connect(&cv, &im::ConversationService::syncStarted, &cv, [this] { log << QStringLiteral("conv:started"); });
        QObject::connect(&cv, &im::ConversationService::syncFinished, &cv, [this] { log << QStringLiteral("conv:finished"); });
        QObject::connect(&cv, &im::ConversationService::syncFailed, &cv, [this](const im::Error &) { log << QStringLiteral("conv:failed"); });
        QObject::connect(&cv, &im::ConversationService::conversationChanged, &cv,
                         [this](const QList<im::Conversation> &l) { changed += l; });
        QObject::connect(&cv, &im::ConversationService::conversationCreated, &cv,
                         [this](const im::Conversation &c) { created += c; });
        QObject::connect(&cv, &im::ConversationService::conversationDeleted, &cv,
                         [this](const QStringList &ids) { deleted += ids; });
        QObject::connect(&cv, &im::ConversationService::totalUnreadCountChanged, &cv, [this](int n) { totals += n; });
        auto &m = c.messageService();
        QObject::connect(&m, &im::MessageService::messagesReceived, &m, [this](const QList<im::Message> &l) { received += l; });
        QObject::connect(&m, &im::MessageService::sendMessageStatus, &m, [this](const im::Message &x) { sendStatus += x; });
        QObject::connect(&m, &im::MessageService::receiveMessagesModified, &m,
                         [this](const QList<im::Message> &l) { modified += l; });
        QObject::connect(&m, &im::MessageService::messageRevokeNotifications, &m,
                         [this](const QList<im::RevokeNotification> &l) { revokes += l; });
        QObject::connect(&m, &im::MessageService::messageDeletedNotifications, &m,
                         [this](const QList<im::DeletedNotification> &l) { deletes += l; });
        QObject::connect(&m, &im::MessageService::clearHistoryNotifications, &m,
                         [this](const QList<im::ClearHistoryNotification> &l) { clears += l; });
        auto &n = c.notificationService();
        QObject::connect(&n, &im::NotificationService::customNotificationsReceived, &n,
                         [this](const QList<im::CustomNotification> &l) { customs += l; });
        QObject::connect(&n, &im::NotificationService::broadcastNotificationsReceived, &n,
                         [this](const QList<im::BroadcastNotification> &l) { broadcasts += l; });
        auto &s = c.subscriptionService();
        QObject::connect(&s, &im::SubscriptionService::userStatusChanged, &s,
                         [this](const QList<im::UserStatus> &l) { statuses += l; });
        auto &t = c.teamService();
        QObject::connect(&t, &im::TeamService::teamCreated, &t, [this](const im::Team &x) { teamEvents << "created:" + x.teamId; });
        QObject::connect(&t, &im::TeamService::teamJoined, &t, [this](const im::Team &x) { teamEvents << "joined:" + x.teamId; });
        QObject::connect(&t, &im::TeamService::teamLeft, &t, [this](const im::Team &x, bool kicked) {
            // The bool is printed as 0 or 1, so a member who was removed by someone else is logged
            // as "left:<team>:1".
            teamEvents << QStringLiteral("left:%1:%2").arg(x.teamId).arg(kicked);
        });
        QObject::connect(&t, &im::TeamService::teamMemberJoined, &t, [this](const QList<im::TeamMember> &l) {
            // Only the first member of the batch is logged. value(0) gives a default member for an
            // empty list, which would show as an entry without an account id.
            teamEvents << "memberJoined:" + l.value(0).accountId;
        });
        QObject::connect(&t, &im::TeamService::teamMemberKicked, &t, [this](const QString &op, const QList<im::TeamMember> &l) {
            teamEvents << "memberKicked:" + op + ":" + l.value(0).accountId;
        });
        QObject::connect(&t, &im::TeamService::teamInfoUpdated, &t, [this](const im::Team &x) {
            // Logs the member count rather than the id, so a test can tell that the team record
            // was refreshed after a join: a team of three that gains one gives "updated:4".
            teamEvents << QStringLiteral("updated:%1").arg(x.memberCount);
        });
    }

    // Counting by client id is how the tests tell "delivered once" from "delivered again": the id
    // is given by the sender and stays the same when the message is sent a second time, so a
    // duplicate makes the result 2.
    int countReceived(const QString &clientId) const
    {
        return int(std::count_if(received.begin(), received.end(),
                                 [&](const im::Message &m) { return m.messageClientId == clientId; }));
    }
};

// Builds the message without sending it. The client id is set here already, so a test can keep the
// message, send it, and later look for the same id in statuses, histories and the receiver's list.
im::Message text(im::Client &c, const QString &body)
{
    return *c.messageService().createTextMessage(body).data;
}

// Conversation ids are written from their owner's side: the talk between a and b is "a|1|b" for a
// and "b|1|a" for b. The middle part is the conversation type, 1 for two people and 2 for a team.
QString p2p(const QString &own, const QString &peer) { return own + "|1|" + peer; }

// The service hears of a clear once its burst is over: the burst's window passes on the clock.
constexpr int kClearWindowMs = im::detail::UnreadClears::kQuietMs;

// The order matters. The clear is started first, then the clock passes the quiet window so that
// the request goes out, and only then is the task awaited. Awaiting it before the advance would
// wait for a timer that nobody fires.
auto clearNow(ImWorld &w, im::Client &c, const QStringList &ids)
{
    auto clear = c.conversationService().clearUnreadCountByIds(ids);
    w.clock->advance(kClearWindowMs);
    return runTask(std::move(clear));
}

// An SDK set up against a scripted IM server on 127.0.0.1.
im::InitOptions scriptedOptions(const QString &rootDir, quint16 port, const QString &appKey = QStringLiteral("k"))
{
    im::InitOptions o;
    o.appKey = appKey;
    o.sdkRootDir = rootDir;
    o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
    return o;
}

// A scripted IM server on 127.0.0.1: every request of a client that links to it goes to
// onRequest with the link it came on.
struct ScriptedService {
    QWebSocketServer server{QStringLiteral("script"), QWebSocketServer::NonSecureMode};
    // QWebSocketServer leaves the sockets it hands out to the caller, so they are kept here.
    // Entries stay until the struct is destroyed, also for links that have closed.
    std::vector<std::unique_ptr<QWebSocket>> peers;
    // Set it before a client connects. While it is empty, requests are read and dropped, so the
    // client would get no answer to its login.
    std::function<void(QWebSocket *link, const QJsonObject &request)> onRequest;

    ScriptedService()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            auto *sock = server.nextPendingConnection();
            peers.emplace_back(sock);
            // A frame that is not a JSON object arrives at onRequest as an empty object, so a
            // script sees an empty "op" for it.
            QObject::connect(sock, &QWebSocket::textMessageReceived, sock, [this, sock](const QString &t) {
                if (onRequest)
                    onRequest(sock, QJsonDocument::fromJson(t.toUtf8()).object());
            });
        });
    }
    bool listening() const { return server.isListening(); }
    quint16 port() const { return server.serverPort(); }
};

} // namespace

// Each test builds its own world, so no accounts, clock or folders are shared between them. A
// function ending in _data feeds rows to the test of the same name, which then runs once for each
// row.
class ImIntegrationTest : public QObject {
    Q_OBJECT

private slots:
    void loginTokens_data();
    void loginTokens();
    void eventOrderAfterLogin();
    void conversationPages();
    void bigChineseSyncArrivesWhole();
    void textFromAToB();
    void unreadClearing();
    void pinAndMute();
    void revokeDeleteAndClearHistory();
    void reservedCardsAndBlockedSenders();
    void textsPastTheBoundAreNotSent();
    void teamMemberEvents();
    void presenceCodes();
    void friendsBlocksAndProfiles();
    void teamLeaveAndDismiss();
    void notifications();
    void secondLoginKicksFirst();
    void droppedConnectionDuringSend();
    void offlineMessagesArriveOnceAfterReconnect();
    void catchUpAfterAGap_data();
    void catchUpAfterAGap();
    void anEventLostBehindTheInboxAnswerIsCaughtUp_data();
    void anEventLostBehindTheInboxAnswerIsCaughtUp();
    void networkBackReconnectsAtOnce();
    void unreadClearReachesTheServiceAfterLostEvents();
    void unreadClearAnsweredDuringASyncFollowsTheEventsBeforeIt();
    void ownSendsKeepTheirOutcomeAcrossRestarts();
    void liveEventsRightBehindTheLastInboxPage_data();
    void liveEventsRightBehindTheLastInboxPage();
    void liveEventsRightBehindAConversationPage();
    void largeConversationPagesAskedAhead_data();
    void largeConversationPagesAskedAhead();
    void logoutThenLoginDeliversOnce();
    void liveEventsAreNotDeliveredAgainAfterTheEnd_data();
    void liveEventsAreNotDeliveredAgainAfterTheEnd();
    void liveEventsAreNotDeliveredAgainAfterACrash_data();
    void liveEventsAreNotDeliveredAgainAfterACrash();
    void cursorSyncedToTheDiskOnlyWhenNewAndAtTheEnd();
    void cursorKeptAcrossStoreReopens();
    void snapshotOfTheListShownBeforeTheSync();
    void cursorFileAndEarlierStores_data();
    void cursorFileAndEarlierStores();
    void localMessagesAndExtensions();
    void conversationListFollowsTheDeviceStore();
    void callsWhileLoggedOut();
    void answeredRequestsLeaveNoTimers();
    void heartbeatGoesOnAfterAPingAnsweredWithAnError();
    void malformedFramesAreDropped();
    void framesKeepTheirOrderAroundABigAnswer();
};

void ImIntegrationTest::loginTokens_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("ok");
    // The word is a marker and not a token: the test's provider replaces it with a freshly minted
    // one. The other rows are handed to the service as they stand.
    QTest::newRow("issued") << QStringLiteral("issued") << true;
    QTest::newRow("bad") << QStringLiteral("0123456789abcdef") << false;
    QTest::newRow("empty") << QString() << false;
}

void ImIntegrationTest::loginTokens()
{
    QFETCH(QString, token);
    QFETCH(bool, ok);
    ImWorld w;
    w.account("alice");
    auto &c = w.client();
    // Counts calls of the token provider. One call is expected in the refused rows too, so a
    // refused token must not lead to a silent second attempt.
    int asked = 0;
    auto opt = w.option([&](const QString &accid) {
        ++asked;
        return token == QLatin1String("issued") ? w.service->mintToken(accid) : token;
    });
    auto r = runTask(c.loginService().login("alice", {}, opt));
    QVERIFY(r);
    QCOMPARE(r->isSuccess(), ok);
    QCOMPARE(asked, 1);
    QCOMPARE(c.loginService().loginStatus(), ok ? im::LoginStatus::LoggedIn : im::LoginStatus::LoggedOut);
    if (!ok)
        QCOMPARE(r->code, im::code::kInvalidToken);
    // The asynchronous getter has to agree with the plain loginStatus() read above, after a
    // refused login as well as after a good one.
    auto status = runTask(c.loginService().getLoginStatus());
    QCOMPARE(*status->data, ok ? im::LoginStatus::LoggedIn : im::LoginStatus::LoggedOut);
}

void ImIntegrationTest::eventOrderAfterLogin()
{
    ImWorld w;
    w.account("alice");
    auto &c = w.client();
    Recorder rec(c);
    QVERIFY(w.login(c, "alice"));
    QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains("conv:finished"), 1000);
    // The whole log is compared, so an extra or repeated signal fails as well as a wrong order.
    // The two data entries come before "conv:started": the conversation sync begins only when the
    // data sync has ended.
    QCOMPARE(rec.log, (QStringList{"connect:2", "connect:1", "data:1:2", "data:1:3", "conv:started", "conv:finished"}));
}

void ImIntegrationTest::conversationPages()
{
    ImWorld w;
    w.account("alice");
    for (int i = 0; i < 250; ++i) {
        // The number is padded to three digits, giving peer000 to peer249. Each peer writes one
        // message, which makes 250 conversations with one unread message apiece.
        const QString peer = QStringLiteral("peer%1").arg(i, 3, 10, QLatin1Char('0'));
        w.account(peer);
        QCOMPARE(w.service->sendAsUser(peer, 1, "alice", 0, "hi").code, 0);
    }
    auto &c = w.client();
    // Created before the login, because the sync may already end while login() spins the loop.
    QSignalSpy synced(&c.conversationService(), &im::ConversationService::syncFinished);
    QVERIFY(w.login(c, "alice"));
    // The sync's pages are read off the GUI thread: the list is whole once it says so.
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, 1000);
    int offset = 0;
    int pages = 0;
    // A set, so a conversation that two pages both contain is counted once and the final size
    // falls short of 250.
    QSet<QString> ids;
    for (;;) {
        auto r = runTask(c.conversationService().getConversationList(offset, 100));
        QVERIFY(r && r->isSuccess());
        ++pages;
        for (const auto &cv : r->data->conversationList)
            ids.insert(cv.conversationId);
        // The empty-page check ends the loop even if finished were not set, since the offset would
        // then no longer move.
        if (r->data->finished || r->data->conversationList.isEmpty())
            break;
        offset = r->data->offset;
    }
    // 250 conversations at 100 a page come as 100, 100 and 50. The last page must carry finished
    // itself; if a fourth, empty page were needed, the count would be 4.
    QCOMPARE(pages, 3);
    QCOMPARE(ids.size(), 250);
    QCOMPARE(c.conversationService().totalUnreadCount(), 250);
}

// A sync of several MiB of Chinese text: Qt 6.4 refuses a text message whose frames split a
// character (close 1007), so the whole list never arrived and the link kept reconnecting.
void ImIntegrationTest::bigChineseSyncArrivesWhole()
{
    ImWorld w;
    w.account("me");
    w.account("owner");
    // Each of these characters takes three bytes in UTF-8. The name has 180 of them and the body
    // 90, so one team brings at least 810 bytes and 3000 teams about 2.4 MB before any JSON around
    // them.
    const QString name = QStringLiteral("订单群").repeated(60);
    const QString body = QStringLiteral("请接单").repeated(30);
    constexpr int kTeams = 3000;
    w.service->inOneCommit([&] {
        for (int i = 0; i < kTeams; ++i) {
            const QString tid = w.service->createTeam({"owner", name + QString::number(i), {"me"}, {}, {}, {}, {}});
            w.service->sendAsUser("owner", 2, tid, 0, body);
        }
    });
    auto &c = w.client();
    QVERIFY(w.login(c, "me"));
    // One text per team gives 3000 unread. The limit is 5 seconds of real time here, against 1
    // second elsewhere, because of the amount of data.
    QTRY_COMPARE_WITH_TIMEOUT(c.conversationService().totalUnreadCount(), kTeams, 5000);
    auto r = runTask(c.conversationService().getConversationList(0, kTeams));
    QVERIFY(r && r->isSuccess());
    QCOMPARE(r->data->conversationList.size(), kTeams);
    // startsWith, because each team's number was added behind the shared name.
    QVERIFY(r->data->conversationList.front().name.value_or(QString()).startsWith(name));
    // A link that was closed over a broken frame would be reconnecting here, even if part of the
    // list had come through.
    QCOMPARE(c.loginService().connectStatus(), im::ConnectStatus::Connected);
}

void ImIntegrationTest::textFromAToB()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a), rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    // Kept in a variable so that its client id can be compared with both statuses and with the
    // receiver's history.
    const auto msg = text(a, "你好");
    auto r = runTask(a.messageService().sendMessage(msg, p2p("a", "b")));
    QVERIFY(r && r->isSuccess());
    // Checked without waiting: by the time the send's task is done, both statuses must have been
    // told.
    QCOMPARE(ra.sendStatus.size(), 2);
    QCOMPARE(ra.sendStatus[0].sendingState, im::SendingState::Sending);
    QCOMPARE(ra.sendStatus[1].sendingState, im::SendingState::Succeeded);
    QCOMPARE(ra.sendStatus[0].messageClientId, msg.messageClientId);
    QCOMPARE(ra.sendStatus[1].messageClientId, msg.messageClientId);
    QVERIFY(!ra.sendStatus[1].messageServerId.isEmpty());
    // The server id reaches the caller twice, in the last status and in the send's result, and
    // both must name the same stored message.
    QCOMPARE(r->data->message.messageServerId, ra.sendStatus[1].messageServerId);

    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 1, 1000);
    QCOMPARE(rb.received[0].text, QStringLiteral("你好"));
    // The same message carries the mirrored conversation id on b's side, since b's copy belongs to
    // b's own conversation with a.
    QCOMPARE(rb.received[0].conversationId, p2p("b", "a"));
    QVERIFY(!rb.received[0].isSelf);
    // The exact list is compared: one message raises the total from 0 to 1 and must be announced
    // once, not once for the message and again for the conversation change.
    QTRY_COMPARE_WITH_TIMEOUT(rb.totals, QList<int>{1}, 1000);
    QVERIFY(!rb.changed.isEmpty());
    QCOMPARE(rb.changed.last().unreadCount, 1);
    QCOMPARE(rb.changed.last().lastMessage->text, QStringLiteral("你好"));
    // The sender's own devices do not count it as unread.
    QVERIFY(ra.totals.isEmpty());
    QCOMPARE(ra.received.size(), 0);

    // The 10 is the page limit. The history is read under b's own conversation id and must hold
    // the message that was also delivered live, once.
    auto hist = runTask(b.messageService().getMessageList({p2p("b", "a"), {}, 0, 0, 10}));
    QVERIFY(hist && hist->isSuccess());
    QCOMPARE(hist->data->size(), 1);
    QCOMPARE(hist->data->first().messageClientId, msg.messageClientId);
}

void ImIntegrationTest::unreadClearing()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    // The two clients of b have different types on purpose; with the same type the second login
    // would kick the first.
    auto &b = w.client(im::ClientType::PC);
    auto &b2 = w.client(im::ClientType::Web);
    Recorder rb(b), rb2(b2);
    w.service->sendAsUser("a", 1, "b", 0, "1");
    w.service->sendAsUser("a", 1, "b", 0, "2");
    QVERIFY(w.login(b, "b"));
    QVERIFY(w.login(b2, "b"));
    // Both messages were sent before the login, so the total comes out of the sync as one step to
    // 2 instead of as 1 and then 2.
    QCOMPARE(rb.totals, QList<int>{2});
    const int changesBefore = rb.changed.size();
    auto clear = b.conversationService().clearUnreadCountByIds({p2p("b", "a")});
    // Read at once, before the service answers; told once, with the rest of the record as it was.
    QCOMPARE(rb.totals, (QList<int>{2, 0}));
    w.clock->advance(kClearWindowMs);
    auto r = runTask(std::move(clear));
    QVERIFY(r && r->isSuccess());
    QCOMPARE(rb.totals, (QList<int>{2, 0}));
    QCOMPARE(rb.changed.size(), changesBefore + 1);
    QCOMPARE(rb.changed.last().unreadCount, 0);
    QCOMPARE(rb.changed.last().lastMessage->text, QStringLiteral("2"));
    // The account's other device hears it from the service.
    QTRY_COMPARE_WITH_TIMEOUT(rb2.totals.value(rb2.totals.size() - 1, -1), 0, 1000);
    QCOMPARE(rb2.changed.last().unreadCount, 0);
    // The service's own notice of the clear may also reach the device that made it. The spin gives
    // it time to arrive, and the count must still be one change.
    spin();
    QCOMPARE(rb.changed.size(), changesBefore + 1);
    const int changes = rb.changed.size();
    // Awaited without moving the clock, unlike the first clear: with nothing left to read, the
    // call has to finish without waiting for a quiet window and without signalling a change.
    r = runTask(b.conversationService().clearUnreadCountByIds({p2p("b", "a")}));
    QVERIFY(r && r->isSuccess());
    spin();
    QCOMPARE(rb.totals, (QList<int>{2, 0}));
    QCOMPARE(rb.changed.size(), changes);
}

void ImIntegrationTest::pinAndMute()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &b = w.client(im::ClientType::PC);
    auto &b2 = w.client(im::ClientType::Web);
    Recorder rb(b), rb2(b2);
    w.service->sendAsUser("a", 1, "b", 0, "hello");
    QVERIFY(w.login(b, "b"));
    QVERIFY(w.login(b2, "b"));
    // Taken before pinning and muting, so the last message's time can be compared afterwards. A
    // change record sent for a setting must still carry the last message as it was.
    auto before = runTask(b.conversationService().getConversation(p2p("b", "a")));
    QVERIFY(before && before->isSuccess());
    QVERIFY(runTask(b.conversationService().stickTopConversation(p2p("b", "a"), true))->isSuccess());
    QVERIFY(runTask(b.conversationService().setP2PMessageMuteMode("a", im::P2PMessageMuteMode::On))->isSuccess());
    // Pinning and muting are separate changes, so the other device gets two records; only the last
    // one shows both flags set.
    QTRY_VERIFY_WITH_TIMEOUT(rb2.changed.size() >= 2, 1000);
    const auto last = rb2.changed.last();
    QVERIFY(last.stickTop);
    QVERIFY(last.mute);
    QCOMPARE(last.lastMessage->createTime, before->data->lastMessage->createTime);
    QVERIFY(rb.changed.last().mute && rb.changed.last().stickTop);
    // Muted conversations still deliver.
    w.service->sendAsUser("a", 1, "b", 0, "still here");
    // One and not two: "hello" was sent before this device first signed in, so it is known from
    // the conversation list but was not delivered as a received message.
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 1, 1000);
    // Muting a team that does not exist must come back as an error code from the service and not
    // be taken as a local success.
    QVERIFY(runTask(b.conversationService().setTeamMessageMuteMode("999", im::TeamType::Normal, im::TeamMessageMuteMode::On))
                ->code == 404);
}

void ImIntegrationTest::revokeDeleteAndClearHistory()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client(im::ClientType::PC);
    auto &a2 = w.client(im::ClientType::Web);
    auto &b = w.client();
    Recorder ra(a), ra2(a2), rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(a2, "a"));
    QVERIFY(w.login(b, "b"));

    auto sent = runTask(a.messageService().sendMessage(text(a, "oops"), p2p("a", "b")));
    QVERIFY(sent && sent->isSuccess());
    const auto msg = sent->data->message;
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 1, 1000);
    // The sender's second device gets the message through messagesReceived as well, which makes it
    // able to follow the later revoke and delete.
    QTRY_COMPARE_WITH_TIMEOUT(ra2.received.size(), 1, 1000);

    // Only the sender may revoke.
    auto byB = runTask(b.messageService().revokeMessage(rb.received[0]));
    QCOMPARE(byB->code, im::code::kNoPermission);
    QVERIFY(runTask(a.messageService().revokeMessage(msg))->isSuccess());
    QTRY_COMPARE_WITH_TIMEOUT(rb.revokes.size(), 1, 1000);
    QCOMPARE(rb.revokes[0].revokeAccountId, QStringLiteral("a"));
    QCOMPARE(rb.revokes[0].messageRefer.messageClientId, msg.messageClientId);
    QTRY_COMPARE_WITH_TIMEOUT(ra2.revokes.size(), 1, 1000);
    // The revoked message is gone from b's history too; only the notification and the unread count
    // still tell of it.
    QVERIFY(runTask(b.messageService().getMessageList({p2p("b", "a"), {}, 0, 0, 10}))->data->isEmpty());
    // The unread count stays after a revoke.
    QCOMPARE(rb.totals.last(), 1);

    // Past two minutes a revoke is refused.
    auto late = runTask(a.messageService().sendMessage(text(a, "late"), p2p("a", "b")));
    // Three minutes, so the message is past the limit of two. The service reads the same fake
    // clock as the clients, which lets one advance age the message for both sides.
    w.clock->advance(3 * 60 * 1000);
    QCOMPARE(runTask(a.messageService().revokeMessage(late->data->message))->code, im::code::kRevokeTimeExceeded);

    // Delete reaches the account's other devices only.
    QVERIFY(runTask(a.messageService().deleteMessage(late->data->message))->isSuccess());
    QTRY_COMPARE_WITH_TIMEOUT(ra2.deletes.size(), 1, 1000);
    QCOMPARE(ra.deletes.size(), 0);
    QCOMPARE(rb.deletes.size(), 0);
    QVERIFY(runTask(a.messageService().getMessageList({p2p("a", "b"), {}, 0, 0, 10}))->data->isEmpty());
    // What remains on b's side is "late": the first message was revoked for both, while a's delete
    // touched only a's own history.
    QCOMPARE(runTask(b.messageService().getMessageList({p2p("b", "a"), {}, 0, 0, 10}))->data->size(), 1);

    // Clear history.
    runTask(b.messageService().sendMessage(text(b, "x"), p2p("b", "a")));
    im::ClearHistoryMessageOption opt;
    // a clears under its own conversation id. The notification on a's other device must carry that
    // same id.
    opt.conversationId = p2p("a", "b");
    QVERIFY(runTask(a.messageService().clearHistoryMessage(opt))->isSuccess());
    QTRY_COMPARE_WITH_TIMEOUT(ra2.clears.size(), 1, 1000);
    QCOMPARE(ra2.clears[0].conversationId, p2p("a", "b"));
    QVERIFY(runTask(a2.messageService().getMessageList({p2p("a", "b"), {}, 0, 0, 10}))->data->isEmpty());
    // b still has "late" and the "x" it sent itself. A clear empties the history of the account
    // that asked, on its devices, and leaves the other person's alone.
    QCOMPARE(runTask(b.messageService().getMessageList({p2p("b", "a"), {}, 0, 0, 10}))->data->size(), 2);
}

// A text over im::kMaxTextLength fails with the service's code at once, without a frame of
// some megabytes on the link; at the bound it goes.
void ImIntegrationTest::textsPastTheBoundAreNotSent()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a), rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    // The character is one QChar but three bytes in UTF-8. A text of kMaxTextLength such
    // characters is accepted further down, so the bound counts QChars and not bytes.
    auto r = runTask(a.messageService().sendMessage(text(a, QString(im::kMaxTextLength + 1, QChar(0x5B57))), p2p("a", "b")));
    QCOMPARE(r->code, im::code::kTextTooLong);
    QCOMPARE(ra.sendStatus.last().sendingState, im::SendingState::Failed);
    r = runTask(a.messageService().sendMessage(text(a, QString(im::kMaxTextLength, QChar(0x5B57))), p2p("a", "b")));
    QVERIFY(r->isSuccess());
    // One received message in total also shows that the text over the bound never reached b.
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 1, 1000);
    QCOMPARE(rb.received[0].text.size(), im::kMaxTextLength);
}

void ImIntegrationTest::reservedCardsAndBlockedSenders()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a), rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    // The same card is tried from a user and from the system account. Only the sender differs, so
    // the refusal depends on who sends the type and not on the content.
    const auto card = *a.messageService().createCustomMessage("[订单]", R"({"type":"order","status":6})").data;
    auto r = runTask(a.messageService().sendMessage(card, p2p("a", "b")));
    QCOMPARE(r->code, im::code::kCardNotAllowed);
    QCOMPARE(ra.sendStatus.last().sendingState, im::SendingState::Failed);
    // The system account may send it.
    QCOMPARE(w.service->sendSystemMessage(1, "b", "[订单]", R"({"type":"order","status":6})").code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 1, 1000);
    QCOMPARE(rb.received[0].senderId, QStringLiteral("pexo_system"));

    w.service->addToBlockList("b", "a");
    QVERIFY(runTask(b.userService().checkBlock({"a"}))->data->value("a"));
    r = runTask(a.messageService().sendMessage(text(a, "blocked"), p2p("a", "b")));
    // The blocked sender is told of a success, so nothing reveals the block to them. The message
    // is missing only on b's side.
    QVERIFY(r->isSuccess());
    spin();
    // Still just the system's card. The spin before it gives a wrongly delivered message time to
    // arrive, since an absence cannot be waited for.
    QCOMPARE(rb.received.size(), 1);
    QVERIFY(runTask(b.messageService().getMessageList({p2p("b", "a"), {}, 0, 0, 10}))->data->isEmpty());
}

void ImIntegrationTest::teamMemberEvents()
{
    ImWorld w;
    for (auto id : {"owner", "m1", "m2", "m3"})
        w.account(id);
    auto &o = w.client();
    auto &m1 = w.client();
    auto &m3 = w.client();
    // m2 gets no client: it is a member only so that the counts and pages below have something to
    // show.
    Recorder ro(o), r1(m1), r3(m3);
    QVERIFY(w.login(o, "owner"));
    QVERIFY(w.login(m1, "m1"));
    QVERIFY(w.login(m3, "m3"));
    const QString tid = w.service->createTeam({"owner", "订单群", {"m1", "m2"}, {}, {}, {}, R"({"groupType":1})"});
    QVERIFY(!tid.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ro.teamEvents.contains("created:" + tid), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(r1.teamEvents.contains("joined:" + tid), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(r1.created.size() == 1, 1000);
    // The team conversation appears at the member's side without any message being sent by the
    // test, under the member's own id with type 2.
    QCOMPARE(r1.created[0].conversationId, "m1|2|" + tid);

    w.service->addTeamMembers(tid, "owner", {"m3"});
    QTRY_VERIFY_WITH_TIMEOUT(r3.teamEvents.contains("joined:" + tid), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(r1.teamEvents.contains("memberJoined:m3"), 1000);
    // Not waited for: the refreshed team record must have been told by the time the join is. Four
    // is owner, m1, m2 and m3.
    QVERIFY(r1.teamEvents.contains("updated:4"));

    w.service->setTeamMemberRole(tid, "owner", "m1", 2);
    im::TeamMemberQueryOption q;
    // With four members and a limit of two, the first page must be unfinished and its token must
    // lead to the other two. The second page then has to be finished without a third, empty
    // request.
    q.limit = 2;
    auto page1 = runTask(m3.teamService().getTeamMemberList(tid, im::TeamType::Normal, q));
    QVERIFY(page1 && page1->isSuccess());
    QCOMPARE(page1->data->memberList.size(), 2);
    QVERIFY(!page1->data->finished);
    q.nextToken = page1->data->nextToken;
    auto page2 = runTask(m3.teamService().getTeamMemberList(tid, im::TeamType::Normal, q));
    QCOMPARE(page2->data->memberList.size(), 2);
    QVERIFY(page2->data->finished);
    im::TeamMemberQueryOption managers;
    managers.roleQueryType = im::TeamMemberRoleQueryType::Manager;
    auto mgr = runTask(m3.teamService().getTeamMemberList(tid, im::TeamType::Normal, managers));
    QCOMPARE(mgr->data->memberList.size(), 2); // the owner counts
    // The answer follows the order of the ids asked for, which is what makes the reads by index
    // below valid.
    auto byIds = runTask(m3.teamService().getTeamMemberListByIds(tid, im::TeamType::Normal, {"owner", "m1"}));
    QCOMPARE(byIds->data->value(0).memberRole, im::TeamMemberRole::Owner);
    QCOMPARE(byIds->data->value(1).memberRole, im::TeamMemberRole::Manager);

    w.service->removeTeamMembers(tid, "owner", {"m3"});
    QTRY_VERIFY_WITH_TIMEOUT(r3.teamEvents.contains("left:" + tid + ":1"), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(r1.teamEvents.contains("memberKicked:owner:m3"), 1000);
    // A removed member can still ask about the team. The record is kept with isValidTeam off, so a
    // client can go on showing the old conversation's name and extension.
    auto info = runTask(m3.teamService().getTeamInfo(tid, im::TeamType::Normal));
    QVERIFY(info->isSuccess());
    QVERIFY(!info->data->isValidTeam);
    QCOMPARE(info->data->serverExtension, QStringLiteral(R"({"groupType":1})"));

    // Team chat bans and notification messages.
    w.service->updateTeamInfo(tid, "owner", {{}, {}, {}, {}, 1});
    auto banned = runTask(m1.messageService().sendMessage(text(m1, "x"), "m1|2|" + tid));
    QVERIFY(banned->isSuccess()); // managers may still talk
    w.service->setTeamMemberRole(tid, "owner", "m1", 0);
    banned = runTask(m1.messageService().sendMessage(text(m1, "y"), "m1|2|" + tid));
    QCOMPARE(banned->code, im::code::kChatBanned);
    // Each membership or settings change also appears in the chat as a notification message with a
    // team attachment. The test asks for at least three and leaves the exact number open.
    const auto notes = std::count_if(r1.received.begin(), r1.received.end(), [](const im::Message &m) {
        return m.messageType == im::MessageType::Notification && m.attachment.teamNotification;
    });
    QVERIFY(notes >= 3);
}

void ImIntegrationTest::presenceCodes()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    im::SubscribeUserStatusOption opt{{"b"}, 86400, true};
    // The current state is delivered with the subscription: one status is there when the call
    // returns, without b having changed anything.
    auto r = runTask(a.subscriptionService().subscribeUserStatus(opt));
    QVERIFY(r->isSuccess());
    QCOMPARE(ra.statuses.size(), 1);
    QCOMPARE(ra.statuses[0].statusType, 1);
    QCOMPARE(runTask(a.subscriptionService().subscribeUserStatus(opt))->code, im::code::kSubscribeRepeated);
    QVERIFY(runTask(b.loginService().logout())->isSuccess());
    QTRY_COMPARE_WITH_TIMEOUT(ra.statuses.size(), 3, 1000); // the repeat synced once more, then the logout
    QCOMPARE(ra.statuses.last().statusType, 2);
    QVERIFY(w.login(b, "b"));
    // The subscription outlives b's logout, so b's next login is told without subscribing again.
    QTRY_COMPARE_WITH_TIMEOUT(ra.statuses.last().statusType, 1, 1000);
    QVERIFY(runTask(a.subscriptionService().unsubscribeUserStatus({{"b"}}))->isSuccess());
    QCOMPARE(runTask(a.subscriptionService().unsubscribeUserStatus({{"b"}}))->code, im::code::kUnsubscribeNotSubscribed);
}

void ImIntegrationTest::friendsBlocksAndProfiles()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    // One list for both clients, so entries that come from b's side are marked in their text.
    QStringList events;
    connect(&a.friendService(), &im::FriendService::friendAdded, this, [&](const im::Friend &f) { events << "added:" + f.accountId; });
    connect(&b.friendService(), &im::FriendService::friendDeleted, this,
            [&](const QString &id, im::FriendDeletionType t) { events << QStringLiteral("b-deleted:%1:%2").arg(id).arg(int(t)); });
    connect(&a.userService(), &im::UserService::blockListAdded, this, [&](const im::User &u) { events << "blocked:" + u.accountId; });
    connect(&a.userService(), &im::UserService::blockListRemoved, this, [&](const QString &id) { events << "unblocked:" + id; });
    connect(&b.userService(), &im::UserService::userProfileChanged, this, [&](const QList<im::User> &l) {
        events << "profile:" + l.value(0).name.value_or("") + ":" + l.value(0).serverExtension.value_or("");
    });

    w.service->addFriend("a", "b");
    QTRY_VERIFY_WITH_TIMEOUT(events.contains("added:b"), 1000);
    QVERIFY(runTask(a.friendService().checkFriend({"b", "nobody"}))->data->value("b"));
    // An id that nobody has is answered with false, not with an error for the whole call.
    QVERIFY(!runTask(a.friendService().checkFriend({"b", "nobody"}))->data->value("nobody"));
    QCOMPARE(runTask(a.friendService().getFriendList())->data->size(), 1);
    w.service->removeFriend("a", "b");
    // a removes the friendship and b is told. The entry names a as the other side, and the 2 is
    // the int value of the deletion type b is given.
    QTRY_VERIFY_WITH_TIMEOUT(events.contains("b-deleted:a:2"), 1000);
    QVERIFY(!runTask(a.friendService().checkFriend({"b"}))->data->value("b"));

    w.service->addToBlockList("a", "b");
    QTRY_VERIFY_WITH_TIMEOUT(events.contains("blocked:b"), 1000);
    QCOMPARE(*runTask(a.userService().getBlockList())->data, QStringList{"b"});
    w.service->removeFromBlockList("a", "b");
    QTRY_VERIFY_WITH_TIMEOUT(events.contains("unblocked:b"), 1000);

    w.service->updateUserProfile("a", QStringLiteral("新名字"), std::nullopt, std::nullopt);
    w.service->setUserServerExtension("a", R"({"role":2})");
    // Two updates are made, but the entry looked for contains both the new name and the extension:
    // the event after the second update carries the whole profile and not just the changed field.
    // The friendship was removed earlier, so b hears of it without being a friend.
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("profile:新名字:{\"role\":2}")), 1000);
    // An unknown account is left out of the answer, so the result can be shorter than the list of
    // ids asked for and must not be read by position.
    auto users = runTask(b.userService().getUserList({"a", "ghost"}));
    QCOMPARE(users->data->size(), 1);
    QCOMPARE(users->data->first().name.value_or(""), QStringLiteral("新名字"));
}

void ImIntegrationTest::teamLeaveAndDismiss()
{
    ImWorld w;
    for (auto id : {"o", "x", "y"})
        w.account(id);
    auto &o = w.client();
    auto &x = w.client();
    Recorder ro(o), rx(x);
    QStringList dismissed;
    // Recorder does not listen for teamDismissed, so the test connects to it on its own.
    connect(&x.teamService(), &im::TeamService::teamDismissed, this, [&](const im::Team &t) { dismissed << t.teamId; });
    QVERIFY(w.login(o, "o"));
    QVERIFY(w.login(x, "x"));
    const QString tid = w.service->createTeam({"o", "t", {"x", "y"}, {}, {}, {}, {}});
    QVERIFY(w.service->leaveTeam(tid, "y"));
    QVERIFY(!w.service->leaveTeam(tid, "o")); // the owner cannot leave
    // x is silenced personally here, while the team as a whole stays open; the refusal carries the
    // same code as a team-wide ban.
    QVERIFY(w.service->setTeamMemberChatBanned(tid, "o", "x", true));
    QCOMPARE(runTask(x.messageService().sendMessage(text(x, "muted"), "x|2|" + tid))->code, im::code::kChatBanned);
    // Ownership has to move first: the team is then dismissed in the name of x, its new owner, and
    // o is an ordinary member at that point.
    QVERIFY(w.service->transferTeamOwner(tid, "x"));
    QVERIFY(w.service->dismissTeam(tid, "x"));
    QTRY_COMPARE_WITH_TIMEOUT(dismissed, QStringList{tid}, 1000);
    auto info = runTask(o.teamService().getTeamInfo(tid, im::TeamType::Normal));
    // The former members can still read the record, marked as no longer effective, while sending
    // to the team fails and the joined list no longer shows it.
    QVERIFY(!info->data->isEffective);
    QCOMPARE(runTask(o.messageService().sendMessage(text(o, "late"), "o|2|" + tid))->code, im::code::kTeamNotFound);
    QVERIFY(runTask(o.teamService().getJoinedTeamList())->data->isEmpty());
}

void ImIntegrationTest::notifications()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a), rb(b);
    QVERIFY(w.login(a, "a"));
    w.service->postCustomNotification("b", R"({"type":"friend_request"})"); // b is offline
    w.service->postCustomNotification("a", R"({"type":"user_role_changed","role":2})");
    QTRY_COMPARE_WITH_TIMEOUT(ra.customs.size(), 1, 1000);
    // The sender is the system account that ImWorld gives to the service.
    QCOMPARE(ra.customs[0].senderId, QStringLiteral("pexo_system"));
    QCOMPARE(QJsonDocument::fromJson(ra.customs[0].content.toUtf8()).object().value("role").toInt(), 2);
    QVERIFY(w.login(b, "b"));
    // b's device is new: it starts from now, so the notice kept for b reaches its next login.
    w.service->postCustomNotification("b", R"({"type":"user_verified"})");
    QTRY_COMPARE_WITH_TIMEOUT(rb.customs.size(), 1, 1000);
    w.service->postBroadcastNotification(R"({"type":"app_update"})");
    QTRY_COMPARE_WITH_TIMEOUT(ra.broadcasts.size(), 1, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(rb.broadcasts.size(), 1, 1000);
    QCOMPARE(rb.broadcasts[0].content, QStringLiteral(R"({"type":"app_update"})"));
    // Kept while offline, delivered once at the next login.
    QVERIFY(runTask(b.loginService().logout())->isSuccess());
    w.service->postCustomNotification("b", R"({"type":"user_banned"})");
    QVERIFY(w.login(b, "b"));
    QTRY_COMPARE_WITH_TIMEOUT(rb.customs.size(), 2, 1000);
    // Index 1 comes right behind the notice that b got while linked. Nothing from the earlier
    // session may be repeated between the two.
    QCOMPARE(rb.customs[1].content, QStringLiteral(R"({"type":"user_banned"})"));
}

void ImIntegrationTest::secondLoginKicksFirst()
{
    ImWorld w;
    w.account("a");
    auto &first = w.client(im::ClientType::PC);
    // A different type of device, which the second PC login must leave signed in.
    auto &other = w.client(im::ClientType::Web);
    auto &second = w.client(im::ClientType::PC);
    Recorder r1(first), rOther(other);
    QVERIFY(w.login(first, "a"));
    QVERIFY(w.login(other, "a"));
    QVERIFY(w.login(second, "a"));
    QTRY_COMPARE_WITH_TIMEOUT(r1.kicked, 1, 1000);
    QCOMPARE(first.loginService().loginStatus(), im::LoginStatus::LoggedOut);
    QCOMPARE(rOther.kicked, 0);
    // The reconnect delay is 0 in this world, so a minute would let any pending attempt run. A
    // kicked client has to stay signed out, or the two PCs would keep throwing each other off.
    w.clock->advance(60'000);
    spin();
    QCOMPARE(first.loginService().loginStatus(), im::LoginStatus::LoggedOut);
    // The Web client and the second PC. The first PC's link must be gone at the service as well.
    QCOMPARE(w.service->onlineConnectionCount("a"), 2);
    // An admin kick.
    w.service->kick("a");
    QTRY_COMPARE_WITH_TIMEOUT(rOther.kicked, 1, 1000);
}

void ImIntegrationTest::droppedConnectionDuringSend()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a), rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));

    // A black-holed link: the send's answer does not come in time, the SDK drops the link,
    // reconnects and asks again; the message stays sending until then, never failed.
    w.service->stallConnections("a");
    const auto msg = text(a, "into the void");
    std::optional<im::Result<im::SendResult>> result;
    // A coroutine lambda without captures: the lambda object dies at the end of the statement,
    // while the coroutine goes on. Parameters are kept in the coroutine's frame, so the message is
    // copied there, and the two references point at objects that outlive it.
    auto task = [](im::Client &c, im::Message m, std::optional<im::Result<im::SendResult>> &out) -> QCoro::Task<void> {
        out = co_await c.messageService().sendMessage(m, "a|1|b");
    }(a, msg, result);
    spin();
    // Only Sending so far, since the answer was swallowed by the stalled link.
    QCOMPARE(ra.sendStatus.size(), 1);
    // Long enough for the request to time out, which is what makes the client give up a link that
    // still looks open.
    w.clock->advance(15'000);
    QTRY_VERIFY_WITH_TIMEOUT(ra.log.contains("connect:3"), 1000);
    w.clock->advance(10);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 1000);
    QVERIFY(result->isSuccess());
    // Exactly two states. A second Sending for the repeated request, or a Failed in between, would
    // make it more.
    QCOMPARE(ra.sendStatus.size(), 2);
    QCOMPARE(ra.sendStatus.first().sendingState, im::SendingState::Sending);
    QCOMPARE(ra.sendStatus.last().sendingState, im::SendingState::Succeeded);
    QCOMPARE(ra.sendStatus.last().messageClientId, msg.messageClientId);
    QTRY_COMPARE_WITH_TIMEOUT(a.loginService().connectStatus(), im::ConnectStatus::Connected, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(rb.countReceived(msg.messageClientId), 1, 1000);

    // A retry under the same client id goes through once.
    auto again = runTask(a.messageService().sendMessage(msg, "a|1|b"));
    QVERIFY(again->isSuccess());
    spin();
    QCOMPARE(rb.countReceived(msg.messageClientId), 1);

    // A drop while the answer is on its way: asked again after the reconnect, stored once.
    const auto msg2 = text(a, "racing the drop");
    std::optional<im::Result<im::SendResult>> result2;
    auto task2 = [](im::Client &c, im::Message m, std::optional<im::Result<im::SendResult>> &out) -> QCoro::Task<void> {
        out = co_await c.messageService().sendMessage(m, "a|1|b");
    }(a, msg2, result2);
    // The event loop has not run since the send began, so its answer cannot have been taken up
    // when the link goes.
    w.service->dropConnections("a");
    spin();
    w.clock->advance(10);
    QTRY_VERIFY_WITH_TIMEOUT(result2.has_value(), 1000);
    QVERIFY(result2->isSuccess());
    const auto final = ra.sendStatus.last();
    QCOMPARE(final.messageClientId, msg2.messageClientId);
    QCOMPARE(final.sendingState, im::SendingState::Succeeded);
    QTRY_COMPARE_WITH_TIMEOUT(rb.countReceived(msg2.messageClientId), 1, 1000);
    // b already has the message once. The extra rounds are for a second copy that might come late.
    spin(30);
    QCOMPARE(rb.countReceived(msg2.messageClientId), 1);
}

void ImIntegrationTest::offlineMessagesArriveOnceAfterReconnect()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    runTask(a.messageService().sendMessage(text(a, "before"), "a|1|b"));
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 1, 1000);

    // Set before the drop, because the client asks for the delay when it schedules the reconnect.
    // With 0 it would be back before the three messages were sent.
    w.reconnectDelayMs = 5000;
    w.service->dropConnections("b");
    QTRY_COMPARE_WITH_TIMEOUT(b.loginService().connectStatus(), im::ConnectStatus::Waiting, 1000);
    QStringList sent;
    for (int i = 0; i < 3; ++i) {
        auto r = runTask(a.messageService().sendMessage(text(a, QString::number(i)), "a|1|b"));
        sent << r->data->message.messageClientId;
    }
    spin();
    QCOMPARE(rb.received.size(), 1);
    w.clock->advance(5000);
    // The one from before plus the three sent while b waited. Checking each client id afterwards
    // rules out that a duplicate made up for a lost one.
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 4, 1000);
    spin(50);
    QCOMPARE(rb.received.size(), 4);
    for (const auto &id : sent)
        QCOMPARE(rb.countReceived(id), 1);
    // Once for the login and once for the reconnect: each new link runs the conversation sync
    // again, and only once.
    QCOMPARE(rb.log.count("conv:finished"), 2);
}

// The ways a link goes away in the test below. With Restart and Dropped the link closes and the
// client knows at once; in the two stalls it stays open while its frames are lost, so the client
// has to find out by itself.
enum class Fault { Restart, Dropped, ShortStall, LongStall };
// Needed for the enum to travel through the test's data table, whose cells are stored as QVariant.
Q_DECLARE_METATYPE(Fault)

void ImIntegrationTest::catchUpAfterAGap_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("service restarted") << Fault::Restart;
    QTest::newRow("link dropped") << Fault::Dropped;
    // Shorter than the heartbeat: the link works again, but what it carried meanwhile is lost.
    QTest::newRow("link stalled, short") << Fault::ShortStall;
    // The probe meets the stall and gets no answer.
    QTest::newRow("link stalled, long") << Fault::LongStall;
}

// What happens while a's link is away reaches a once it is back, as live events would: the
// conversation rows as changes, the messages, the team's member change, the notifications;
// a's own message sent meanwhile is sent once and never reported failed.
void ImIntegrationTest::catchUpAfterAGap()
{
    QFETCH(Fault, fault);
    ImWorld w;
    w.reconnectDelayMs = 500;
    for (const char *id : {"a", "b", "c"})
        w.account(id);
    // b owns the team and c is not yet in it, so adding c during the gap is a member change that a
    // can miss.
    const QString tid = w.service->createTeam({"b", "订单群", {"a"}, {}, {}, {}, {}});
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a), rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    w.service->sendAsUser("b", 1, "a", 0, "before");
    QTRY_COMPARE_WITH_TIMEOUT(ra.received.size(), 1, 1000);
    spin();
    // From here on the lists show what the catch-up brings, not what the login brought.
    // ra.received is kept, so the texts are told apart by their wording.
    ra.changed.clear();
    ra.log.clear();
    const int broadcastsBefore = int(ra.broadcasts.size());

    // Moves time in slices of 250 ms and runs the loop after each, so answers can arrive between
    // the timers as they would on a real link. step(5000) makes 20 slices.
    const auto step = [&](int ms) {
        for (int t = 0; t < ms; t += 250) {
            w.clock->advance(250);
            spin(2);
        }
    };
    switch (fault) {
    case Fault::Restart:
        w.down();
        break;
    case Fault::Dropped:
        w.service->dropConnections("a");
        break;
    case Fault::ShortStall:
    case Fault::LongStall:
        w.service->stallConnections("a");
        break;
    }
    spin();
    const auto mine = text(a, "sent in the gap");
    // Filled when the send is over, whichever way. Until then has_value() is false, which shows
    // that the caller is still waiting and has not been told of a failure.
    std::optional<im::Result<im::SendResult>> sent;
    auto sending = [](im::Client &c, im::Message m, std::optional<im::Result<im::SendResult>> &out) -> QCoro::Task<void> {
        out = co_await c.messageService().sendMessage(m, "a|1|c");
    }(a, mine, sent);
    w.service->sendAsUser("b", 1, "a", 0, "gap text");
    w.service->sendAsUser("b", 2, tid, 0, "gap team text");
    w.service->addTeamMembers(tid, "b", {"c"});
    w.service->postCustomNotification("a", R"({"type":"friend_request"})");
    w.service->postBroadcastNotification(R"({"type":"app_update"})");
    spin();
    switch (fault) {
    case Fault::Restart:
        // Six times the reconnect delay, so attempts are made and fail while nobody listens.
        // back() then takes the same port again, since the client keeps its old address.
        step(3000);
        QVERIFY(w.back());
        break;
    case Fault::Dropped:
        break;
    case Fault::ShortStall:
        // No close is ever seen here. The link works again but the events sent meanwhile are gone,
        // so only a comparison with the service can reveal them.
        w.service->stallConnections("a", false);
        break;
    case Fault::LongStall:
        step(10'000);
        w.service->stallConnections("a", false);
        break;
    }
    // Within the heartbeat of the link's return.
    step(5000);
    QTRY_VERIFY_WITH_TIMEOUT(ra.log.contains("conv:finished"), 1000);
    // Unread is 2 because "before" was never read and "gap text" adds one. The change must carry
    // the text too, as a row updated live would.
    QVERIFY(std::any_of(ra.changed.begin(), ra.changed.end(), [](const im::Conversation &c) {
        return c.conversationId == "a|1|b" && c.lastMessage && c.lastMessage->text == "gap text" && c.unreadCount == 2;
    }));
    // Its last message is the notice of the member change.
    QVERIFY(std::any_of(ra.changed.begin(), ra.changed.end(), [&](const im::Conversation &c) {
        return c.conversationId == "a|2|" + tid && c.unreadCount == 1 && c.lastMessage
            && c.lastMessage->messageType == im::MessageType::Notification;
    }));
    QStringList texts;
    for (const auto &m : std::as_const(ra.received))
        texts << m.text;
    QCOMPARE(texts.count("gap text"), 1);
    QCOMPARE(texts.count("gap team text"), 1);
    QVERIFY2(ra.teamEvents.contains("memberJoined:c"), qPrintable(ra.teamEvents.join(",")));
    QCOMPARE(ra.customs.size(), 1);
    // Compared with the number before the fault, so a broadcast replayed by the login would not be
    // mistaken for the one sent in the gap.
    QCOMPARE(ra.broadcasts.size(), broadcastsBefore + 1);

    // The own message: an answer lost on a stalled link is asked again after the drop. After a
    // short stall the probe's lost frames drop the link, so it does not wait out its request time.
    if (fault == Fault::ShortStall) {
        step(2000);
        QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), 1000);
    }
    // In the other cases the send may have to wait out its request time before it is asked again,
    // and 12 seconds cover that.
    step(12'000);
    QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), 1000);
    QVERIFY2(sent->isSuccess(), qPrintable(sent->errorDetails));
    // Looks at each status and not just the last: a message shown as failed for a moment and then
    // repaired is also wrong.
    for (const auto &m : std::as_const(ra.sendStatus))
        QVERIFY(m.sendingState != im::SendingState::Failed);
    QCOMPARE(ra.sendStatus.last().sendingState, im::SendingState::Succeeded);
    // The service's copy counts. One entry with a server id means that the repeated request did
    // not store the message a second time.
    auto history = runTask(a.messageService().getMessageList({"a|1|c", {}, 0, 0, 10}));
    QVERIFY(history && history->isSuccess());
    QCOMPARE(history->data->size(), 1);
    QCOMPARE(history->data->first().messageClientId, mine.messageClientId);
    QVERIFY(!history->data->first().messageServerId.isEmpty());
}

// Chooses what follows the held answer. An event behind it carries a number that shows the gap;
// without one, the client must notice through its heartbeat.
enum class Behind { Message, TeamEvent, Nothing };
Q_DECLARE_METATYPE(Behind)

void ImIntegrationTest::anEventLostBehindTheInboxAnswerIsCaughtUp_data()
{
    QTest::addColumn<Behind>("behind"); // what comes right behind the inbox answer
    QTest::newRow("the next message") << Behind::Message;
    QTest::newRow("a team event") << Behind::TeamEvent;
    QTest::newRow("nothing: the probe finds the gap") << Behind::Nothing;
}

// A sync's inbox answer on its way, one live frame lost on the link (it stays connected), and
// the next event right behind the answer: the number past the next one is a gap, caught up from
// the cursor before the cursor moves past it.
void ImIntegrationTest::anEventLostBehindTheInboxAnswerIsCaughtUp()
{
    QFETCH(Behind, behind);
    ImWorld w;
    for (const char *id : {"a", "b", "c"})
        w.account(id);
    const QString tid = w.service->createTeam({"b", "群", {"a"}, {}, {}, {}, {}});
    auto &a = w.client();
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    // The login has read the inbox already, so the wait below looks for a number higher than this
    // one.
    const int inboxReads = w.service->requestCount("a", "sync.inbox");
    w.service->holdAnswers("a", "sync.inbox");
    w.service->dropConnections("a");
    // The comma expression runs the clock at each poll: advance(0) fires the reconnect, which has
    // a delay of 0, and then the counter is read. Without it the client would never link again and
    // the poll would run out.
    QTRY_VERIFY_WITH_TIMEOUT((w.clock->advance(0), w.service->requestCount("a", "sync.inbox") > inboxReads), 1000);
    spin();

    // The order builds the gap. The inbox answer is already held, so it does not know of "lost".
    // The stall swallows that event's frame, and only after the link works again is the old answer
    // released.
    w.service->stallConnections("a");
    w.service->sendAsUser("b", 1, "a", 0, "lost");
    spin();
    w.service->stallConnections("a", false);
    w.service->releaseAnswers("a");
    if (behind == Behind::Message)
        w.service->sendAsUser("b", 1, "a", 0, "after");
    else if (behind == Behind::TeamEvent)
        w.service->addTeamMembers(tid, "b", {"c"});
    // Three heartbeat periods, so a probe can go out, show the gap, and be followed by the
    // catch-up even if no other event comes.
    for (int t = 0; t < 3 * im::LinkTimeouts{}.heartbeatMs; t += 250) {
        w.clock->advance(250);
        spin(2);
    }
    QStringList texts;
    for (const auto &m : std::as_const(ra.received))
        texts << m.text;
    if (behind == Behind::Message)
        QCOMPARE(texts, (QStringList{"lost", "after"}));
    else
        QCOMPARE(texts.first(), QStringLiteral("lost"));
    if (behind == Behind::TeamEvent)
        QCOMPARE(ra.teamEvents.count("memberJoined:c"), 1);
    // The loss is repaired without leaving the account offline or with a second link.
    QCOMPARE(w.service->onlineConnectionCount("a"), 1);
}

// Told the network is back, a client waiting out a long back-off connects without waiting
// and catches up; the wait it cut short starts no second link, and a connected client
// keeps its link.
void ImIntegrationTest::networkBackReconnectsAtOnce()
{
    ImWorld w;
    // Far longer than the test waits for a reconnect, so a link that comes back early can only
    // come from reconnectNow().
    w.reconnectDelayMs = 60'000;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    QList<im::ConnectStatus> statuses;
    QObject::connect(&a.loginService(), &im::LoginService::connectStatusChanged, &a,
                     [&](im::ConnectStatus s) { statuses << s; });
    // Called on a working link, where it must do nothing: no status change is told and the service
    // still sees the one connection.
    a.reconnectNow();
    spin();
    QVERIFY(statuses.isEmpty());
    QCOMPARE(w.service->onlineConnectionCount("a"), 1);

    w.down();
    QTRY_COMPARE_WITH_TIMEOUT(a.loginService().connectStatus(), im::ConnectStatus::Waiting, 1000);
    w.service->sendAsUser("b", 1, "a", 0, "while away");
    QVERIFY(w.back());
    w.clock->advance(1000);
    spin();
    // One second of a 60-second wait has passed. The service is reachable again, but the client
    // has no way to know and goes on waiting.
    QCOMPARE(a.loginService().connectStatus(), im::ConnectStatus::Waiting);

    a.reconnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(a.loginService().connectStatus(), im::ConnectStatus::Connected, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(ra.received.size(), 1, 1000);
    statuses.clear();
    // 61 seconds take the clock past the moment at which the original 60-second timer is due. That
    // timer was made pointless by reconnectNow(), so its firing must not start another attempt.
    for (int t = 0; t < 61'000; t += 250) {
        w.clock->advance(250);
        spin(2);
    }
    QCOMPARE(w.service->onlineConnectionCount("a"), 1);
    // The link count alone would miss a link that was replaced by a new one; the absence of
    // Connecting shows that it was never touched.
    QVERIFY(!statuses.contains(im::ConnectStatus::Connecting));
    QCOMPARE(ra.received.size(), 1);
}

// The copy says nothing is unread (the events that said otherwise were lost): the clear still
// reaches the service.
void ImIntegrationTest::unreadClearReachesTheServiceAfterLostEvents()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    // b's message is stored by the service, but its event is lost on the stalled link, so the two
    // now disagree about what is unread.
    w.service->stallConnections("a");
    w.service->sendAsUser("b", 1, "a", 0, "lost");
    spin();
    w.service->stallConnections("a", false);
    QVERIFY(clearNow(w, a, {p2p("a", "b")})->isSuccess());
    // A new client with an empty folder knows only what the service tells it, so its count shows
    // whether the clear got there.
    auto &again = w.client();
    QVERIFY(w.login(again, "a"));
    const auto c = runTask(again.conversationService().getConversation(p2p("a", "b")));
    QVERIFY(c && c->isSuccess());
    QCOMPARE(c->data->unreadCount, 0);
}

// A clear made while the sync reads the inbox: the events that came before it are held for
// the sync; the clear is applied after them, not overwritten by them.
void ImIntegrationTest::unreadClearAnsweredDuringASyncFollowsTheEventsBeforeIt()
{
    ScriptedService script;
    QVERIFY(script.listening());
    // The id of the inbox request, kept so that the answer can be sent later, from within the
    // handling of another request.
    QJsonValue inboxId;
    bool inboxAsked = false;
    // An answer is matched to its request by id and not by position, which lets the script answer
    // the clear first and the older inbox request after it.
    auto answer = [](QWebSocket *sock, const QJsonValue &id, const QJsonObject &data) {
        sock->sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"code", 0}, {"data", data}}).toJson()));
    };
    script.onRequest = [&](QWebSocket *sock, const QJsonObject &req) {
        const QString op = req.value("op").toString();
        if (op == "sync.inbox") {
            inboxId = req.value("id"); // answered after the clear
            inboxAsked = true;
            return;
        }
        if (op != "conversation.clearUnread") {
            answer(sock, req.value("id"), {});
            return;
        }
        // Before the clear: another message came in.
        const QJsonObject before{{"conversationId", "a|1|b"}, {"type", 1}, {"unreadCount", 3},
                                 {"createTime", 1}, {"updateTime", 300}};
        sock->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"event", "conversation.changed"},
                                      {"data", QJsonObject{{"conversations", QJsonArray{before}}}}})
                .toJson()));
        answer(sock, req.value("id"), {});
        // Ends the sync, after which the held event and the clear are applied. In the right order
        // the count goes to 3 and then to 0; the other way round it would stay at 3.
        answer(sock, inboxId, QJsonObject{{"entries", QJsonArray{}}, {"cursor", 0}, {"more", false}});
    };
    // Lends only its fake clock and its login options; the client itself talks to the script,
    // which accepts any token.
    ImWorld w;
    QTemporaryDir dir;
    im::Client scripted;
    scripted.setScheduler(w.clock);
    QVERIFY(runTask(scripted.initialize(scriptedOptions(dir.path(), script.port())))->isSuccess());
    QList<int> totals;
    connect(&scripted.conversationService(), &im::ConversationService::totalUnreadCountChanged, this,
            [&](int n) { totals << n; });
    QVERIFY(runTask(scripted.loginService().login("a", {}, w.option([](QString) { return QStringLiteral("t"); })))
                ->isSuccess());
    QTRY_VERIFY_WITH_TIMEOUT(inboxAsked, 1000);
    auto clear = scripted.conversationService().clearUnreadCountByIds({"a|1|b"});
    w.clock->advance(kClearWindowMs);
    QVERIFY(runTask(std::move(clear))->isSuccess());
    QTRY_VERIFY_WITH_TIMEOUT(!totals.isEmpty() && totals.last() == 0, 1000);

    spin(30);
    const auto c = runTask(scripted.conversationService().getConversation("a|1|b"));
    QVERIFY(c && c->isSuccess() && c->data);
    QCOMPARE(c->data->unreadCount, 0);
    // Time 300 proves that the event was applied and not simply thrown away to keep the count at
    // 0.
    QCOMPARE(c->data->updateTime, 300);
    // Both steps are announced, each once, in the order in which the service sent them.
    QCOMPARE(totals, (QList<int>{3, 0}));
}

// A send whose outcome was never heard (the program ended first) is shown sent once the
// service tells it has it; one that failed stays in the history, marked, across restarts.
void ImIntegrationTest::ownSendsKeepTheirOutcomeAcrossRestarts()
{
    QTemporaryDir device; // outlives the clients that keep their store in it
    ImWorld w;
    w.account("a");
    w.account("b");
    const QString tid = w.service->createTeam({"b", "t", {}, {}, {}, {}, {}}); // a is no member
    // Runs the first session in its own scope, so that no reference to the destroyed client stays
    // around. QVERIFY cannot be used in a function that returns a value, so a failure is reported
    // as an empty id and checked by the caller.
    const QString pendingId = [&] {
        auto &a = w.client(im::ClientType::PC, device.path());
        w.login(a, "a");
        const auto refused = runTask(a.messageService().sendMessage(text(a, "refused"), "a|2|" + tid));
        if (!refused || refused->isSuccess())
            return QString();
        // The service takes the message but its answer is kept back, so the device's store still
        // has it as being sent when the client goes.
        w.service->holdAnswers("a", "message.send");
        const auto m = text(a, "answer never heard");
        [](im::Client &c, im::Message m) -> QCoro::Task<void> {
            co_await c.messageService().sendMessage(m, "a|1|b");
        }(a, m);
        spin(20);
        // Destroys the client created last. The store stays, because it lies in the test's own
        // folder and not in one that belongs to the world.
        w.clients.pop_back(); // the program ends with the answer held
        return m.messageClientId;
    }();
    QVERIFY(!pendingId.isEmpty());
    w.service->releaseAnswers("a");

    auto &a = w.client(im::ClientType::PC, device.path());
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    spin();
    // While the client finds out what became of the open send, it must not mark it as failed
    // first.
    for (const auto &m : std::as_const(ra.sendStatus))
        QVERIFY(m.sendingState != im::SendingState::Failed);
    auto history = runTask(a.messageService().getMessageList({"a|1|b", {}, 0, 0, 10}));
    QVERIFY(history && history->isSuccess());
    QCOMPARE(history->data->size(), 1);
    // Asserted together with the size: the message is listed once, under the id it had before the
    // restart, and not once from the device and once from the service.
    QCOMPARE(history->data->first().messageClientId, pendingId);
    QVERIFY(!history->data->first().messageServerId.isEmpty());
    QCOMPARE(history->data->first().sendingState, im::SendingState::Succeeded);

    auto team = runTask(a.messageService().getMessageList({"a|2|" + tid, {}, 0, 0, 10, {}, im::QueryDirection::Desc, false, true}));
    QVERIFY(team && team->isSuccess());
    QCOMPARE(team->data->size(), 1);
    QCOMPARE(team->data->first().text, QStringLiteral("refused"));
    QCOMPARE(team->data->first().sendingState, im::SendingState::Failed);
}

namespace {
// Time moves on by `step` each time it is read: reading a page takes long, so it is read in steps.
class TickingScheduler final : public im::Scheduler {
public:
    explicit TickingScheduler(qint64 step) : m_step(step) {}
    // Moves first and returns the new time. With a step of 4, two looks in a row differ by 4 ms
    // although nothing was waited for.
    qint64 nowMs() const override { return m_now += m_step; }
    // Timers are dropped, so no heartbeat or time-out can disturb the test; it also means that
    // nothing depending on a timer will happen under this clock.
    void singleShot(int, QObject *, std::function<void()>) override {}

private:
    qint64 m_step;
    // mutable because nowMs() is const in the interface and still has to move the time.
    mutable qint64 m_now = 1'700'000'000'000;
};
} // namespace

void ImIntegrationTest::liveEventsRightBehindTheLastInboxPage_data()
{
    QTest::addColumn<int>("msPerRead"); // 0: the system clock
    QTest::newRow("page read at once") << 0;
    QTest::newRow("page read in steps") << 4;
}

// The service sends live events as soon as the last inbox page is answered, so they can
// arrive before the SDK took up that answer: none of the page's entries may be skipped, also
// when the page is read in steps with the loop running between them.
void ImIntegrationTest::liveEventsRightBehindTheLastInboxPage()
{
    QFETCH(int, msPerRead);
    ScriptedService script;
    QVERIFY(script.listening());
    // The client id is used as server id and text as well, so one string identifies the message
    // wherever the test looks.
    auto message = [](const QString &clientId, qint64 time) {
        return QJsonObject{{"messages", QJsonArray{QJsonObject{{"messageClientId", clientId},
                                                               {"messageServerId", clientId},
                                                               {"senderId", "b"},
                                                               {"receiverId", "a"},
                                                               {"conversationId", "a|1|b"},
                                                               {"conversationType", 1},
                                                               {"createTime", time},
                                                               {"messageType", 0},
                                                               {"text", clientId}}}}};
    };
    int inboxReads = 0;
    script.onRequest = [&](QWebSocket *sock, const QJsonObject &req) {
        const QString op = req.value("op").toString();
        QJsonObject data;
        if (op == "sync.inbox") {
            ++inboxReads;
            const qint64 cursor = req.value("args").toObject().value("cursor").toInteger();
            QJsonArray entries;
            // Numbers start above 10 or above the cursor asked for, whichever is higher. A new
            // device gets 11, 12 and 13; a client that asks again from 13 gets an empty page.
            for (qint64 seq = std::max<qint64>(cursor, 10) + 1; seq <= 13; ++seq)
                entries.append(QJsonObject{{"event", "message.received"}, {"seq", seq},
                                           {"data", message(QStringLiteral("kept-%1").arg(seq), seq)}});
            data = QJsonObject{{"entries", entries}, {"cursor", 13}, {"more", false}};
        }
        sock->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"id", req.value("id")}, {"code", 0}, {"data", data}}).toJson()));
        if (op != "sync.inbox")
            return;
        // Right behind the answer, in the same write: what happened since.
        sock->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"event", "message.received"}, {"seq", 14}, {"data", message("live-14", 14)}})
                .toJson()));
        // Carries no seq, so it cannot be put in place by number. It has to keep its position
        // behind live-14 just because it arrived there.
        sock->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"event", "conversation.deleted"},
                                      {"data", QJsonObject{{"conversationIds", QJsonArray{"a|1|c"}}}}})
                .toJson()));
    };
    ImWorld w;
    QTemporaryDir dir;
    const im::InitOptions o = scriptedOptions(dir.path(), script.port());
    im::Client scripted;
    // Only the row with steps replaces the scheduler; the other keeps the client's default.
    if (msPerRead > 0)
        scripted.setScheduler(std::make_shared<TickingScheduler>(msPerRead));
    QVERIFY(runTask(scripted.initialize(o))->isSuccess());
    // Filled by signals of two services, which gives one order across messages and conversation
    // events.
    QStringList seen;
    int batches = 0;
    connect(&scripted.conversationService(), &im::ConversationService::conversationDeleted, this,
            [&](const QStringList &) { seen << "deleted"; });
    // Counts signals, while the next connection collects their contents; the number of runs shows
    // whether the page was really cut up.
    connect(&scripted.messageService(), &im::MessageService::messagesReceived, this,
            [&](const QList<im::Message> &) { ++batches; });
    connect(&scripted.messageService(), &im::MessageService::messagesReceived, this, [&](const QList<im::Message> &l) {
        for (const auto &m : l)
            seen << m.messageClientId;
    });
    QVERIFY(runTask(scripted.loginService().login("a", {}, w.option([](QString) { return QStringLiteral("t"); })))
                ->isSuccess());
    // Five entries: three kept messages, the live one and the deletion.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 5, 1000);
    spin(30);
    QCOMPARE(seen, (QStringList{"kept-11", "kept-12", "kept-13", "live-14", "deleted"}));
    // A second read would mean that the client took number 14 for a gap and fetched again what was
    // already on its way.
    QCOMPARE(inboxReads, 1);
    // At once: the page's run of messages, then the live one; in steps, more runs.
    QVERIFY(msPerRead > 0 ? batches > 2 : batches == 2);
}

// A change written right behind the conversation page that predates it, in the same write:
// the page must not overwrite it.
void ImIntegrationTest::liveEventsRightBehindAConversationPage()
{
    ScriptedService script;
    QVERIFY(script.listening());
    // Two versions of the same conversation differ only in unread count and time. The page brings
    // 1 at time 100, the event 2 at time 200.
    auto record = [](int unread, qint64 time) {
        return QJsonObject{{"conversationId", "a|1|b"}, {"type", 1}, {"unreadCount", unread},
                           {"createTime", 1}, {"updateTime", time}};
    };
    script.onRequest = [&](QWebSocket *sock, const QJsonObject &req) {
        const QString op = req.value("op").toString();
        QJsonObject data;
        if (op == "sync.conversations")
            data = QJsonObject{{"conversations", QJsonArray{record(1, 100)}}, {"finished", true}};
        else if (op == "sync.inbox")
            data = QJsonObject{{"entries", QJsonArray{}}, {"cursor", 0}, {"more", false}};
        sock->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"id", req.value("id")}, {"code", 0}, {"data", data}}).toJson()));
        // The event goes out right after the page, from the same handler, so the client can have
        // both before it has read the first.
        if (op != "sync.conversations")
            return;
        sock->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"event", "conversation.changed"},
                                      {"data", QJsonObject{{"conversations", QJsonArray{record(2, 200)}}}}})
                .toJson()));
    };
    ImWorld w;
    QTemporaryDir dir;
    const im::InitOptions o = scriptedOptions(dir.path(), script.port());
    im::Client scripted;
    QVERIFY(runTask(scripted.initialize(o))->isSuccess());
    bool synced = false;
    connect(&scripted.conversationService(), &im::ConversationService::syncFinished, this, [&] { synced = true; });
    QVERIFY(runTask(scripted.loginService().login("a", {}, w.option([](QString) { return QStringLiteral("t"); })))
                ->isSuccess());
    QTRY_VERIFY_WITH_TIMEOUT(synced, 1000);
    spin(30);
    const auto c = runTask(scripted.conversationService().getConversation("a|1|b"));
    QVERIFY(c && c->isSuccess() && c->data);
    // Had the page been applied last, the record would be back at 1 unread and time 100.
    QCOMPARE(c->data->unreadCount, 2);
    QCOMPARE(c->data->updateTime, 200);
}

void ImIntegrationTest::largeConversationPagesAskedAhead_data()
{
    // What the end of each page's bytes says, after the real "next".
    QTest::addColumn<QString>("tail");
    // The requests beyond the real pages that the row allows. An empty list means that the client
    // must ask for nothing it does not need.
    QTest::addColumn<QStringList>("wasted");
    QTest::newRow("the next page") << QString() << QStringList();
    // The first page then asks for one the sync does not take; none asks for it again.
    QTest::newRow("a misleading next") << QStringLiteral(R"(,"x":{"next":"a|1|zz"})") << QStringList{"a|1|zz"};
    // A value with an escape in it is not the plain text that its bytes show, so no request may be
    // built from it.
    QTest::newRow("an escaped next") << QStringLiteral(R"(,"x":{"next":"a|1|\u0070"})") << QStringList();
}

// Pages large enough to be read on a worker: the next is asked for as soon as a page's bytes
// arrive, from the "next" at their end; only the real "next" decides which answer is taken.
void ImIntegrationTest::largeConversationPagesAskedAhead()
{
    QFETCH(QString, tail);
    QFETCH(QStringList, wasted);
    constexpr int kPages = 3;
    constexpr int kPerPage = 1000; // over the size read on a worker
    // Zero-padded to four digits: the first page runs from p0000 to p0999, and the last id of a
    // page is what the next request names.
    auto id = [](int i) { return QStringLiteral("a|1|p%1").arg(i, 4, 10, QLatin1Char('0')); };
    ScriptedService script;
    QVERIFY(script.listening());
    QStringList asked;
    script.onRequest = [&](QWebSocket *sock, const QJsonObject &req) {
        const QString op = req.value("op").toString();
        const QByteArray reqId = QByteArray::number(req.value("id").toInteger());
        QByteArray data = "{}";
        if (op == "sync.conversations") {
            const QString after = req.value("args").toObject().value("after").toString();
            asked << after;
            // Stays -1 when "after" is not the end of a page, as with the misleading value. Such a
            // request gets an empty list marked as finished, which would end the sync too early if
            // the client took it.
            int page = -1;
            for (int p = 0; p < kPages; ++p)
                if (after == (p == 0 ? QString() : id(p * kPerPage - 1)))
                    page = p;
            QByteArray records;
            // The JSON is put together by hand because QJsonObject sorts its keys. Only this way
            // does "next" stand behind the records, with the row's tail after it.
            for (int i = 0; page >= 0 && i < kPerPage; ++i) {
                const int n = page * kPerPage + i;
                records += (i ? "," : "") + QJsonDocument(QJsonObject{{"conversationId", id(n)}, {"type", 1},
                                                                      {"unreadCount", 0}, {"createTime", 1},
                                                                      {"updateTime", 10 + n}})
                                                .toJson(QJsonDocument::Compact);
            }
            const bool last = page < 0 || page == kPages - 1;
            data = "{\"conversations\":[" + records + "],\"finished\":" + (last ? "true" : "false");
            // Page 0 names p0999 and page 1 names p1999; the last page has no "next" at all.
            if (!last)
                data += ",\"next\":\"" + id(page * kPerPage + kPerPage - 1).toUtf8() + '"';
            data += tail.toUtf8() + '}';
        } else if (op == "sync.inbox") {
            data = R"({"entries":[],"cursor":0,"more":false})";
        }
        sock->sendTextMessage(QString::fromUtf8("{\"code\":0,\"data\":" + data + ",\"id\":" + reqId + '}'));
    };
    ImWorld w;
    QTemporaryDir dir;
    const im::InitOptions o = scriptedOptions(dir.path(), script.port());
    im::Client scripted;
    QVERIFY(runTask(scripted.initialize(o))->isSuccess());
    int synced = 0;
    connect(&scripted.conversationService(), &im::ConversationService::syncFinished, this, [&] { ++synced; });
    QVERIFY(runTask(scripted.loginService().login("a", {}, w.option([](QString) { return QStringLiteral("t"); })))
                ->isSuccess());
    QTRY_COMPARE_WITH_TIMEOUT(synced, 1, 2000);
    spin(30);
    // Repeated after more rounds of the loop, so a sync finished twice, once for the real pages
    // and once for an unwanted answer, would be seen.
    QCOMPARE(synced, 1);
    QStringList pages{QString()};
    for (int p = 1; p < kPages; ++p)
        pages << id(p * kPerPage - 1);
    // Each real page is requested exactly once, so asking ahead must not be followed by a normal
    // request for the same page.
    for (const QString &after : std::as_const(pages))
        QCOMPARE(asked.count(after), 1);
    QStringList rest = asked;
    for (const QString &after : std::as_const(pages))
        rest.removeOne(after);
    // What is left after taking out one request for each real page. It must match the row exactly,
    // in number as well as in content.
    QCOMPARE(rest, wasted);
    // The limit is above the 3000 expected, so surplus rows would show up instead of being cut
    // off.
    const auto all = runTask(scripted.conversationService().getConversationList(0, kPages * kPerPage + 10));
    QVERIFY(all && all->isSuccess());
    QCOMPARE(all->data->conversationList.size(), kPages * kPerPage);
    QSet<QString> ids;
    for (const auto &c : all->data->conversationList)
        ids.insert(c.conversationId);
    // The size above counts rows and this counts different ids; together they rule out a page
    // stored twice in place of a missing one.
    QCOMPARE(ids.size(), kPages * kPerPage);
}

void ImIntegrationTest::logoutThenLoginDeliversOnce()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder rb(b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    QVERIFY(runTask(b.loginService().logout())->isSuccess());
    QVERIFY(runTask(b.loginService().logout())->isSuccess()); // twice is fine
    auto offline = runTask(a.messageService().sendMessage(text(a, "while away"), "a|1|b"));
    QVERIFY(w.login(b, "b"));
    QTRY_COMPARE_WITH_TIMEOUT(rb.countReceived(offline->data->message.messageClientId), 1, 1000);
    // Emptied so that the counts below belong to the live message alone.
    rb.received.clear();
    rb.changed.clear();
    auto live = runTask(a.messageService().sendMessage(text(a, "live"), "a|1|b"));
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), 1, 1000);
    spin(30);
    QCOMPARE(rb.received.size(), 1);
    QCOMPARE(rb.countReceived(live->data->message.messageClientId), 1);
    // One change for one message. If signing in again connected the client's handlers a second
    // time, both this and the received count would be 2.
    QCOMPARE(rb.changed.size(), 1);
    QCOMPARE(rb.log.count("conv:finished"), 2);
}

void ImIntegrationTest::liveEventsAreNotDeliveredAgainAfterTheEnd_data()
{
    QTest::addColumn<bool>("closeClient");
    QTest::newRow("signed out") << false;
    QTest::newRow("client closed") << true;
}

// The cursor of live events is saved with them and synced at the end, so the next sign-in on
// this device reads none of them again.
void ImIntegrationTest::liveEventsAreNotDeliveredAgainAfterTheEnd()
{
    QFETCH(bool, closeClient);
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    QTemporaryDir dir;
    // Builds b's client by hand, outside the world's list, so that the test can destroy it and
    // open another on the same folder.
    auto open = [&] {
        auto c = std::make_unique<im::Client>();
        c->setScheduler(w.clock);
        im::InitOptions o;
        o.appKey = QStringLiteral("test-app-key");
        o.sdkRootDir = dir.path();
        o.linkOption.serverUrl = w.url();
        runTask(c->initialize(o));
        return c;
    };
    auto b = open();
    auto rb = std::make_unique<Recorder>(*b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(*b, "b"));
    for (int i = 0; i < 3; ++i)
        runTask(a.messageService().sendMessage(text(a, QString::number(i)), "a|1|b"));
    QTRY_COMPARE_WITH_TIMEOUT(rb->received.size(), 3, 1000);

    // Both ways end the session in good order, and both must leave a cursor that covers the three
    // messages. When the client is closed, the new one knows nothing but what the folder holds.
    if (closeClient) {
        rb.reset();
        b.reset();
        spin(10);
        b = open();
    } else {
        QVERIFY(runTask(b->loginService().logout())->isSuccess());
    }
    Recorder again(*b);
    QVERIFY(w.login(*b, "b"));
    spin(30);
    // Three would mean that the cursor was not saved at all, and a smaller number that it lagged
    // behind the last events.
    QCOMPARE(again.received.size(), 0);
    // Shows that the silence before came from a correct cursor: a new message still comes through,
    // once.
    auto live = runTask(a.messageService().sendMessage(text(a, "after"), "a|1|b"));
    QTRY_COMPARE_WITH_TIMEOUT(again.received.size(), 1, 1000);
    QCOMPARE(again.countReceived(live->data->message.messageClientId), 1);
}

namespace {
// What a crash leaves of a data folder: the files as they are while the client runs.
void copyFolder(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        // QFile::copy() creates no folders and does not overwrite an existing file, so the path is
        // made first and the target has to start out empty.
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(path, target);
    }
}
} // namespace

void ImIntegrationTest::liveEventsAreNotDeliveredAgainAfterACrash_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("waitMs"); // before the crash
    QTest::newRow("a lone message, no time passed") << 1 << 0;
    QTest::newRow("a burst, no time passed") << 3 << 0;
    QTest::newRow("a burst, a second passed") << 3 << 1000;
}

// The cursor of live events reaches the file without the store closing, with each event.
void ImIntegrationTest::liveEventsAreNotDeliveredAgainAfterACrash()
{
    QFETCH(int, messages);
    QFETCH(int, waitMs);
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    QTemporaryDir dir, crashed;
    auto open = [&](const QString &root) {
        auto c = std::make_unique<im::Client>();
        c->setScheduler(w.clock);
        im::InitOptions o;
        o.appKey = QStringLiteral("test-app-key");
        o.sdkRootDir = root;
        o.linkOption.serverUrl = w.url();
        runTask(c->initialize(o));
        return c;
    };
    auto b = open(dir.path());
    Recorder rb(*b);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(*b, "b"));
    w.clock->advance(2000); // quiet since the sign-in
    for (int i = 0; i < messages; ++i)
        runTask(a.messageService().sendMessage(text(a, QString::number(i)), "a|1|b"));
    QTRY_COMPARE_WITH_TIMEOUT(rb.received.size(), messages, 1000);
    w.clock->advance(waitMs);
    // Copied while b's client is still running, so nothing that is written only at logout or on
    // closing can be in the copy.
    copyFolder(dir.path(), crashed.path());

    // Starts from the copy as the program would after the crash. The original client is not closed
    // first, which would not matter to the copied files anyway.
    auto again = open(crashed.path());
    Recorder ra(*again);
    QVERIFY(w.login(*again, "b"));
    spin(30);
    QCOMPARE(ra.received.size(), 0);
}

// A disk sync costs milliseconds: one for a new file (so it is never left empty) and one at the
// end, none per value; each value still reaches the file at once.
void ImIntegrationTest::cursorSyncedToTheDiskOnlyWhenNewAndAtTheEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cursor"));
    // Reads the file through a handle of its own, so it sees what has left the CursorFile's
    // buffers. An unreadable file gives -1, a value the test never saves.
    auto readBack = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : -1;
    };
    {
        im::detail::CursorFile file(path);
        for (qint64 v = 1; v <= 50; ++v) {
            file.save(v);
            QCOMPARE(readBack(), v);
        }
        // Fifty saves and one sync: the one that was made for the new file with the first value.
        QCOMPARE(file.syncs(), 1);
        file.flush();
        QCOMPARE(file.syncs(), 2);
        file.flush(); // nothing new
        QCOMPARE(file.syncs(), 2);
    }
    im::detail::CursorFile again(path);
    QCOMPARE(again.value(), std::optional<qint64>(50));
    for (qint64 v = 51; v <= 60; ++v)
        again.save(v);
    // The last of these ten values can be read back although none of the saves forced a sync.
    QCOMPARE(again.syncs(), 0); // the file was there
    QCOMPARE(readBack(), 60);
}

// A sign-in on a device that saw the list before tells the list it kept at once, before the
// sync starts; the sync then tells what changed and what went while away, and its list is the
// service's.
void ImIntegrationTest::snapshotOfTheListShownBeforeTheSync()
{
    ImWorld w;
    for (const char *id : {"a", "b", "c"})
        w.account(id);
    auto &a = w.client();
    auto &c = w.client();
    QTemporaryDir device;
    // Uses a folder of the test's own and one client object throughout, so the later sign-in finds
    // the list kept from the first.
    auto &b = w.client(im::ClientType::PC, device.path());
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(c, "c"));
    Recorder first(b);
    QVERIFY(w.login(b, "b"));
    QVERIFY(first.changed.isEmpty()); // nothing kept on a new device
    runTask(a.messageService().sendMessage(text(a, "from a"), p2p("a", "b")));
    runTask(c.messageService().sendMessage(text(c, "from c"), p2p("c", "b")));
    QTRY_COMPARE_WITH_TIMEOUT(first.received.size(), 2, 1000);
    QVERIFY(runTask(b.loginService().logout())->isSuccess());

    // While away: c writes again, and another device of b deletes the talk with a.
    runTask(c.messageService().sendMessage(text(c, "while away"), p2p("c", "b")));
    auto &other = w.client(im::ClientType::Web);
    QVERIFY(w.login(other, "b"));
    // Made from another device while b's first one is signed out, so that one can learn of the
    // deletion only from its next sync.
    QVERIFY(runTask(other.conversationService().deleteConversation(p2p("b", "a"), false))->isSuccess());
    QVERIFY(runTask(other.loginService().logout())->isSuccess());

    // Notes which signal came when; the contents are kept apart in batches and gone.
    QStringList order;
    QList<QList<im::Conversation>> batches;
    QStringList gone;
    auto &cv = b.conversationService();
    QObject::connect(&cv, &im::ConversationService::syncStarted, &cv, [&] { order << "started"; });
    QObject::connect(&cv, &im::ConversationService::syncFinished, &cv, [&] { order << "finished"; });
    QObject::connect(&cv, &im::ConversationService::conversationChanged, &cv, [&](const QList<im::Conversation> &l) {
        order << "changed";
        batches << l;
    });
    QObject::connect(&cv, &im::ConversationService::conversationDeleted, &cv, [&](const QStringList &ids) {
        order << "deleted";
        gone += ids;
    });
    // A login that fails (a refused token, as when the service cannot be reached) shows nothing
    // of the kept list: the last session's rows would stand there as if they were current.
    auto refused = runTask(b.loginService().login("b", {}, w.option([](const QString &) { return QStringLiteral("0123456789abcdef"); })));
    QVERIFY(refused && !refused->isSuccess());
    QVERIFY2(order.isEmpty(), qPrintable(order.join(QLatin1Char(' '))));
    QVERIFY(w.login(b, "b"));
    QVERIFY(order.size() >= 2);
    // The first signal of the sign-in must be the kept list, and the start of the sync the second.
    // In between there is room for neither an empty list nor a second copy.
    QCOMPARE(order.first(), "changed"); // the kept list, before the sync
    QCOMPARE(order.indexOf("started"), 1);
    QVERIFY(order.contains("finished"));
    const auto lastText = [](const im::Conversation &x) { return x.lastMessage ? x.lastMessage->text : QString(); };
    QMap<QString, QString> kept;
    for (const auto &x : batches.first())
        kept.insert(x.conversationId, lastText(x));
    // The old state in full, including the talk that has been deleted since and the text that is
    // no longer the last.
    QCOMPARE(kept, (QMap<QString, QString>{{p2p("b", "a"), "from a"}, {p2p("b", "c"), "from c"}}));
    // The sync's changes: c's new message, and the deleted talk.
    QMap<QString, QString> synced;
    // The first batch is the kept list, so it is left out. Only what the sync found to be
    // different may remain, which is c's talk with its new text.
    for (const auto &batch : batches.mid(1))
        for (const auto &x : batch)
            synced.insert(x.conversationId, lastText(x));
    QCOMPARE(synced, (QMap<QString, QString>{{p2p("b", "c"), "while away"}}));
    QCOMPARE(QSet<QString>(gone.begin(), gone.end()), QSet<QString>{p2p("b", "a")});
    auto list = runTask(cv.getConversationList(0, 10));
    QVERIFY(list && list->isSuccess());
    QCOMPARE(list->data->conversationList.size(), 1);
    QCOMPARE(list->data->conversationList.first().conversationId, p2p("b", "c"));
    QCOMPARE(lastText(list->data->conversationList.first()), QString("while away"));
}

// The cursor's statement belongs to its store: a store opened again on the same folder
// writes and reads through its own.
void ImIntegrationTest::cursorKeptAcrossStoreReopens()
{
    QTemporaryDir dir;
    {
        // Each block closes its store before the next one opens, so a value can only pass from one
        // to the other through the folder.
        im::detail::LocalStore s(dir.path(), "b");
        QCOMPARE(s.cursor(), -1);
        s.setCursor(5);
        s.setCursor(6);
    }
    {
        im::detail::LocalStore s(dir.path(), "b");
        QCOMPARE(s.cursor(), 6);
        s.setCursor(7);
        s.noteCursor(9); // saved when the store closes
    }
    im::detail::LocalStore s(dir.path(), "b");
    // 9 and not 7: a noted cursor counts as the latest value once the store has closed.
    QCOMPARE(s.cursor(), 9);
}

namespace {
// The folder of an account's store below a data folder (as the store names it).
QString storeFolder(const QString &dataDir, const QString &account)
{
    // SHA-1 gives 40 hex digits, of which the first 24 are kept. The test writes files into this
    // folder itself, so the rule has to match the store's; otherwise the store would not look at
    // them.
    return dataDir + "/im/"
           + QString::fromLatin1(QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha1).toHex().left(24));
}
} // namespace

void ImIntegrationTest::cursorFileAndEarlierStores_data()
{
    QTest::addColumn<QString>("metaCursor"); // "" : no row
    // An empty file and no file are different cases here, so the absence needs a marker that
    // cannot be a cursor.
    QTest::addColumn<QByteArray>("file");     // "-" : no file
    QTest::addColumn<qint64>("expected");
    QTest::newRow("a new device") << "" << QByteArray("-") << qint64(-1);
    QTest::newRow("a store of an earlier version") << "41" << QByteArray("-") << qint64(41);
    QTest::newRow("the file over the earlier row") << "41" << QByteArray("57\n") << qint64(57);
    QTest::newRow("an unreadable file, the earlier row") << "41" << QByteArray("5x") << qint64(41);
    QTest::newRow("an empty file, nothing else") << "" << QByteArray("") << qint64(-1);
}

// Where the cursor is read from at a login, and that a burst of saves leaves the last one.
void ImIntegrationTest::cursorFileAndEarlierStores()
{
    QFETCH(QString, metaCursor);
    QFETCH(QByteArray, file);
    QFETCH(qint64, expected);
    QTemporaryDir dir;
    { // the store as it is made first, then its meta row as an earlier version wrote it
        // Opened and closed at once, only to create the folder and the meta table that the
        // following steps write to.
        im::detail::LocalStore made(dir.path(), "b");
    }
    const QString folder = storeFolder(dir.path(), "b");
    if (!metaCursor.isEmpty()) {
        // The connection has a name of its own, apart from those of the stores. Both d and the
        // query live in this block, because Qt wants no object to use a connection when it is
        // removed.
        auto d = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        d.setDatabaseName(folder + "/local.sqlite");
        QVERIFY(d.open());
        QSqlQuery q(d);
        QVERIFY(q.exec("INSERT OR REPLACE INTO meta(key, value) VALUES('cursor', '" + metaCursor + "')"));
        q.finish();
        d.close();
    }
    // Stands outside the block for that reason. In the rows that opened no such connection the
    // call does nothing.
    QSqlDatabase::removeDatabase("earlier");
    if (file != "-") {
        QFile f(folder + "/cursor");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    {
        im::detail::LocalStore s(dir.path(), "b");
        QCOMPARE(s.cursor(), expected);
        // With 41 as the start, the saves run from 42 to 541, and 541 is expected both at once and
        // after reopening. Starting from -1, they run from 0 to 499.
        for (int i = 1; i <= 500; ++i)
            s.setCursor(expected + i);
        QCOMPARE(s.cursor(), expected + 500);
    }
    im::detail::LocalStore again(dir.path(), "b");
    QCOMPARE(again.cursor(), expected + 500);
}

void ImIntegrationTest::localMessagesAndExtensions()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    auto &b = w.client();
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    for (int i = 0; i < 3; ++i)
        runTask(b.messageService().sendMessage(text(b, QString::number(i)), "b|1|a"));
    QTRY_COMPARE_WITH_TIMEOUT(ra.received.size(), 3, 1000);
    const int unread = a.conversationService().totalUnreadCount();

    // A local placeholder: newest in the conversation, never sent, not unread.
    const auto tip = *a.messageService().createCustomMessage("", R"({"type":"conversation_jump_placeholder"})").data;
    // Makes the placeholder later than the three messages, so it has to be sorted to the front.
    w.clock->advance(1000);
    auto stored = runTask(a.messageService().insertMessageToLocal(tip, "a|1|b", {}, w.clock->now));
    QVERIFY(stored && stored->isSuccess());
    QVERIFY(stored->data->isLocalOnly);
    QCOMPARE(ra.changed.last().lastMessage->messageRefer.messageClientId, tip.messageClientId);
    // Compared with the number taken before the insert: the placeholder becomes the last message
    // but must not add to the unread count.
    QCOMPARE(a.conversationService().totalUnreadCount(), unread);

    // A page of two, newest first: the placeholder and then "2". Local and cloud messages are
    // merged before the limit is applied.
    auto page = runTask(a.messageService().getMessageList({"a|1|b", {}, 0, 0, 2}));
    QCOMPARE(page->data->size(), 2);
    QCOMPARE(page->data->at(0).messageClientId, tip.messageClientId);
    QCOMPARE(page->data->at(1).text, QStringLiteral("2"));
    im::MessageListOption older{"a|1|b", {}, 0, 0, 10};
    // Continues behind "2". The anchor itself is not returned again, so "1" and "0" are what is
    // left.
    older.anchorMessage = page->data->at(1);
    auto next = runTask(a.messageService().getMessageList(older));
    QCOMPARE(next->data->size(), 2);
    QCOMPARE(next->data->at(0).text, QStringLiteral("1"));
    QCOMPARE(next->data->at(1).text, QStringLiteral("0"));

    // Local extensions stick to cloud messages on this device.
    auto upd = runTask(a.messageService().updateLocalMessage(page->data->at(1), {QStringLiteral(R"({"clicked": true})")}));
    QVERIFY(upd->isSuccess());
    QCOMPARE(ra.modified.size(), 1);
    auto again = runTask(a.messageService().getMessageList({"a|1|b", {}, 0, 0, 2}));
    // The space after the colon is still there, so the extension is kept as the text it was given
    // and not written anew from parsed JSON.
    QCOMPARE(again->data->at(1).localExtension, QStringLiteral(R"({"clicked": true})"));
    // b sees its own three messages and nothing of the placeholder, which never left a's device.
    QVERIFY(runTask(b.messageService().getMessageList({"b|1|a", {}, 0, 0, 10}))->data->size() == 3);
}

void ImIntegrationTest::conversationListFollowsTheDeviceStore()
{
    ImWorld w;
    for (const char *id : {"a", "b", "c"})
        w.account(id);
    auto &a = w.client();
    auto &b = w.client();
    auto &c = w.client();
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    QVERIFY(w.login(b, "b"));
    QVERIFY(w.login(c, "c"));
    // The fake clock would otherwise give both messages the same time, and the order of the list
    // would be left open.
    w.clock->advance(1000);
    runTask(b.messageService().sendMessage(text(b, "from b"), "b|1|a"));
    w.clock->advance(1000);
    runTask(c.messageService().sendMessage(text(c, "from c"), "c|1|a"));
    QTRY_COMPARE_WITH_TIMEOUT(ra.received.size(), 2, 1000);

    // Each page slices one order; a conversation's newest device-local message counts as its last.
    const auto list = [&a](int offset, int limit) {
        QStringList out;
        const auto page = runTask(a.conversationService().getConversationList(offset, limit));
        for (const auto &conv : page->data->conversationList)
            out << conv.conversationId + "=" + (conv.lastMessage ? conv.lastMessage->text : QString());
        return out;
    };
    const auto insertTip = [&](const QString &conversationId, const QString &body) {
        auto tip = *a.messageService().createTextMessage(body).data;
        w.clock->advance(1000);
        auto stored = runTask(a.messageService().insertMessageToLocal(tip, conversationId, {}, w.clock->now));
        return *stored->data;
    };
    // c wrote one second after b and therefore comes first.
    QCOMPARE(list(0, 100), (QStringList{"a|1|c=from c", "a|1|b=from b"}));
    insertTip("a|1|b", "tip b");
    // Pages of one must follow the same order as the whole list. If local messages were merged in
    // only after the page had been cut, the first page would still show c.
    QCOMPARE(list(0, 1), QStringList{"a|1|b=tip b"});
    QCOMPARE(list(1, 1), QStringList{"a|1|c=from c"});
    const im::Message newer = insertTip("a|1|c", "tip c");
    QCOMPARE(list(0, 100), (QStringList{"a|1|c=tip c", "a|1|b=tip b"}));

    // Removing the newest local message brings back what was last before it.
    QVERIFY(runTask(a.messageService().deleteMessage(newer, {}, true))->isSuccess());
    // c falls back to "from c", which is older than "tip b", so removing one message changes the
    // order as well as the text.
    QCOMPARE(list(0, 100), (QStringList{"a|1|b=tip b", "a|1|c=from c"}));

    // A later sign-in reads the stored local messages again.
    QVERIFY(runTask(a.loginService().logout())->isSuccess());
    QVERIFY(w.login(a, "a"));
    QCOMPARE(list(0, 100), (QStringList{"a|1|b=tip b", "a|1|c=from c"}));
    im::ClearHistoryMessageOption clear;
    clear.conversationId = "a|1|b";
    clear.clearMode = im::ClearHistoryMode::LocalOnly;
    QVERIFY(runTask(a.messageService().clearHistoryMessage(clear))->isSuccess());
    // A local clear takes away "tip b" and leaves what the service has, so both talks show their
    // real last message and c is in front again.
    QCOMPARE(list(0, 100), (QStringList{"a|1|c=from c", "a|1|b=from b"}));
}

// Answered requests leave no time-out behind them (one timer serves the waiting ones); a stalled
// link still ends in a drop, and the unanswered send goes through after it.
void ImIntegrationTest::answeredRequestsLeaveNoTimers()
{
    ImWorld w;
    w.account("a");
    w.account("b");
    auto &a = w.client();
    Recorder ra(a);
    QVERIFY(w.login(a, "a"));
    for (int i = 0; i < 30; ++i)
        QVERIFY(runTask(a.messageService().sendMessage(text(a, QStringLiteral("answered %1").arg(i)), "a|1|b"))->isSuccess());
    // The heartbeat alone: the time-outs went with their answers, nothing wakes later for them.
    QCOMPARE(w.clock->pending(), 1);

    w.service->stallConnections("a");
    std::optional<im::Result<im::SendResult>> result;
    auto task = [](im::Client &c, im::Message m, std::optional<im::Result<im::SendResult>> &out) -> QCoro::Task<void> {
        out = co_await c.messageService().sendMessage(m, "a|1|b");
    }(a, text(a, "unanswered"), result);
    spin();
    w.clock->advance(15'000);
    QTRY_VERIFY_WITH_TIMEOUT(ra.log.contains("connect:3"), 1000);
    w.service->stallConnections("a", false);
    w.clock->advance(10);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 1000);
    QVERIFY(result->isSuccess());
}

// A probe the service answers with an error code still came back over the link: the heartbeat
// goes on, so a stall after it is found by the next probe, not only by some other request.
void ImIntegrationTest::heartbeatGoesOnAfterAPingAnsweredWithAnError()
{
    ScriptedService script;
    QVERIFY(script.listening());
    int pings = 0;
    // Answers each request until the second ping, then keeps silent on pings only, as a link does
    // that was lost without being closed.
    script.onRequest = [&](QWebSocket *sock, const QJsonObject &req) {
        const QString op = req.value("op").toString();
        QJsonObject answer{{"id", req.value("id")}, {"code", 200}};
        if (op == "ping") {
            if (++pings > 1)
                return; // stalled from the second probe on
            answer.insert("code", im::code::kServerError);
        }
        if (op == "sync.inbox")
            answer.insert("data", QJsonObject{{"entries", QJsonArray{}}, {"more", false}});
        sock->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    };
    // A clock apart from the one of the world below, which serves here only for its login options.
    auto clock = std::make_shared<FakeScheduler>();
    QTemporaryDir dir;
    im::Client c;
    c.setScheduler(clock);
    // Longer than the times the test passes, so after the loss the client is still found waiting.
    c.setReconnectDelay([](int) { return 60'000; });
    QVERIFY(runTask(c.initialize(scriptedOptions(dir.path(), script.port())))->isSuccess());
    Recorder rec(c);
    int lost = 0;
    connect(&c.loginService(), &im::LoginService::disconnected, this, [&] { ++lost; });
    ImWorld w;
    QVERIFY(runTask(c.loginService().login("a", {}, w.option([](QString) { return QStringLiteral("t"); })))
                ->isSuccess());
    QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains("conv:finished"), 1000);

    const im::LinkTimeouts timeouts;
    // Three advances, each to the next event: the first probe, the second, and the end of the
    // second one's waiting time. If the error answer had stopped the heartbeat, pings would stay
    // at 1 and the loss would go unnoticed.
    clock->advance(timeouts.heartbeatMs);
    QTRY_COMPARE_WITH_TIMEOUT(pings, 1, 1000);
    spin();
    QCOMPARE(c.loginService().connectStatus(), im::ConnectStatus::Connected);
    clock->advance(timeouts.heartbeatMs);
    QTRY_COMPARE_WITH_TIMEOUT(pings, 2, 1000);
    clock->advance(timeouts.pingMs);
    QTRY_COMPARE_WITH_TIMEOUT(lost, 1, 1000);
    QCOMPARE(c.loginService().connectStatus(), im::ConnectStatus::Waiting);
}

void ImIntegrationTest::callsWhileLoggedOut()
{
    ImWorld w;
    w.account("a");
    auto &a = w.client();
    QVERIFY(w.login(a, "a"));
    QVERIFY(runTask(a.loginService().logout())->isSuccess());
    // The calls must come back with a code at once. Waiting for a next login would leave their
    // callers hanging.
    QCOMPARE(runTask(a.conversationService().getConversationList(0, 100))->code, im::code::kNotLoggedIn);
    QCOMPARE(runTask(a.messageService().getMessageList({"a|1|b", {}, 0, 0, 10}))->code, im::code::kNotLoggedIn);
    QCOMPARE(runTask(a.teamService().getTeamInfo("1", im::TeamType::Normal))->code, im::code::kNotLoggedIn);
    // Never given any options, so even a login has to fail before it could ask for a token or open
    // a link.
    im::Client fresh;
    QCOMPARE(runTask(fresh.loginService().login("a", {}, w.option()))->code, im::code::kNotInitialized);
}

void ImIntegrationTest::malformedFramesAreDropped()
{
    ImWorld w;
    w.account("a");
    QWebSocket raw;
    QStringList answers;
    // The service answers in binary frames, so only those are collected.
    connect(&raw, &QWebSocket::binaryMessageReceived, this, [&](const QByteArray &b) { answers << QString::fromUtf8(b); });
    raw.open(w.url());
    QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::ConnectedState, 1000);
    for (const char *junk : {"not json", "[1,2]", R"({"id":"x","op":1})", R"({"id":1,"op":"login","args":[]})"})
        raw.sendTextMessage(QString::fromLatin1(junk));
    raw.sendBinaryMessage("\x01\x02");
    // The one request with a usable shape, sent last. Answers to the junk would come before it, so
    // a single answer with id 7 shows that the rest was passed over and that the link survived.
    raw.sendTextMessage(R"({"id":7,"op":"message.send","args":{}})");
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 1000);
    const auto reply = QJsonDocument::fromJson(answers[0].toUtf8()).object();
    QCOMPARE(reply.value("id").toInt(), 7);
    QCOMPARE(reply.value("code").toInt(), im::code::kNotLoggedIn);

    // The client side: a server that answers garbage does not disturb the SDK.
    QWebSocketServer liar(QStringLiteral("liar"), QWebSocketServer::NonSecureMode);
    QVERIFY(liar.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QWebSocket>> peers;
    connect(&liar, &QWebSocketServer::newConnection, this, [&] {
        auto *sock = liar.nextPendingConnection();
        peers.emplace_back(sock);
        connect(sock, &QWebSocket::textMessageReceived, sock, [sock](const QString &t) {
            const auto req = QJsonDocument::fromJson(t.toUtf8()).object();
            const auto id = req.value("id").toInteger();
            // Sent before each proper answer, so the junk arrives while the login and the syncs
            // are waiting for theirs.
            for (const char *junk : {"{", "[]", R"({"event":5})", R"({"id":"x"})", R"({"event":"conversation.changed","data":[1]})"})
                sock->sendTextMessage(QString::fromLatin1(junk));
            QJsonObject data;
            // Here the frame is valid and its contents are not: a string where a list belongs, a
            // number among the inbox entries, and a message whose text is a number.
            if (req.value("op") == "sync.conversations")
                data = QJsonObject{{"conversations", "not a list"}};
            if (req.value("op") == "sync.inbox")
                data = QJsonObject{{"entries", QJsonArray{7, QJsonObject{{"event", "message.received"}, {"seq", 1},
                                                                        {"data", QJsonObject{{"messages", QJsonArray{QJsonObject{{"text", 5}}}}}}}}},
                                   {"more", false}};
            sock->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"code", 0}, {"data", data}}).toJson()));
        });
    });
    auto &a = w.client();
    {
        // A subfolder of the world's last client folder, so it is removed together with it.
        const im::InitOptions o = scriptedOptions(w.dirs.back()->path() + "/liar", liar.serverPort());
        im::Client c;
        QVERIFY(runTask(c.initialize(o))->isSuccess());
        Recorder rec(c);
        QVERIFY(runTask(c.loginService().login("a", {}, w.option([](QString) { return QStringLiteral("t"); })))->isSuccess());
        QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains("conv:finished"), 1000);
        QCOMPARE(c.loginService().connectStatus(), im::ConnectStatus::Connected);
        auto list = runTask(c.conversationService().getConversationList(0, 100));
        QVERIFY(list->isSuccess());
        QVERIFY(list->data->conversationList.isEmpty());
        // The message with the wrong text type is still delivered, with an empty text; the bare 7
        // beside it is dropped. One bad field does not cost the whole entry.
        QTRY_COMPARE_WITH_TIMEOUT(rec.received.size(), 1, 1000);
        QCOMPARE(rec.received[0].text, QString());
    }
    QVERIFY(w.login(a, "a"));
    // A value of the wrong type is read as the default, 0 for a time and no value for the last
    // message, so callers need no error path.
    QCOMPARE(im::codec::messageFromJson(QJsonObject{{"createTime", "soon"}, {"messageType", "x"}}).createTime, 0);
    QCOMPARE(im::codec::conversationFromJson(QJsonObject{{"lastMessage", 5}}).lastMessage.has_value(), false);
}

PEXO_TEST_GUILESS_MAIN(ImIntegrationTest)
#include "test_im_integration.moc"

// A scripted service answers the team data with a frame large enough to be read on a worker,
// sends an event right behind it and ends the link: the client takes them in that order (the
// answer is not failed as lost with the link, the event is not taken before the answer).
void ImIntegrationTest::framesKeepTheirOrderAroundABigAnswer()
{
    QWebSocketServer server(QStringLiteral("script"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Follows the latest link and turns null when the socket is deleted.
    QPointer<QWebSocket> link;
    // Takes bytes, so the same function can serve text and binary frames. Only the login and the
    // data sync are answered; the link ends before the others matter.
    const auto onRequest = [&link](const QByteArray &bytes) {
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        const auto send = [&link](const QJsonObject &frame) {
            link->sendBinaryMessage(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        };
        const QJsonValue id = o.value("id");
        const QString op = o.value("op").toString();
        if (op == QLatin1String("login")) {
            send(QJsonObject{{"id", id}, {"code", 200}, {"data", QJsonObject()}});
        } else if (op == QLatin1String("sync.data")) {
            // 2000 names of 60 characters at three bytes each make at least 360,000 bytes, a frame
            // that takes a while to read.
            QJsonArray teams;
            for (int i = 0; i < 2000; ++i)
                teams.append(QJsonObject{{"teamId", QString::number(i)}, {"name", QString(60, QChar(0x4E00 + i % 100))}});
            send(QJsonObject{{"id", id}, {"code", 200}, {"data", QJsonObject{{"teams", teams}}}});
            const QJsonObject bob{{"conversationId", "me|1|bob"}, {"type", 1}, {"unreadCount", 3}};
            // Small and quick to read, so it would overtake the big answer if frames were not
            // taken in the order of their arrival.
            send(QJsonObject{{"event", "conversation.changed"}, {"data", QJsonObject{{"conversations", QJsonArray{bob}}}}});
            link->close();
        }
    };
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        link = server.nextPendingConnection();
        QObject::connect(link, &QWebSocket::textMessageReceived, link, [onRequest](const QString &t) { onRequest(t.toUtf8()); });
        QObject::connect(link, &QWebSocket::binaryMessageReceived, link, onRequest);
    });

    QTemporaryDir dir;
    im::Client c;
    // This clock is never moved, so the reconnect after the close does not run and the log ends
    // with the disconnect.
    c.setScheduler(std::make_shared<imtest::FakeScheduler>());
    const im::InitOptions o = scriptedOptions(dir.path(), server.serverPort(), QStringLiteral("test-app-key"));
    runTask(c.initialize(o));
    QStringList log;
    QObject::connect(&c.loginService(), &im::LoginService::dataSync, [&](const im::DataSyncDetail &d) {
        // Only the completed main sync is logged. It marks the moment at which the big answer has
        // been taken up.
        if (d.type == im::DataSyncType::Main && d.state == im::DataSyncState::Completed)
            log << "main:taken";
    });
    QObject::connect(&c.conversationService(), &im::ConversationService::conversationChanged,
                     [&](const QList<im::Conversation> &list) { log << "changed:" + list.value(0).conversationId; });
    QObject::connect(&c.loginService(), &im::LoginService::disconnected, [&] { log << "disconnected"; });
    im::LoginOption option;
    option.authType = im::AuthType::DynamicToken;
    option.tokenProvider = [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
    auto r = runTask(c.loginService().login(QStringLiteral("me"), {}, option));
    QVERIFY(r && r->isSuccess());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("disconnected"), 1000);
    // An exact match. A data sync failed by the close would leave out the first entry, and an
    // event taken too early would swap the first two.
    QCOMPARE(log, (QStringList{"main:taken", "changed:me|1|bob", "disconnected"}));
}
