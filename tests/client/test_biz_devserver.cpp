// The business data cache with its production wiring (the composition root: endpoint
// classes over HttpClient, NimService over the IM SDK, AuthService) against the
// in-process devserver. The cache's timers run on the fake clock.

#include "test_main.h"
#include "api/api_config.h"
#include "app/composition_root.h"
#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "devserver_fixture.h"
#include "recording_server.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/user_cache.h"
#include "service/storage_service.h"
#include "test_support.h"
#include "utils/clock.h"

#include "stores/friend_request_store.h"
#include "im/im_service.h"
#include "stores/user_store.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <build_config.h>

using devserver::CreatedUser;
using test_support::DevServerFixture;

namespace {

// Gives one-line JSON text, for fields of a devserver request that carry JSON inside a string,
// such as the notice content in notify() and the message extension in mentionReachesTheCache().
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

// All cases share one devserver and one account. Qt Test runs initTestCase() once and init()
// before each case. init() empties the client's cache but deletes no groups or friend requests on
// the server, so a new case should use its own tids and not count on an empty database.
class TestBizDevserver : public QObject {
    Q_OBJECT

    // Installed before anything starts a timer, so every timer of the cache uses it.
    utils::ScopedFakeClock m_clock;
    std::unique_ptr<DevServerFixture> m_server;
    QTemporaryDir m_dir;
    CreatedUser m_me;     // the signed-in player
    CreatedUser m_bob;    // merchant
    CreatedUser m_carol;  // customer service
    CreatedUser m_dave;   // player
    QStringList m_requests; // "POST /users/batch-profile", in arrival order

    static BizDataProvider &cache() { return BizDataProvider::instance(); }

    // Compares the whole entry, method and path together, so a group request has to be asked for
    // with its tid in the path.
    int requests(const QString &what) const { return int(m_requests.count(what)); }

    // Moves the fake time on so that due timers of the cache fire, then lets the event loop run.
    // The devserver answers in real time, so a case that waits for a reply needs a QTRY check
    // after this.
    void advance(qint64 ms)
    {
        m_clock.clock.advance(ms);
        test_support::settle();
    }

    // Awaits the password login, then polls for up to five real seconds, because the IM login is a
    // state of its own that may follow later. Cases that depend on live messages need both. A
    // failed check leaves this helper and not its caller, though the test counts as failed.
    void signIn()
    {
        const User user = test_support::await(
            AuthService::instance().loginWithPassword(QStringLiteral("13800005001"), QStringLiteral("secret1")));
        QCOMPARE(user.accid, m_me.accid);
        QTRY_VERIFY_WITH_TIMEOUT(AuthService::instance().currentState().imLoggedIn, 5000);
    }

    // A group made through the devserver hook; answers its team id.
    QString makeGroup(const QJsonObject &body)
    {
        // A refused request is logged with its body. Its data then has no tid, and the missing key
        // turns into an empty string, which is what the callers' isEmpty() checks look for.
        const auto r = m_server->dev("POST", QStringLiteral("/groups/create"), body);
        if (r.code() != 0)
            qWarning().noquote() << "group not created:" << r.body;
        return r.data().toObject().value("tid").toString();
    }

