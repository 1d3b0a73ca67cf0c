// The backend side of the client's business data cache: profiles, groups, active
// order teams, the friend-request notice, and what reaches the IM side (server
// extensions, notifications and order cards from the system account).

#include "test_main.h"
#include "app/nim_service_defaults.h"
#include "await_task.h"
#include "devserver_fixture.h"
#include "recording_server.h"
#include "test_support.h"

#include "api/contact_api.h"
#include "api/group_api.h"
#include "api/http_client.h"
#include "api/order_api.h"
#include "api/user_api.h"
#include "service/storage_service.h"

#include "im/cache_sync.h"
#include "im/im_service.h"
#include "stores/order_store.h"
#include "stores/user_store.h"

#include "domain/entities/group_profile_data.h"
#include "domain/entities/order_detail.h"
#include "domain/entities/user_profile_data.h"
#include "service/biz/nim_extension_parser.h"
#include "utils/json_reader.h"

#include "im_client.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::HttpResult;
using Http = test_support::RequestOptions;

namespace {

// Text that is not valid JSON, or whose top level is not an object, gives an empty object and no
// error. A bad payload therefore shows up as a failed comparison in the test that reads it.
QJsonObject parseObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A value that is not an object gives an empty list. The sort puts the keys in the same order as
// an expected list sorted with QStringList::sort(), so the two can be compared directly.
QStringList keysOf(const QJsonValue &v)
{
    QStringList keys = v.toObject().keys();
    keys.sort();
    return keys;
}

// One signed-in IM client of the devserver, recording what the IM service pushes.
struct ImSession {
    // Declared before client on purpose: members are destroyed in reverse order, so the SDK root
    // directory is removed only after the client that uses it is gone.
    QTemporaryDir dir;
    im::Client client;
    QList<im::CustomNotification> customs;
    QList<im::Message> received;
    QList<im::User> profiles;
    QList<im::Team> teamUpdates;
    QStringList events;         // "team:<extension>" and "card:<attachment>", in arrival order

    // Initializes the client, connects the recorders, logs in, then waits until the server counts
    // the connection. The recorders are connected before the login so that nothing pushed during
    // or right after it is missed. They capture this, so a session must stay at its address once
    // login() has been called. A false result means one of the steps failed or the wait ran out.
    bool login(DevServer &server, const QString &accid)
    {
        im::InitOptions o;
        o.appKey = QStringLiteral("test-app-key");
        o.sdkRootDir = dir.path();
        o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.port()));
        if (!test_support::runTask(client.initialize(o)))
            return false;
        auto &n = client.notificationService();
        QObject::connect(&n, &im::NotificationService::customNotificationsReceived, &n,
                         [this](const QList<im::CustomNotification> &l) { customs += l; });
        auto &m = client.messageService();
        QObject::connect(&m, &im::MessageService::messagesReceived, &m,
                         [this](const QList<im::Message> &l) {
                             // Every message is kept in received, but only custom ones are also
                             // written to events. Cards and team updates share that one list
                             // because two separate lists could not show which of them arrived
                             // first.
                             received += l;
                             for (const im::Message &x : l) {
                                 if (x.messageType == im::MessageType::Custom)
                                     events << QStringLiteral("card:") + x.attachment.raw;
                             }
                         });
        auto &u = client.userService();
        QObject::connect(&u, &im::UserService::userProfileChanged, &u,
                         [this](const QList<im::User> &l) { profiles += l; });
        auto &t = client.teamService();
        QObject::connect(&t, &im::TeamService::teamInfoUpdated, &t,
                         [this](const im::Team &team) {
                             teamUpdates += team;
                             events << QStringLiteral("team:") + team.serverExtension;
                         });
        im::LoginOption login;
        login.authType = im::AuthType::DynamicToken;
        login.forceMode = true;
        // The provider mints the token directly in the server object of this process, for the id
        // the client asks about. The lambda captures a plain pointer and never suspends, so the
        // coroutine does not need its closure again after the first call.
        ImService *service = &server.im();
        login.tokenProvider = [service](QString id) -> QCoro::Task<QString> { co_return service->mintToken(id); };
        const auto r = test_support::runTask(client.loginService().login(accid, {}, login));
        if (!r || !r->isSuccess())
            return false;
        // A successful login on the client side does not yet prove that the server has registered
        // the connection, and a push sent before that could miss this client. The loop keeps
        // handling events, in slices of up to 5 ms, for at most a second. The return statement
        // checks the count again, so a timeout ends as false.
        QElapsedTimer timer;
        timer.start();
        while (server.im().onlineConnectionCount(accid) == 0 && timer.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        test_support::settle(10);
        return server.im().onlineConnectionCount(accid) > 0;
    }
};

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each row
// gets its own server and three new accounts, and nothing carries over in the backend. Only
// StorageService is shared by the whole run. Tests act as a client through get(), post() and
// api(), and prepare or trigger backend state through dev().
class TestCacheRoutes : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServerFixture> f;
    CreatedUser alice; // player
    CreatedUser bob;   // merchant
    CreatedUser carol; // customer service

    // Builds the options that make a request run in the session of the given user. Leaving them
    // out sends the request without a token, which is what endpointsNeedASession relies on.
    static Http as(const CreatedUser &u)
    {
        Http o;
        o.token = u.token;
        return o;
    }

    // The _data functions run before init() has created the accounts, so rows can only hold short
    // names, and the test body turns them into accids here. Other text is returned unchanged,
    // which lets "nobody" serve as an accid that does not exist.
    QString accidOf(const QString &name) const
    {
        if (name == QLatin1String("alice"))
            return alice.accid;
        if (name == QLatin1String("bob"))
            return bob.accid;
        if (name == QLatin1String("carol"))
            return carol.accid;
        return name;
    }

    QString systemAccount() const { return f->server().config().systemAccount; }

    // A group backed by an IM team, created through the /_dev/ hook; answers its data.
    QJsonObject makeGroup(const QJsonObject &body)
    {
        // A refused creation is only logged, and the returned object then has no usable "tid".
        // Callers whose checks depend on the group should test the tid first, or they would go on
        // with an empty id in the path.
        const HttpResult r = f->dev("POST", QStringLiteral("/groups/create"), body);
        if (r.status != 200 || r.code() != 0)
            qWarning().noquote() << "group creation failed:" << r.body;
        return r.data().toObject();
    }

    // Bob always owns the group and is the merchant. The amount is sent as text and the deposit as
    // a number, so both forms get used. Without a player the "player_accid" key is left out
    // altogether, not sent empty.
    QJsonObject orderGroup(int status, const QString &player = {})
    {
        QJsonObject order{{"status", status}, {"amount", "100.50"}, {"deposit", 20}, {"remark", "上分"}};
        if (!player.isEmpty())
            order.insert("player_accid", player);
        return makeGroup({{"owner", bob.accid}, {"name", "订单群"}, {"order", order}});
    }

    // The entity decoder reports bad data by throwing, and the QVERIFY family cannot be used in a
    // function that returns a value. The failure therefore goes out through ok, and the caller
    // must check it before trusting the returned profile, which is default-built in that case.
    static UserProfileData decodeProfile(const QJsonValue &v, bool *ok)
    {
        try {
            *ok = true;
            return UserProfileData::fromJson(v);
        } catch (const std::exception &e) {
            qWarning() << "profile decoding failed:" << e.what();
            *ok = false;
            return {};
        }
    }

    // A member, not a local of initTestCase(), because the directory is deleted with its object
    // and the preferences file in it has to last for the whole run.
    QTemporaryDir m_prefs;

