// The /_dev/ control API: users, sessions, SMS codes and injected faults.

#include "test_main.h"
#include "devserver_fixture.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QWebSocket>
#include <QJsonDocument>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::RequestOptions;

// Sets the server up through its control routes and then looks at the effect with ordinary client
// requests, so each hook is judged by what a client would notice. init builds a new server and a
// signed-in user for each test and each data row, so a fault left unused can't reach the next
// test. An injected fault names a path and is spent by the requests that match it, one by default
// or as many as its times says.
class TestDevHooks : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServerFixture> f;
    // Made anew by init, so a test may ban this account or end its session without harm to the
    // others.
    CreatedUser user;

    // Carries the user's token and leaves the rest at its defaults. The options are returned by
    // value, so a test can shorten the timeout in its own copy.
    RequestOptions signedIn() const
    {
        RequestOptions o;
        o.token = user.token;
        return o;
    }

private slots:
    // Qt Test calls this before each test function and each data row. When a check in here fails,
    // that test is skipped and the run goes on with the next one.
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        user = f->createUser(QStringLiteral("13800001111"), QStringLiteral("Tester"), 2, QStringLiteral("secret1"));
        QVERIFY(!user.token.isEmpty());
    }
    void cleanup() { f.reset(); }

    void createUserHook()
    {
        const auto r = f->dev("POST", QStringLiteral("/users/create"),
                              {{QStringLiteral("phone"), QStringLiteral("13800002222")},
                               {QStringLiteral("nickname"), QStringLiteral("bob")},
                               {QStringLiteral("role"), 1},
                               {QStringLiteral("password"), QStringLiteral("secret2")}});
        QCOMPARE(r.status, 200);
        const QJsonObject d = r.data().toObject();
        const QString token = d.value(QStringLiteral("token")).toString();
        QVERIFY(!token.isEmpty());
        QVERIFY(!d.value(QStringLiteral("accid")).toString().isEmpty());
        const QJsonObject u = d.value(QStringLiteral("user")).toObject();
        QCOMPARE(u.value(QStringLiteral("role")).toInt(), 1);
        // The initial is worked out from the nickname and put in upper case, so bob gives B.
        QCOMPARE(u.value(QStringLiteral("name_initial")).toString(), QStringLiteral("B"));

        // The returned token has to work as a session at once and lead to the same account that
        // the hook reported.
        RequestOptions o;
        o.token = token;
        const auto me = f->get(QStringLiteral("/user/me"), o);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.data().toObject().value(QStringLiteral("accid")), d.value(QStringLiteral("accid")));

        // A phone number belongs to one account, so creating a second user with it must be
        // refused. Any code other than 0 will do.
        const auto dup = f->dev("POST", QStringLiteral("/users/create"), {{QStringLiteral("phone"), QStringLiteral("13800002222")}});
        QVERIFY(dup.code() != 0);
    }

    void passwordIsNotStoredInClear()
    {
        QSqlQuery q(f->server().db());
        QVERIFY(q.exec(QStringLiteral("SELECT password_hash FROM users WHERE id = %1").arg(user.id)));
        QVERIFY(q.next());
        const QString stored = q.value(0).toString();
        QVERIFY(!stored.contains(QStringLiteral("secret1")));
        // The stored value names its scheme in front of the first $ sign. A change of scheme or
        // format has to be followed here.
        QVERIFY(stored.startsWith(QStringLiteral("pbkdf2-sha256$")));
        QSqlQuery t(f->server().db());
        // The session table is held to the same rule: its column must not contain the token in the
        // form the client sends.
        QVERIFY(t.exec(QStringLiteral("SELECT token_hash FROM sessions")));
        while (t.next())
            QVERIFY(t.value(0).toString() != user.token);
    }

    // Each row pairs an injection with the HTTP status, envelope code and message the client
    // should see. A status without a code is used for both, so 429 gives 429 and 429; a code
    // without a status travels with HTTP 200, as 1015 does. Without a message the text is empty.
    void injectedAnswer_data()
    {
        QTest::addColumn<QJsonObject>("injection");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("status only") << QJsonObject{{QStringLiteral("status"), 500}} << 500 << 500 << QString();
        QTest::newRow("status and message")
            << QJsonObject{{QStringLiteral("status"), 429}, {QStringLiteral("message"), QStringLiteral("慢点")}}
            << 429 << 429 << QStringLiteral("慢点");
        QTest::newRow("envelope code")
            << QJsonObject{{QStringLiteral("code"), 1015}, {QStringLiteral("message"), QStringLiteral("已在别处登录")}}
            << 200 << 1015 << QStringLiteral("已在别处登录");
        QTest::newRow("http 401") << QJsonObject{{QStringLiteral("status"), 401}} << 401 << 401 << QString();
    }
    void injectedAnswer()
    {
        QFETCH(QJsonObject, injection);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, message);
        // The path is the same for each row, so it is added here. QFETCH makes a local copy, which
        // may be changed without touching the data.
        injection.insert(QStringLiteral("path"), QStringLiteral("/user/me"));
        // A refused injection would only show up as a puzzling answer further down, so the control
        // call is checked first.
        QCOMPARE(f->dev("POST", QStringLiteral("/inject"), injection).status, 200);
        const auto r = f->get(QStringLiteral("/user/me"), signedIn());
        QCOMPARE(r.status, status);
        QCOMPARE(r.code(), code);
        QCOMPARE(r.message(), message);
        // Used up: the next request is answered normally.
        const auto next = f->get(QStringLiteral("/user/me"), signedIn());
        QCOMPARE(next.status, 200);
        QCOMPARE(next.code(), 0);
    }

    // A malformed answer keeps status 200 but its body doesn't parse, while body sends the given
    // text as it stands, with no envelope around it. The second injection spells the path with its
    // /api/v1 prefix, so both spellings have to match the same request. It can follow directly
    // because the first fault is used up by then.
    void malformedAndRawBodies()
    {
        f->dev("POST", QStringLiteral("/inject"),
               {{QStringLiteral("path"), QStringLiteral("/user/me")}, {QStringLiteral("malformed"), true}});
        auto r = f->get(QStringLiteral("/user/me"), signedIn());
        QCOMPARE(r.status, 200);
        QJsonParseError err;
        QJsonDocument::fromJson(r.body, &err);
        QVERIFY(err.error != QJsonParseError::NoError);

        f->dev("POST", QStringLiteral("/inject"),
               {{QStringLiteral("path"), QStringLiteral("/api/v1/user/me")},
                {QStringLiteral("body"), QStringLiteral("[1,2]")}});
        r = f->get(QStringLiteral("/user/me"), signedIn());
        QCOMPARE(r.body, QByteArray("[1,2]"));
    }

    void methodAndTimes()
    {
        f->dev("POST", QStringLiteral("/inject"),
               {{QStringLiteral("path"), QStringLiteral("/user/me")}, {QStringLiteral("method"), QStringLiteral("POST")},
                {QStringLiteral("status"), 500}});
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).status, 200); // GET is not affected
        // The POST fault was not spent by the GET and is still waiting, so it is cleared before
        // the next one is set.
        f->dev("POST", QStringLiteral("/inject/clear"));
        f->dev("POST", QStringLiteral("/inject"),
               {{QStringLiteral("path"), QStringLiteral("/user/me")}, {QStringLiteral("code"), 7}, {QStringLiteral("times"), 2}});
        // With times at 2 the fault covers exactly two requests: the codes are 7, 7 and then 0.
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).code(), 7);
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).code(), 7);
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).code(), 0);
    }

    void delayedAnswer()
    {
        f->dev("POST", QStringLiteral("/inject"),
               {{QStringLiteral("path"), QStringLiteral("/user/me")}, {QStringLiteral("delay_ms"), 300}});
        QElapsedTimer t;
        t.start();
        const auto r = f->get(QStringLiteral("/user/me"), signedIn());
        // The limit leaves 20 ms below the 300 asked for, since a coarse Qt timer may fire up to 5
        // % early, which is 15 ms here.
        QVERIFY(t.elapsed() >= 280);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().toObject().value(QStringLiteral("accid")).toString(), user.accid);
    }

    void stalledAnswer()
    {
        f->dev("POST", QStringLiteral("/inject"),
               {{QStringLiteral("path"), QStringLiteral("/user/me")}, {QStringLiteral("stall"), true}});
        RequestOptions o = signedIn();
        o.timeoutMs = 300;
        // A stalled request gets no answer, so the client ends it after its own 300 ms. A request
        // that ends without an HTTP answer shows status 0.
        const auto r = f->get(QStringLiteral("/user/me"), o);
        QCOMPARE(r.status, 0);
        // The server keeps working after the client gave up.
        test_support::settle();
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).status, 200);
    }

    // The client gives up after 50 ms while the answer is due at 200 ms, so the answer comes due
    // when its connection is already gone.
    void delayedAnswerToAClientThatLeft()
    {
        f->dev("POST", QStringLiteral("/inject"),
               {{QStringLiteral("path"), QStringLiteral("/user/me")}, {QStringLiteral("delay_ms"), 200}});
        RequestOptions o = signedIn();
        o.timeoutMs = 50;
        QCOMPARE(f->get(QStringLiteral("/user/me"), o).status, 0);
        // Waits until the late answer has come due. Asking sooner would not show whether the
        // server survives it.
        QTest::qWait(300);
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).status, 200);
    }

    void webSocketUpgradeReachesTheImService()
    {
        QWebSocket socket;
        // Keeps a proxy set for the system or the application from catching the loopback
        // connection.
        socket.setProxy(QNetworkProxy::NoProxy);
        // Both spies are set up before open, so no signal can be missed.
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(f->server().port())));
        // Either outcome ends the wait, so a refused upgrade is reported at once with the socket's
        // error and not after the full three seconds.
        QTRY_VERIFY_WITH_TIMEOUT(connected.count() == 1 || disconnected.count() == 1, 3000);
        QVERIFY2(connected.count() == 1, qPrintable(socket.errorString()));
        // Plain HTTP keeps working beside the upgraded connection.
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).status, 200);
        socket.close();
        QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() == 1, 3000);
    }

    // Changes one account step by step while the client keeps its token. A banned account can
    // still read /user/me, where status is 0, but a write is refused with 1016; a lock shows as
    // role_changed 3. Ending the session comes last, because each request before it needs the
    // token.
    void banLockAndExpire()
    {
        QCOMPARE(f->dev("POST", QStringLiteral("/users/ban"), {{QStringLiteral("accid"), user.accid}}).status, 200);
        auto me = f->get(QStringLiteral("/user/me"), signedIn());
        // The default of -1 keeps a missing field from passing as the expected 0.
        QCOMPARE(me.data().toObject().value(QStringLiteral("status")).toInt(-1), 0);
        QCOMPARE(f->post(QStringLiteral("/user/profile/update"), {{QStringLiteral("sign"), QStringLiteral("x")}}, signedIn()).code(), 1016);
        // The ban is lifted before the lock, so what follows can be put down to the lock alone.
        f->dev("POST", QStringLiteral("/users/unban"), {{QStringLiteral("accid"), user.accid}});

        f->dev("POST", QStringLiteral("/users/lock"), {{QStringLiteral("accid"), user.accid}});
        me = f->get(QStringLiteral("/user/me"), signedIn());
        QCOMPARE(me.data().toObject().value(QStringLiteral("role_changed")).toInt(), 3);

        f->dev("POST", QStringLiteral("/users/update"),
               {{QStringLiteral("accid"), user.accid}, {QStringLiteral("role"), 0}, {QStringLiteral("role_changed"), 0}});
        me = f->get(QStringLiteral("/user/me"), signedIn());
        QCOMPARE(me.data().toObject().value(QStringLiteral("role")).toInt(-1), 0);

        QCOMPARE(f->dev("POST", QStringLiteral("/sessions/expire"), {{QStringLiteral("token"), user.token}}).status, 200);
        me = f->get(QStringLiteral("/user/me"), signedIn());
        QCOMPARE(me.status, 401);
    }

    void expireAllSessionsOfAnAccount()
    {
        // The hook also takes an accid in place of a token. The effect is seen on the session that
        // init opened.
        f->dev("POST", QStringLiteral("/sessions/expire"), {{QStringLiteral("accid"), user.accid}});
        QCOMPARE(f->get(QStringLiteral("/user/me"), signedIn()).status, 401);
    }

    void lastSmsCode()
    {
        // No code has been sent yet, so none is reported. This shows that the 200 further down
        // comes from the send.
        QCOMPARE(f->dev("GET", QStringLiteral("/sms/last?phone=13800001111")).status, 404);
        // With check set the phone must belong to an account, which holds for this number because
        // init created its user with it.
        QCOMPARE(f->post(QStringLiteral("/auth/sms/send"),
                         {{QStringLiteral("phone"), QStringLiteral("13800001111")}, {QStringLiteral("check"), true}})
                     .code(),
                 0);
        const auto r = f->dev("GET", QStringLiteral("/sms/last?phone=13800001111"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().toObject().value(QStringLiteral("code")).toString(), QStringLiteral("123456"));
    }
};

PEXO_TEST_GUILESS_MAIN(TestDevHooks)
#include "test_dev_hooks.moc"