    // Sends the signed-in user a custom notice whose content is the JSON text {"type": ...}. An
    // empty `from` leaves the field out, and the devserver then sends from the system account. The
    // cases use this to tell system notices from those of ordinary users.
    void notify(const QString &type, const QString &from)
    {
        QJsonObject body{{"to", m_me.accid}, {"content", compact({{"type", type}})}};
        if (!from.isEmpty())
            body.insert("from", from);
        QCOMPARE(m_server->dev("POST", QStringLiteral("/im/notify"), body).code(), 0);
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_server = std::make_unique<DevServerFixture>();
        QVERIFY(m_server->started());
        // Installed before the first request, so the list also takes in the traffic of the set-up;
        // init() empties it before each case. Whatever is not a POST is recorded as GET.
        m_server->server().setApiObserver([this](QHttpServerRequest::Method m, const QString &path) {
            m_requests << (m == QHttpServerRequest::Method::Post ? QStringLiteral("POST ") : QStringLiteral("GET "))
                              + path;
        });
        // The phone number and password have to stay the same as those in signIn(). The number
        // after the name is the role: bob's 2 is read back as UserRole::merchant in
        // twoEnsureCallsMakeOneBatch().
        m_me = m_server->createUser(QStringLiteral("13800005001"), QStringLiteral("me"), 1, QStringLiteral("secret1"));
        m_bob = m_server->createUser(QStringLiteral("13800005002"), QStringLiteral("bob"), 2);
        m_carol = m_server->createUser(QStringLiteral("13800005003"), QStringLiteral("carol"), 3);
        m_dave = m_server->createUser(QStringLiteral("13800005004"), QStringLiteral("dave"), 1);

        // The build's settings are kept except for the address, which is known only once the
        // devserver is running, and the time limit. The client is reset before anything is wired
        // or signed in, so the first request already goes to the devserver.
        ApiConfig config = ApiConfig::fromBuildSettings();
        config.baseUrl = m_server->apiBaseUrl();
        config.timeoutMs = 5000;
        HttpClient::reset(config);
        StorageService &storage = StorageService::instance();
        // The storage is a process-wide singleton, so it is closed and opened again on a file in
        // the temporary directory. The fake protector goes in before the opening.
        storage.close();
        storage.setTokenProtector(std::make_unique<test_support::FakeTokenProtector>());
        test_support::await(storage.initAt(m_dir.filePath(QStringLiteral("prefs.ini"))));

        composition::wireServices();
        // The SDK's files go below the temporary directory too; mentionReachesTheCache() deletes
        // the account folders there to act as a new device. The options have to be set before
        // signIn(), which brings up the IM login.
        im::InitOptions options = NimService::defaultInitOptions();
        options.sdkRootDir = m_dir.filePath(QStringLiteral("im"));
        options.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(m_server->server().port()));
        NimService::instance().setInitOptions(options);

        // The cache is started for a signed-in account, hence this order.
        signIn();
        cache().init();
        QVERIFY(cache().isInitialized());
    }

    void init()
    {
        // Each case starts from an empty cache of the same signed-in account, whatever
        // the case before it did to the sign-in.
        if (AuthService::instance().currentAuthStatus() != AuthStatus::authenticated)
            signIn();
        // The request list is emptied after the cache has started again, so that requests recorded
        // up to then do not count towards the case. The last call drops injected answers which an
        // earlier case set but did not use up.
        cache().clear();
        cache().init();
        m_requests.clear();
        m_server->dev("POST", QStringLiteral("/inject/clear"));
    }

    // Four ids in two calls name three accounts, as bob is in both. Both calls fall into one
    // coalescing window, so a single request has to bring all three profiles.
    void twoEnsureCallsMakeOneBatch()
    {
        cache().ensureUsers({m_bob.accid, m_carol.accid});
        cache().ensureUsers({m_dave.accid, m_bob.accid});
        advance(BizDataProvider::kCoalesceMs);
        QTRY_VERIFY_WITH_TIMEOUT(cache().getUser(m_dave.accid) && cache().getUser(m_dave.accid)->profile, 3000);
        // Gives a surplus second batch the chance to show up before the requests are counted.
        test_support::settle();
        QCOMPARE(requests(QStringLiteral("POST /users/batch-profile")), 1);
        for (const CreatedUser *u : {&m_bob, &m_carol, &m_dave}) {
            const auto rec = cache().getUser(u->accid);
            QVERIFY(rec && rec->profile);
            QCOMPARE(rec->profile->id, u->id);
            QCOMPARE(rec->profile->nickname, u->userInfo.value("nickname").toString());
        }
        QCOMPARE(cache().getUser(m_bob.accid)->profile->role, UserRole::merchant);
        QCOMPARE(cache().getUser(m_carol.accid)->displayName(), QStringLiteral("carol"));

        // Fresh records are not asked for again.
        cache().ensureUsers({m_bob.accid});
        // Goes as far as the longest wait, not just the usual window, so that even a postponed
        // batch would have been sent by now.
        advance(BizDataProvider::kCoalesceMaxWaitMs);
        QCOMPARE(requests(QStringLiteral("POST /users/batch-profile")), 1);
    }