private slots:
    void initTestCase()
    {
        // The order matters: the singleton is closed first, then gets the fake token protector,
        // and only then opens the preferences file in the temporary directory. This way the
        // protector is already in place when the store is opened.
        StorageService::instance().close();
        configureBackendAccess();
        StorageService::instance().setTokenProtector(std::make_unique<test_support::FakeTokenProtector>());
        test_support::await(StorageService::instance().initAt(m_prefs.filePath(QStringLiteral("prefs.ini"))));
    }

    void init()
    {
        // A failed check in init() makes Qt Test skip the test body for that row, so the tests can
        // rely on a running server and three signed-in users. The last argument is the role: 1 for
        // alice, 2 for bob and 3 for carol, and several tests compare against these numbers.
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        alice = f->createUser(QStringLiteral("13800001001"), QStringLiteral("alice"), 1);
        bob = f->createUser(QStringLiteral("13800001002"), QStringLiteral("bob"), 2);
        carol = f->createUser(QStringLiteral("13800001003"), QStringLiteral("carol"), 3);
        QVERIFY(!alice.token.isEmpty() && !bob.token.isEmpty() && !carol.token.isEmpty());
    }
    // Runs after a failed row too. An ImSession is a local of its test function, so its client is
    // already gone when the server is taken down here.
    void cleanup() { f.reset(); }

    // Each row pairs the names sent with the names that must come back. Unknown ids are dropped
    // without an error, so "nobody" and "bob" yield just "bob", and a list of unknown ids alone
    // still succeeds with an empty object.
    void batchProfile_data()
    {
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("answered");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("one") << QStringList{"bob"} << QStringList{"bob"};
        QTest::newRow("many") << QStringList{"alice", "bob", "carol"} << QStringList{"alice", "bob", "carol"};
        QTest::newRow("unknown left out") << QStringList{"nobody", "bob"} << QStringList{"bob"};
        QTest::newRow("only unknown") << QStringList{"nobody"} << QStringList{};
        QTest::newRow("duplicates") << QStringList{"bob", "bob"} << QStringList{"bob"};
    }
    void batchProfile()
    {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, answered);
        QJsonArray accids;
        for (const QString &name : asked)
            accids.append(accidOf(name));
        const HttpResult r = f->post(QStringLiteral("/users/batch-profile"), {{"accids", accids}}, as(alice));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.code(), 0);
        QVERIFY(r.data().isObject());
        const QJsonObject data = r.data().toObject();
        QStringList expected;
        for (const QString &name : answered)
            expected << accidOf(name);
        // The answer is an object keyed by accid, so its keys carry no request order and a
        // repeated id can appear just once: asking for bob twice gives one key. Comparing the full
        // key lists also catches profiles nobody asked for.
        expected.sort();
        QCOMPARE(keysOf(data), expected);
        for (auto it = data.begin(); it != data.end(); ++it) {
            bool ok = false;
            const UserProfileData p = decodeProfile(it.value(), &ok);
            QVERIFY(ok);
            // The key and the accid inside the entry must agree, otherwise the client would file
            // one user's profile under another user.
            QCOMPARE(p.accid, it.key());
            QVERIFY(p.id > 0);
            QVERIFY(p.vanityNumber > 0);
            QCOMPARE(p.status, std::optional<int>(1));
            QVERIFY(p.createdAt.has_value());
            // Phones never leave the backend; balances only to their owner.
            QVERIFY(!it.value().toObject().contains("phone"));
            QCOMPARE(it.value().toObject().contains("balance"), it.key() == alice.accid);
        }
        // This looks at bob's values only in rows that return him. It hides no missing profile,
        // because the key comparison above has already failed if he was expected and absent.
        if (data.contains(bob.accid)) {
            bool ok = false;
            const UserProfileData p = decodeProfile(data.value(bob.accid), &ok);
            QCOMPARE(p.nickname, QStringLiteral("bob"));
            QCOMPARE(p.role, UserRole::merchant);
            QCOMPARE(p.id, bob.id);
        }
    }

    void batchProfileRejects_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no accids") << QByteArray(R"({})");
        QTest::newRow("accids not a list") << QByteArray(R"({"accids":"u1"})");
        QTest::newRow("non-text id") << QByteArray(R"({"accids":["u1",7]})");
        // Builds u0 to u200, which is 201 ids and so one more than the 200 allowed. All of them
        // are text, so the length of the list is what sets this row apart from a well-formed
        // request.
        QJsonArray many;
        for (int i = 0; i < 201; ++i)
            many.append(QStringLiteral("u%1").arg(i));
        QTest::newRow("over 200 ids") << QJsonDocument(QJsonObject{{"accids", many}}).toJson(QJsonDocument::Compact);
    }
    void batchProfileRejects()
    {
        QFETCH(QByteArray, body);
        // Sends the raw bytes of the row. Only the code, the message and the absence of a data
        // object are checked, so the HTTP status of these refusals is not fixed by this test.
        const HttpResult r = f->api("POST", QStringLiteral("/users/batch-profile"), body, as(alice));
        QVERIFY(r.code() != 0);
        QVERIFY(!r.message().isEmpty());
        QVERIFY(!r.data().isObject());
    }

    // The paths name an account and a group that need not exist, and the batch route gets a body
    // without "accids". The session check has to come before lookup and validation, or some rows
    // would get another answer than 401.
    void endpointsNeedASession_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("batch") << QByteArray("POST") << QStringLiteral("/users/batch-profile");
        QTest::newRow("profile") << QByteArray("GET") << QStringLiteral("/user/profile/accid/u1");
        QTest::newRow("group") << QByteArray("GET") << QStringLiteral("/groups/tid/1");
        QTest::newRow("active") << QByteArray("GET") << QStringLiteral("/orders/active-conversations");
        QTest::newRow("unread") << QByteArray("GET") << QStringLiteral("/friends/requests/unread-count");
        QTest::newRow("mark seen") << QByteArray("POST") << QStringLiteral("/notifications/mark-seen");
    }
    void endpointsNeedASession()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const HttpResult r = f->api(method, path, method == "POST" ? QByteArray("{}") : QByteArray());
        QCOMPARE(r.status, 401);
    }

    void userProfile()
    {
        HttpResult r = f->get(QStringLiteral("/user/profile/accid/") + bob.accid, as(alice));
        QCOMPARE(r.code(), 0);
        bool ok = false;
        UserProfileData p = decodeProfile(r.data(), &ok);
        QVERIFY(ok);
        QCOMPARE(p.accid, bob.accid);
        QCOMPARE(p.nickname, QStringLiteral("bob"));
        QCOMPARE(p.role, UserRole::merchant);
        QCOMPARE(p.avatar, QString());
        // Bob has a session for the HTTP routes but no IM connection in this test, and the flag
        // must be false then. onlineFlagFollowsTheImLogin covers the opposite case.
        QVERIFY(!p.isOnline);
        QVERIFY(!r.data().toObject().contains("phone"));
        QVERIFY(!r.data().toObject().contains("balance"));

        // A banned account still has a profile, with status 0.
        QVERIFY(user_store::setField(f->server().db(), bob.id, QStringLiteral("status"), 0));
        r = f->get(QStringLiteral("/user/profile/accid/") + bob.accid, as(alice));
        p = decodeProfile(r.data(), &ok);
        QVERIFY(ok);
        QCOMPARE(p.status, std::optional<int>(0));

        r = f->get(QStringLiteral("/user/profile/accid/nobody"), as(alice));
        // An unknown account is reported twice, as the HTTP status and as the code in the body,
        // and both must say 404.
        QCOMPARE(r.status, 404);
        QCOMPARE(r.code(), 404);
    }

    void onlineFlagFollowsTheImLogin()
    {
        // The session has to stay alive until the request is answered, since the flag follows the
        // open connection. login() returns true only once the server counts that connection, so no
        // further wait is needed before the request.
        ImSession bobIm;
        QVERIFY(bobIm.login(f->server(), bob.accid));
        const HttpResult r = f->get(QStringLiteral("/user/profile/accid/") + bob.accid, as(alice));
        bool ok = false;
        QVERIFY(decodeProfile(r.data(), &ok).isOnline);
    }

    void groupProfile()
    {
        // Alice is named both as a member and as the player of the order, yet must be counted
        // once: bob and alice make the memberCount of 2 checked below. No group_type is sent, and
        // the profile must then report type 1.
        const QJsonObject made = makeGroup({{"owner", bob.accid},
                                            {"name", "代练一群"},
                                            {"members", QJsonArray{alice.accid}},
                                            {"announcement", "今晚八点开黑"},
                                            {"scrolling", true},
                                            {"order", QJsonObject{{"player_accid", alice.accid}}}});
        const QString tid = made.value("tid").toString();
        QVERIFY(!tid.isEmpty());
        const QString orderNo = made.value("order").toObject().value("order_no").toString();
        QVERIFY(!orderNo.isEmpty());

        // The player and the owner must get the same answer. The two role flags are expected to be
        // false for both, so they do not tell the owner apart here, although bob owns the group.
        for (const CreatedUser *member : {&alice, &bob}) {
            const HttpResult r = f->get(QStringLiteral("/groups/tid/") + tid, as(*member));
            QCOMPARE(r.code(), 0);
            QVERIFY(r.data().isObject());
            GroupProfileData g;
            try {
                g = GroupProfileData::fromJson(r.data());
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
            QCOMPARE(g.tid, tid);
            QCOMPARE(g.name, QStringLiteral("代练一群"));
            QCOMPARE(g.announcement, QStringLiteral("今晚八点开黑"));
            QCOMPARE(g.memberCount, 2);
            QVERIFY(g.scrolling);
            QCOMPARE(g.groupType, 1);
            QCOMPARE(g.orderNo, std::optional<QString>(orderNo));
            QVERIFY(!g.isOwner && !g.isAdmin);
        }
    }

    // The three outcomes differ: an existing group refuses an outsider with 403, a tid that does
    // not exist gives 404, and a member gets 200. Carol is the outsider because the group holds
    // only bob and alice.
    void groupAccess_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("unknownGroup");
        QTest::addColumn<int>("status");
        QTest::newRow("non-member") << "carol" << false << 403;
        QTest::newRow("unknown group") << "alice" << true << 404;
        QTest::newRow("member") << "alice" << false << 200;
    }
    void groupAccess()
    {
        QFETCH(QString, who);
        QFETCH(bool, unknownGroup);
        QFETCH(int, status);
        const QString tid = makeGroup({{"owner", bob.accid}, {"members", QJsonArray{alice.accid}}}).value("tid").toString();
        QVERIFY(!tid.isEmpty());
        const CreatedUser &caller = who == QLatin1String("carol") ? carol : alice;
        const HttpResult r =
            f->get(QStringLiteral("/groups/tid/") + (unknownGroup ? QStringLiteral("99999999") : tid), as(caller));
        QCOMPARE(r.status, status);
        if (status == 200) {
            QCOMPARE(r.code(), 0);
        } else {
            // A refusal repeats the HTTP status as its code, comes with a message and has null
            // data, so no part of the group profile reaches someone outside the group.
            QCOMPARE(r.code(), status);
            QVERIFY(!r.message().isEmpty());
            QVERIFY(r.data().isNull());
        }
    }

    void groupWithoutOrderHasNoOrderNumber()
    {
        // With no "members" key the owner is the only member, hence the count of 1. With no
        // "order" key the order number must be absent after decoding, not an empty string.
        const QString tid = makeGroup({{"owner", bob.accid}, {"group_type", 2}}).value("tid").toString();
        QVERIFY(!tid.isEmpty());
        const HttpResult r = f->get(QStringLiteral("/groups/tid/") + tid, as(bob));
        QVERIFY(r.data().isObject());
        const GroupProfileData g = GroupProfileData::fromJson(r.data());
        QCOMPARE(g.groupType, 2);
        QCOMPARE(g.memberCount, 1);
        QVERIFY(!g.orderNo.has_value());
    }

    // Status 0 and status 6 are the two ends that do not count as active; 1 to 5 do. newRow()
    // copies the tag, so the temporary string behind qPrintable may go away after the statement.
    void activeConversations_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("active");
        QTest::newRow("voided") << 0 << false;
        for (int s = 1; s <= 5; ++s)
            QTest::newRow(qPrintable(QStringLiteral("status %1").arg(s))) << s << true;
        QTest::newRow("completed") << 6 << false;
    }
    void activeConversations()
    {
        QFETCH(int, status);
        QFETCH(bool, active);
        // Alice is the player of this order, which is what ties her to it. With status 3 the
        // answer must be exactly this tid, with status 6 an empty list.
        const QString tid = orderGroup(status, alice.accid).value("tid").toString();
        QVERIFY(!tid.isEmpty());
        // Noise: a group without an order, and an active order alice takes no part in.
        makeGroup({{"owner", bob.accid}, {"members", QJsonArray{alice.accid}}});
        makeGroup({{"owner", bob.accid}, {"order", QJsonObject{{"status", 1}}}});

        const HttpResult r = f->get(QStringLiteral("/orders/active-conversations"), as(alice));
        QCOMPARE(r.code(), 0);
        QVERIFY(r.data().isArray());
        QStringList tids;
        for (const QJsonValue &v : r.data().toArray()) {
            QVERIFY(v.isObject());
            QVERIFY(v.toObject().value("tid").isString());
            tids << v.toObject().value("tid").toString();
        }
        // Compares the whole list, so either of the two extra groups slipping into the answer
        // fails the row just as a missing tid does.
        QCOMPARE(tids, active ? QStringList{tid} : QStringList{});
    }

    void orderDetailIsComplete_data()
    {
        QTest::addColumn<QString>("player");
        QTest::newRow("no player yet") << QString();
        QTest::newRow("with a player") << QStringLiteral("alice");
    }
    void orderDetailIsComplete()
    {
        QFETCH(QString, player);
        const QJsonObject made = orderGroup(1, player.isEmpty() ? QString() : accidOf(player));
        // These fields must be present as text even when they have nothing to say. In the row
        // without a player, "player_accid" has to be an empty string, because a null or missing
        // value fails isString().
        const QJsonObject raw = made.value("order").toObject();
        for (const char *key : {"order_no", "tid", "merchant_accid", "player_accid", "customer_service_accid",
                                "deadline", "remark", "created_at"})
            QVERIFY2(raw.value(QLatin1String(key)).isString(), key);
        // Pins the number of fields in the order object. Whoever adds or removes a field on the
        // server has to change this number along with it.
        QCOMPARE(raw.size(), 28);
        OrderDetail o;
        try {
            o = OrderDetail::fromJson(raw);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(o.tid, made.value("tid").toString());
        QCOMPARE(o.merchantAccid, bob.accid);
        QCOMPARE(o.playerAccid, player.isEmpty() ? QString() : alice.accid);
        QCOMPARE(o.customerServiceAccid, QString());
        // The amount was sent as the text "100.50" and the deposit as the number 20; both must
        // come back as plain numbers, 100.5 and 20.0.
        QCOMPARE(o.amount, 100.5);
        QCOMPARE(o.deposit, 20.0);
        QCOMPARE(o.remark, QStringLiteral("上分"));
        QCOMPARE(o.status, 1);
        QVERIFY(!o.pendingAmount.has_value());
    }

    // Text and numbers go through the same rules, at most two decimals and no sign: "100.50" and
    // 100.5 both become 10050 cents, and 7 becomes 700. 1.005 would be 100.5 cents and is refused
    // in either form.
    void parseCents_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("cents"); // -1: refused
        QTest::newRow("text") << QJsonValue("100.50") << qint64(10050);
        QTest::newRow("number") << QJsonValue(100.5) << qint64(10050);
        QTest::newRow("integer") << QJsonValue(7) << qint64(700);
        // A number is held to the text's rule: never rounded to a cent nobody sent.
        QTest::newRow("number, half cent") << QJsonValue(0.125) << qint64(-1);
        QTest::newRow("number, three decimals") << QJsonValue(1.005) << qint64(-1);
        // 100000000 becomes 10000000000 cents, which is more than a 32-bit integer can hold, so
        // the cents have to stay 64-bit all the way through.
        QTest::newRow("number, largest") << QJsonValue(100000000) << qint64(10000000000);
        QTest::newRow("exponent") << QJsonValue("1e3") << qint64(-1);
        QTest::newRow("inf") << QJsonValue("inf") << qint64(-1);
        QTest::newRow("three decimals") << QJsonValue("1.005") << qint64(-1);
        QTest::newRow("negative") << QJsonValue(-1) << qint64(-1);
        // 1e12 would be 1e14 cents, which still fits in 64 bits. The refusal comes from a limit on
        // the amount, not from an overflow.
        QTest::newRow("too large") << QJsonValue(1e12) << qint64(-1);
        QTest::newRow("not a number") << QJsonValue("abc") << qint64(-1);
        QTest::newRow("bool") << QJsonValue(true) << qint64(-1);
    }
    void parseCents()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, cents);
        const auto got = order_store::parseCents(value);
        // A refused value comes back as an empty optional, which value_or() turns into the -1 used
        // by the rows.
        QCOMPARE(got.value_or(-1), cents);
    }

    void friendRequestNotice()
    {
        for (const CreatedUser *from : {&bob, &carol}) {
            const HttpResult r = f->dev("POST", QStringLiteral("/friend-requests/create"),
                                        {{"from", from->accid}, {"to", alice.accid}});
            QCOMPARE(r.code(), 0);
        }
        // Gives -1 when the request fails or "count" is missing or not a number. A broken answer
        // can then never pass for the valid count 0 that several checks expect.
        auto count = [this](const CreatedUser &u) {
            const HttpResult r = f->get(QStringLiteral("/friends/requests/unread-count"), as(u));
            return r.code() == 0 ? r.data().toObject().value("count").toInt(-1) : -1;
        };
        QCOMPARE(count(alice), 2);
        QCOMPARE(count(bob), 0);

        // A type the route does not accept has to be refused and must leave the counter alone,
        // which is why the count is read again right after it.
        HttpResult r = f->post(QStringLiteral("/notifications/mark-seen"), {{"type", "wallet"}}, as(alice));
        QVERIFY(r.code() != 0);
        QCOMPARE(count(alice), 2);

        r = f->post(QStringLiteral("/notifications/mark-seen"), {{"type", "friend_request"}}, as(alice));
        QCOMPARE(r.code(), 0);
        QCOMPARE(count(alice), 0);
        // Marking as seen covers just the requests made up to then. A new one counts from zero
        // again, so the result is 1 and not 3.
        f->dev("POST", QStringLiteral("/friend-requests/create"), {{"from", bob.accid}, {"to", alice.accid}});
        QCOMPARE(count(alice), 1);

        r = f->dev("POST", QStringLiteral("/friend-requests/create"), {{"from", alice.accid}, {"to", alice.accid}});
        QVERIFY(r.code() != 0);
    }

    // "hook" is what the test sends and "content" is what must arrive. Two fields are filled in
    // when left out of a role change: the role from the account, 2 for bob, and the accid from the
    // recipient, alice. A user_verified without a role stays without one.
    void notifications_data()
    {
        QTest::addColumn<QJsonObject>("hook");
        QTest::addColumn<QJsonObject>("content");
        QTest::newRow("friend_request") << QJsonObject{{"type", "friend_request"}}
                                        << QJsonObject{{"type", "friend_request"}};
        QTest::newRow("user_banned") << QJsonObject{{"type", "user_banned"}} << QJsonObject{{"type", "user_banned"}};
        QTest::newRow("user_verified with role") << QJsonObject{{"type", "user_verified"}, {"role", 2}}
                                                 << QJsonObject{{"type", "user_verified"}, {"role", 2}};
        QTest::newRow("user_verified without role") << QJsonObject{{"type", "user_verified"}}
                                                    << QJsonObject{{"type", "user_verified"}};
        QTest::newRow("user_role_changed of another") << QJsonObject{{"type", "user_role_changed"}, {"accid", "bob"}, {"role", 4}}
                                                      << QJsonObject{{"type", "user_role_changed"}, {"accid", "bob"}, {"role", 4}};
        QTest::newRow("user_role_changed, current role")
            << QJsonObject{{"type", "user_role_changed"}, {"accid", "bob"}}
            << QJsonObject{{"type", "user_role_changed"}, {"accid", "bob"}, {"role", 2}};
        QTest::newRow("user_role_changed of self") << QJsonObject{{"type", "user_role_changed"}, {"role", 1}}
                                                   << QJsonObject{{"type", "user_role_changed"}, {"accid", "alice"}, {"role", 1}};
    }
    void notifications()
    {
        QFETCH(QJsonObject, hook);
        QFETCH(QJsonObject, content);
        // Takes the object by value and swaps the short name under "accid" for the real id. It
        // runs on both the request and the expected content, so the two keep naming the same
        // account. Rows without that key pass through untouched.
        auto resolve = [this](QJsonObject o) {
            if (o.contains("accid"))
                o.insert("accid", accidOf(o.value("accid").toString()));
            return o;
        };
        hook = resolve(hook);
        content = resolve(content);
        ImSession im;
        // The login comes before the send, so the notification reaches a client that is already
        // connected and recording.
        QVERIFY(im.login(f->server(), alice.accid));
        hook.insert("to", alice.accid);
        const HttpResult r = f->dev("POST", QStringLiteral("/notifications/send"), hook);
        QCOMPARE(r.code(), 0);
        // The push travels over the socket, so it may arrive after the HTTP answer. The macro
        // keeps the event loop running until the list holds one entry or a second has passed.
        QTRY_COMPARE_WITH_TIMEOUT(im.customs.size(), 1, 1000);
        QCOMPARE(im.customs[0].senderId, systemAccount());
        QCOMPARE(im.customs[0].receiverId, alice.accid);
        // Compares parsed objects, so the order of keys does not matter, while an extra or missing
        // field fails the row.
        QCOMPARE(parseObject(im.customs[0].content), content);
    }

    // Each row breaks one thing. "order" is refused as a notification type, since order cards go
    // out through a hook of their own, and "nobody" is passed on by accidOf() unchanged as an
    // unknown recipient.
    void notificationHookRefuses_data()
    {
        QTest::addColumn<QJsonObject>("hook");
        QTest::newRow("unknown type") << QJsonObject{{"to", "alice"}, {"type", "order"}};
        QTest::newRow("unknown account") << QJsonObject{{"to", "nobody"}, {"type", "friend_request"}};
        QTest::newRow("role out of range") << QJsonObject{{"to", "alice"}, {"type", "user_verified"}, {"role", 9}};
    }
    void notificationHookRefuses()
    {
        QFETCH(QJsonObject, hook);
        hook.insert("to", accidOf(hook.value("to").toString()));
        const HttpResult r = f->dev("POST", QStringLiteral("/notifications/send"), hook);
        QVERIFY(r.code() != 0);
    }

    void orderCardAndTeamExtension()
    {
        // Alice has to be online before the order is created, because the first card goes out
        // during creation and is expected among the live messages.
        ImSession im;
        QVERIFY(im.login(f->server(), alice.accid));
        const QJsonObject made = orderGroup(1, alice.accid);
        const QString tid = made.value("tid").toString();
        const QString orderNo = made.value("order").toObject().value("order_no").toString();
        const QString conversation = alice.accid + QStringLiteral("|2|") + tid;

        // Filters the received messages again on every call, so the waiting macros below see new
        // arrivals. A single custom message in this conversation from any sender but the system
        // account empties the result, and the size checks then fail. The empty list is spelled out
        // with its type because both returns of the lambda must have the same one.
        auto cardsIn = [&] {
            QList<QJsonObject> cards;
            for (const im::Message &m : std::as_const(im.received)) {
                if (m.conversationId == conversation && m.messageType == im::MessageType::Custom) {
                    if (m.senderId != systemAccount())
                        return QList<QJsonObject>{};
                    cards << parseObject(m.attachment.raw);
                }
            }
            return cards;
        };
        // Creating the order posts its "created" card.
        QTRY_COMPARE_WITH_TIMEOUT(cardsIn().size(), 1, 1000);
        // Indexing is fine here because the macro above leaves the test function when the expected
        // number of cards does not arrive in time.
        QCOMPARE(cardsIn()[0].value("action").toString(), QStringLiteral("created"));
        QCOMPARE(cardsIn()[0].value("order_no").toString(), orderNo);

        // One call changes the order and announces it: the answer already carries status 3, and
        // the card and the team update follow over the IM connection.
        const HttpResult r = f->dev("POST", QStringLiteral("/orders/card"),
                                    {{"order_no", orderNo}, {"action", "acceptance_requested"}, {"status", 3}});
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().toObject().value("order").toObject().value("status").toInt(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(cardsIn().size(), 2, 1000);
        const QJsonObject card = cardsIn()[1];
        QCOMPARE(card.value("type").toString(), QStringLiteral("order"));
        QCOMPARE(card.value("action").toString(), QStringLiteral("acceptance_requested"));
        QCOMPARE(card.value("order_no").toString(), orderNo);
        // Checks the JSON type as well as the value, because the card must carry the status as a
        // number and not as text.
        QVERIFY(card.value("status").isDouble());
        QCOMPARE(card.value("status").toInt(), 3);
        QVERIFY(!card.value("text").toString().isEmpty());

        // The team's extension says the same, and arrives before the card.
        qsizetype extensionAt = -1;
        // Finds the first team update that says status 3 and the last card that does. Both
        // prefixes are five characters long, so mid(5) leaves the bare JSON. Keeping the first
        // update matters because a later one may repeat the same status.
        qsizetype cardAt = -1;
        for (qsizetype i = 0; i < im.events.size(); ++i) {
            const QString &e = im.events.at(i);
            if (e.startsWith("team:") && extensionAt < 0
                && NimGroupExtension::fromJson(e.mid(5)).orderStatus == std::optional<int>(3))
                extensionAt = i;
            if (e.startsWith("card:") && parseObject(e.mid(5)).value("status").toInt() == 3)
                cardAt = i;
        }
        // Without this check a missing update would leave extensionAt at -1 and pass the
        // comparison below. A missing card leaves cardAt at -1 and fails that comparison by
        // itself.
        QVERIFY(extensionAt >= 0);
        QVERIFY(extensionAt < cardAt);
        // Asks for the team directly, so the stored record is checked and not just the pushed
        // update. The group was created without "scrolling", and the extension must then say false
        // instead of leaving the field out.
        const auto info = test_support::runTask(im.client.teamService().getTeamInfo(tid, im::TeamType::Normal));
        QVERIFY(info && info->isSuccess());
        const NimGroupExtension ext = NimGroupExtension::fromJson(info->data->serverExtension);
        QCOMPARE(ext.orderNo, std::optional<QString>(orderNo));
        QCOMPARE(ext.orderStatus, std::optional<int>(3));
        QCOMPARE(ext.groupType, std::optional<int>(1));
        QCOMPARE(ext.scrolling, std::optional<bool>(false));

        // Completing the order takes the team out of the active ones.
        QCOMPARE(f->dev("POST", QStringLiteral("/orders/card"), {{"order_no", orderNo}, {"action", "completed"}, {"status", 6}})
                     .code(),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(cardsIn().size(), 3, 1000);
        QCOMPARE(cardsIn()[2].value("status").toInt(), 6);
        const HttpResult active = f->get(QStringLiteral("/orders/active-conversations"), as(alice));
        QCOMPARE(active.data().toArray().size(), 0);
    }

    // The number of a real order is not known when the rows are built, so "*" marks where the test
    // puts it. Those rows then differ from a valid request in one field, while "PX0" is sent as it
    // is to stand for an order that does not exist.
    void orderCardHookRefuses_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("unknown order") << QJsonObject{{"order_no", "PX0"}, {"action", "modified"}};
        QTest::newRow("unknown action") << QJsonObject{{"order_no", "*"}, {"action", "exploded"}};
        QTest::newRow("bad status") << QJsonObject{{"order_no", "*"}, {"action", "modified"}, {"status", 9}};
        QTest::newRow("status as text") << QJsonObject{{"order_no", "*"}, {"action", "modified"}, {"status", "3"}};
    }
    void orderCardHookRefuses()
    {
        QFETCH(QJsonObject, body);
        const QString orderNo = orderGroup(1).value("order").toObject().value("order_no").toString();
        if (body.value("order_no").toString() == QLatin1String("*"))
            body.insert("order_no", orderNo);
        QVERIFY(f->dev("POST", QStringLiteral("/orders/card"), body).code() != 0);
        // The order was created with status 1, which is InProgress. Reading it back from the
        // database shows that a refused request has not changed the order halfway, which the
        // answer alone would not tell.
        QCOMPARE(order_store::byNo(f->server().db(), orderNo)->status, OrderStatus::InProgress);
    }

    void userExtensionFollowsTheBackend()
    {
        ImSession im;
        QVERIFY(im.login(f->server(), alice.accid));
        // These writes go to the database directly, so the IM record is brought up to date by the
        // explicit syncUserToIm() below. The routes that sync by themselves are covered by
        // userChangesReachTheImRecord.
        QVERIFY(user_store::setField(f->server().db(), bob.id, QStringLiteral("nickname"), QStringLiteral("Zed")));
        QVERIFY(user_store::setField(f->server().db(), bob.id, QStringLiteral("role"), 4));
        QVERIFY(syncUserToIm(f->server(), bob.accid));
        QTRY_VERIFY_WITH_TIMEOUT(!im.profiles.isEmpty(), 1000);
        // A reference into im.profiles, to be used only until the event loop runs again, since
        // another push could make the list move its elements. The extension decoded from it is a
        // copy and can be compared after the fetch.
        const im::User &pushed = im.profiles.last();
        QCOMPARE(pushed.accountId, bob.accid);
        QCOMPARE(pushed.name.value_or(QString()), QStringLiteral("Zed"));
        const NimUserExtension ext = NimUserExtension::fromJson(pushed.serverExtension);
        QCOMPARE(ext.id, std::optional<qint64>(bob.id));
        QCOMPARE(ext.role, std::optional<int>(4));
        QCOMPARE(ext.nameInitial, std::optional<QString>(QStringLiteral("Z")));
        const auto bobRecord = user_store::byAccid(f->server().db(), bob.accid);
        QCOMPARE(ext.vanityNumber, std::optional<qint64>(bobRecord->vanityNumber));

        const auto fetched = test_support::runTask(im.client.userService().getUserList({bob.accid}));
        QVERIFY(fetched && fetched->isSuccess());
        // value(0) gives a default-built user when the list is empty, so a missing record fails
        // the comparison instead of reading out of bounds.
        QCOMPARE(NimUserExtension::fromJson(fetched->data->value(0).serverExtension), ext);

        // An unknown accid is an ordinary refusal: the function returns false, and the route for
        // the same job answers with code 404.
        QVERIFY(!syncUserToIm(f->server(), QStringLiteral("nobody")));
        QCOMPARE(f->dev("POST", QStringLiteral("/sync/user"), {{"accid", "nobody"}}).code(), 404);
    }

    // Every route that changes a users row brings the IM record along, without a manual sync.
    void userChangesReachTheImRecord_data()
    {
        // "how" picks the route; the other columns give the full state expected afterwards,
        // including what the route leaves alone. Selecting a role keeps the name "newbie", and its
        // initial is the upper-case "N".
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("initial");
        QTest::newRow("profile update") << "profile" << "Yuki" << 0 << "Y";
        QTest::newRow("role select") << "role" << "newbie" << 2 << "N";
        QTest::newRow("dev update") << "dev" << "Quinn" << 4 << "Q";
        QTest::newRow("dev ban") << "ban" << "newbie" << 0 << "N";
    }
    void userChangesReachTheImRecord()
    {
        QFETCH(QString, how);
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, initial);
        // A separate account that starts as "newbie" with role 0, so each row knows the values its
        // route does not touch. Alice is only the observer who receives the change.
        const CreatedUser dave = f->createUser(QStringLiteral("13800001009"), QStringLiteral("newbie"), 0);
        ImSession im;
        QVERIFY(im.login(f->server(), alice.accid));
        // Drops profile pushes recorded up to this point, so the wait below can only be met by one
        // that arrives after the list was emptied.
        im.profiles.clear();
        if (how == QLatin1String("profile")) {
            QCOMPARE(f->post(QStringLiteral("/user/profile/update"), {{"nickname", name}}, as(dave)).code(), 0);
        } else if (how == QLatin1String("role")) {
            QCOMPARE(f->post(QStringLiteral("/auth/role/select"), {{"role", role}}, as(dave)).code(), 0);
        } else if (how == QLatin1String("dev")) {
            QCOMPARE(f->dev("POST", QStringLiteral("/users/update"),
                            {{"accid", dave.accid}, {"nickname", name}, {"role", role}})
                         .code(),
                     0);
        } else {
            // The ban changes neither the name nor the role, but it changes the row, so a push
            // with the old values is still expected.
            QCOMPARE(f->dev("POST", QStringLiteral("/users/ban"), {{"accid", dave.accid}}).code(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!im.profiles.isEmpty(), 1000);
        const im::User &pushed = im.profiles.last();
        QCOMPARE(pushed.accountId, dave.accid);
        QCOMPARE(pushed.name.value_or(QString()), name);
        const NimUserExtension ext = NimUserExtension::fromJson(pushed.serverExtension);
        QCOMPARE(ext.id, std::optional<qint64>(dave.id));
        QCOMPARE(ext.role, std::optional<int>(role));
        QCOMPARE(ext.nameInitial, std::optional<QString>(initial));

        // A fresh fetch gives the same record.
        const auto fetched = test_support::runTask(im.client.userService().getUserList({dave.accid}));
        QVERIFY(fetched && fetched->isSuccess());
        QCOMPARE(fetched->data->value(0).name.value_or(QString()), name);
        QCOMPARE(NimUserExtension::fromJson(fetched->data->value(0).serverExtension), ext);
    }

    // The answers through the client's own endpoint classes: signing, token and decoding.
    void clientEndpointsDecodeTheAnswers()
    {
        using test_support::await;
        // Points the shared HTTP client at this row's server and gives it the salt from that
        // server's own configuration, so that both sides sign with the same value.
        HttpClient::reset({f->apiBaseUrl(), f->server().config().signSalt, 5000});
        // The endpoint classes take no token as an argument and use the stored one, so setting it
        // here makes alice the caller. The switch to carol further down works the same way.
        await(StorageService::instance().setToken(alice.token));
        const QJsonObject made = orderGroup(2, alice.accid);
        const QString tid = made.value("tid").toString();
        f->dev("POST", QStringLiteral("/friend-requests/create"), {{"from", bob.accid}, {"to", alice.accid}});

        const auto batch = await(UserApi::batchProfile({bob.accid, QStringLiteral("nobody")}));
        QVERIFY2(batch.isSuccess(), qPrintable(batch.message()));
        // The unknown id is left out without failing the call, so the decoded map holds bob alone.
        QCOMPARE(batch.data().keys(), QStringList{bob.accid});

        const auto profile = await(UserApi::getUserProfile(bob.accid));
        QVERIFY2(profile.isSuccess(), qPrintable(profile.message()));
        QCOMPARE(profile.data().role, UserRole::merchant);

        const auto group = await(GroupApi::getByTid(tid));
        QVERIFY2(group.isSuccess(), qPrintable(group.message()));
        QCOMPARE(GroupProfileData::fromJson(group.data()).orderNo,
                 std::optional<QString>(made.value("order").toObject().value("order_no").toString()));

        const auto active = await(OrderApi::getActiveConversations());
        QVERIFY2(active.isSuccess(), qPrintable(active.message()));
        // The order was created with status 2, one of the active ones, with alice as its player,
        // so it is the single entry expected.
        QCOMPARE(active.data().size(), 1);
        QCOMPARE(active.data().at(0).toObject().value("tid").toString(), tid);

        auto unread = await(ContactApi::getUnreadRequestCount());
        QVERIFY2(unread.isSuccess(), qPrintable(unread.message()));
        QCOMPARE(unread.data(), 1);
        QVERIFY(await(ContactApi::markNotificationSeen()).isSuccess());
        unread = await(ContactApi::getUnreadRequestCount());
        QCOMPARE(unread.data(), 0);

        // A non-member's failure carries the server's message.
        await(StorageService::instance().setToken(carol.token));
        const auto refused = await(GroupApi::getByTid(tid));
        QVERIFY(refused.isFailure());
        // Compares the exact wording, so a change to the server's message for outsiders has to be
        // made here as well.
        QCOMPARE(refused.message(), QStringLiteral("你不是该群成员"));
        // StorageService outlives this test function, so carol's token is removed to keep it from
        // being used by whatever runs next.
        await(StorageService::instance().clearToken());
    }

    // Every row has one bad value in an otherwise acceptable body. The amount "1e9" uses the
    // exponent form that parseCents also refuses, and status 7 lies just above the completed
    // state, 6.
    void groupHookRefuses_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("unknown owner") << QJsonObject{{"owner", "nobody"}};
        QTest::newRow("unknown member") << QJsonObject{{"owner", "bob"}, {"members", QJsonArray{"nobody"}}};
        QTest::newRow("bad group type") << QJsonObject{{"owner", "bob"}, {"group_type", 5}};
        QTest::newRow("bad amount") << QJsonObject{{"owner", "bob"}, {"order", QJsonObject{{"amount", "1e9"}}}};
        QTest::newRow("bad status") << QJsonObject{{"owner", "bob"}, {"order", QJsonObject{{"status", 7}}}};
    }
    void groupHookRefuses()
    {
        QFETCH(QJsonObject, body);
        // Only the owner is turned into a real accid. The unknown member needs no conversion,
        // because "nobody" is meant to reach the server as it is.
        body.insert("owner", accidOf(body.value("owner").toString()));
        const HttpResult r = f->dev("POST", QStringLiteral("/groups/create"), body);
        QVERIFY(r.code() != 0);
    }
};

// The test class has Q_OBJECT and is defined in a .cpp file, so the generated .moc has to be
// included after it. Without that include the meta-object code would be missing and the program
// would not link.
PEXO_TEST_GUILESS_MAIN(TestCacheRoutes)
#include "test_cache_routes.moc"