    // The rows fail at different depths: the HTTP status, the JSON itself, the envelope's code,
    // the type of the data, and at last a single field inside a well-formed envelope.
    void failedBatchLeavesTheCacheAsItWas_data()
    {
        QTest::addColumn<QJsonObject>("injection");
        QTest::newRow("http 500") << QJsonObject{{"status", 500}};
        QTest::newRow("malformed body") << QJsonObject{{"malformed", true}};
        QTest::newRow("envelope error") << QJsonObject{{"code", 1000}, {"message", "请求参数有误"}};
        QTest::newRow("data not an object") << QJsonObject{{"body", "{\"code\":0,\"message\":\"\",\"data\":[1,2]}"}};
        QTest::newRow("wrongly typed profile")
            << QJsonObject{{"body", "{\"code\":0,\"message\":\"\",\"data\":{\"x\":{\"id\":\"seven\"}}}"}};
    }
    // Carol is loaded first as a witness: her record's version has to be the same after bob's
    // failed batch. Bob is then asked for twice, once against the injected answer and once against
    // the real one.
    void failedBatchLeavesTheCacheAsItWas()
    {
        QFETCH(QJsonObject, injection);
        cache().ensureUsers({m_carol.accid});
        advance(BizDataProvider::kCoalesceMs);
        QTRY_VERIFY_WITH_TIMEOUT(cache().getUser(m_carol.accid) && cache().getUser(m_carol.accid)->profile, 3000);
        const quint64 carolVersion = cache().getUser(m_carol.accid)->version;

        // The row's answer is completed with the request it applies to, for example {"status":
        // 500, "path": "/users/batch-profile", "method": "POST"}.
        QJsonObject body = injection;
        body.insert("path", "/users/batch-profile");
        body.insert("method", "POST");
        // A wrongly typed answer names the asked account.
        if (body.contains("body"))
            body.insert("body", body.value("body").toString().replace("\"x\"", "\"" + m_bob.accid + "\""));
        QCOMPARE(m_server->dev("POST", QStringLiteral("/inject"), body).code(), 0);
        m_requests.clear();
        // preloadUsers() can be awaited without moving the fake clock, and the await ends even
        // though the batch fails. The count of one shows that the failure is not retried on its
        // own.
        test_support::await(cache().preloadUsers({m_bob.accid}));
        QCOMPARE(requests(QStringLiteral("POST /users/batch-profile")), 1);
        test_support::settle();
        const auto bob = cache().getUser(m_bob.accid);
        // Bob may have a record without a profile, so both that and no record at all are accepted.
        QVERIFY(!bob || !bob->profile);
        QCOMPARE(cache().getUser(m_carol.accid)->version, carolVersion);

        // The next attempt, answered properly, stores the profile.
        test_support::await(cache().preloadUsers({m_bob.accid}));
        // Nothing was cleared in between: the injected answer was used up by the first attempt.
        QVERIFY(cache().getUser(m_bob.accid) && cache().getUser(m_bob.accid)->profile);
        QCOMPARE(cache().getUser(m_bob.accid)->profile->nickname, QStringLiteral("bob"));
    }

    void groupByTidWithTeamInfoAndOwnRole()
    {
        // Bob as owner, carol as member and the signed-in user as admin make the memberCount of 3
        // expected below, from the backend and from the IM side alike.
        const QString tid = makeGroup({{"owner", m_bob.accid},
                                       {"name", "上分群"},
                                       {"announcement", "欢迎"},
                                       {"scrolling", true},
                                       {"members", QJsonArray{m_carol.accid}},
                                       {"admins", QJsonArray{m_me.accid}}});
        QVERIFY(!tid.isEmpty());
        test_support::settle(10);
        const auto group = test_support::await(cache().loadGroup(tid));
        QVERIFY(group);
        QVERIFY(group->profile);
        QCOMPARE(group->profile->tid, tid);
        QCOMPARE(group->profile->name, QStringLiteral("上分群"));
        QCOMPARE(group->profile->memberCount, 3);
        QVERIFY(group->profile->scrolling);
        // The tid is part of the path, so this counts requests for this very group.
        QCOMPARE(requests(QStringLiteral("GET /groups/tid/") + tid), 1);
        // The IM side: team info and the signed-in user's role arrive after the backend profile.
        QTRY_VERIFY_WITH_TIMEOUT(group->nimName.has_value() && group->profile->isAdmin, 3000);
        QCOMPARE(*group->nimName, QStringLiteral("上分群"));
        QCOMPARE(group->memberCount, std::optional<int>(3));
        QVERIFY(group->isMember);
        QVERIFY(!group->profile->isOwner);
        QCOMPARE(group->announcement(), QStringLiteral("欢迎"));

        // A group the user is not in: the backend refuses, nothing is made up.
        const QString other = makeGroup({{"owner", m_bob.accid}, {"name", "别人的群"}, {"members", QJsonArray{m_dave.accid}}});
        const auto refused = test_support::await(cache().loadGroup(other));
        // The refusal may show as no record, a record without a profile, or one that is not a
        // member; the case does not insist on which.
        QVERIFY(!refused || !refused->profile || !refused->isMember);
    }

    // Four groups separate the two conditions. Statuses 1 and 3 with the signed-in player are
    // expected as active, status 6 is not, and the fourth group has status 1 but belongs to dave.
    void activeOrderTeams()
    {
        const auto order = [this](int status) {
            return makeGroup({{"owner", m_bob.accid},
                              {"name", "订单群"},
                              {"order", QJsonObject{{"status", status}, {"player_accid", m_me.accid}}}});
        };
        const QString running = order(1);
        const QString inAcceptance = order(3);
        const QString done = order(6);
        const QString notMine = makeGroup({{"owner", m_bob.accid},
                                           {"name", "订单群"},
                                           {"order", QJsonObject{{"status", 1}, {"player_accid", m_dave.accid}}}});
        int updates = 0;
        // The subscription has to stay in scope for as long as updates are counted.
        const utils::Subscription sub = cache().onActiveTidsUpdated().listen([&updates](const Unit &) { ++updates; });
        test_support::await(cache().loadActiveTids(true));
        QTRY_COMPARE_WITH_TIMEOUT(updates, 1, 2000);
        // Compares the whole set, so another case that gives the signed-in player a running order
        // before this one would break it.
        QCOMPARE(cache().activeTids(), (QSet<QString>{running, inAcceptance}));
        QVERIFY(!cache().activeTids().contains(done));
        QVERIFY(!cache().activeTids().contains(notMine));
    }

    // A mention of the signed-in user in a team message becomes the conversation's reminder,
    // whether it arrives live, was sent while the user was signed out, or before this device's
    // first sign-in (no inbox cursor yet: the first sync brings what is unread).
    void mentionReachesTheCache_data()
    {
        QTest::addColumn<bool>("whileSignedOut");
        QTest::addColumn<bool>("newDevice");
        QTest::newRow("live") << false << false;
        QTest::newRow("while signed out") << true << false;
        QTest::newRow("before a new device's first sign-in") << true << true;
    }
    // The steps are the same in every row: make the group, go offline if the row says so, send the
    // mention as bob, come back, and look for the reminder under the conversation's id.
    void mentionReachesTheCache()
    {
        QFETCH(bool, whileSignedOut);
        QFETCH(bool, newDevice);
        const QString tid = makeGroup({{"owner", m_bob.accid}, {"name", "提醒群"}, {"members", QJsonArray{m_me.accid}}});
        QVERIFY(!tid.isEmpty());
        test_support::settle(10);
        if (whileSignedOut) {
            // Waits until the IM login has ended as well. A message sent earlier could still
            // arrive live, and the row would no longer test the offline path.
            test_support::await(AuthService::instance().logout());
            QTRY_VERIFY_WITH_TIMEOUT(!AuthService::instance().currentState().imLoggedIn, 3000);
        }
        if (newDevice) {
            // The SDK keeps each account's cursor in a folder of its own under im/.
            QDir accounts(m_dir.filePath(QStringLiteral("im/im")));
            // Rows with newDevice set are signed out too, so the folders are removed while the
            // account is offline.
            for (const QString &folder : accounts.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QVERIFY(QDir(accounts.filePath(folder)).removeRecursively());
        }
        const QString ext = compact({{"mentions", QJsonArray{QJsonObject{{"accid", m_me.accid}}}}});
        const auto sent = m_server->dev("POST", QStringLiteral("/im/send"),
                                        {{"from", m_bob.accid}, {"teamId", tid}, {"text", "@me 在吗"}, {"serverExtension", ext}});
        QCOMPARE(sent.code(), 0);
        if (whileSignedOut)
            signIn(); // the sign-in hooks empty and start the cache as in the client
        // The id is made of the own accid, 2 for a team, and the tid.
        const QString conversationId = m_me.accid + QStringLiteral("|2|") + tid;
        QTRY_VERIFY_WITH_TIMEOUT(cache().getMention(conversationId) != nullptr, 3000);
        QCOMPARE(cache().getMention(conversationId)->senderId, m_bob.accid);
        // The mention's line names its sender: the name is fetched and the line told again.
        bool toldWithName = false;
        const utils::Subscription told = cache().onMentionUpdated().listen([&](const QString &id) {
            toldWithName = toldWithName || (id == conversationId && cache().displayNameFor(m_bob.accid) == "bob");
        });
        // The name may have arrived already, and then there is nothing to wait for. Otherwise its
        // fetch hangs on a fake-clock timer, which has to be moved by hand before the reply can
        // come.
        if (cache().displayNameFor(m_bob.accid).isEmpty()) {
            advance(UserCache::kCoalesceMaxWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(toldWithName, 3000);
        }
        QCOMPARE(cache().displayNameFor(m_bob.accid), QStringLiteral("bob"));
    }

    void friendRequestUnreadCount()
    {
        const QSqlDatabase db = m_server->server().db();
        // Rows written straight into the database send no notice, so the count can reach 2 only
        // through the refresh.
        devserver::friend_request_store::insert(db, m_bob.accid, m_me.accid);
        devserver::friend_request_store::insert(db, m_dave.accid, m_me.accid);
        QList<int> counts;
        const utils::Subscription sub = cache().onFriendRequestUnreadUpdated().listen([&counts](int n) { counts << n; });
        test_support::await(cache().refreshFriendRequestUnread());
        QCOMPARE(cache().friendRequestUnreadCount(), 2);

        cache().markFriendRequestsSeen();
        QCOMPARE(cache().friendRequestUnreadCount(), 0);
        // The local count is 0 at once, while the server hears of it by a request, hence the wait
        // on the database.
        QTRY_COMPARE_WITH_TIMEOUT(devserver::friend_request_store::unreadCount(db, m_me.accid), 0, 2000);
        test_support::settle();
        // Exactly one update for the refresh and one for the marking; the settle before it lets a
        // repeated one show.
        QCOMPARE(counts, (QList<int>{2, 0}));

        // A refused refresh keeps the count.
        devserver::friend_request_store::insert(db, m_carol.accid, m_me.accid);
        // One request is unread on the server again. A count of 1 would mean that the answer got
        // through.
        m_server->dev("POST", QStringLiteral("/inject"),
                      {{"path", "/friends/requests/unread-count"}, {"status", 500}});
        test_support::await(cache().refreshFriendRequestUnread());
        QCOMPARE(cache().friendRequestUnreadCount(), 0);
    }

    // Three notices are sent and two may count: the one sent as bob is ignored, the one without a
    // sender makes 1, and the one for dave's request makes 2.
    void friendRequestNoticeCountsOnlyFromTheSystem()
    {
        QList<int> counts;
        const utils::Subscription sub = cache().onFriendRequestUnreadUpdated().listen([&counts](int n) { counts << n; });
        notify(QStringLiteral("friend_request"), m_bob.accid);
        notify(QStringLiteral("friend_request"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(counts, QList<int>{1}, 2000);
        // The hook for a real request notifies too, from the system account.
        QCOMPARE(m_server->dev("POST", QStringLiteral("/friend-requests/create"),
                               {{"from", m_dave.accid}, {"to", m_me.accid}})
                     .code(),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(counts, (QList<int>{1, 2}), 2000);
        test_support::settle(10);
        // Had bob's notice been counted as well, the total would be 3 by now.
        QCOMPARE(cache().friendRequestUnreadCount(), 2);
    }

    // The ban ends the sign-in; the next case signs in again.
    void banNoticeOnlyFromTheSystem()
    {
        QList<int> counts;
        const utils::Subscription sub = cache().onFriendRequestUnreadUpdated().listen([&counts](int n) { counts << n; });
        notify(QStringLiteral("user_banned"), m_bob.accid);
        // Notices arrive in order: once the later one is handled, so was the ban.
        notify(QStringLiteral("friend_request"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(counts, QList<int>{1}, 3000);
        test_support::settle(10);
        QCOMPARE(AuthService::instance().currentAuthStatus(), AuthStatus::authenticated);
        QVERIFY(cache().isInitialized());

        notify(QStringLiteral("user_banned"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(AuthService::instance().currentAuthStatus() != AuthStatus::authenticated, 3000);
        // The cache is emptied as a consequence of the ended sign-in and a little after it, so it
        // is polled separately.
        QTRY_VERIFY_WITH_TIMEOUT(cache().isCleared(), 2000);
    }

    // Lets work left over from the last case finish while the devserver and the temporary
    // directory still exist.
    void cleanupTestCase()
    {
        test_support::settle(10);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
PEXO_TEST_GUILESS_MAIN(TestBizDevserver)
#include "test_biz_devserver.moc"
