// Routing, envelope, sessions and request signatures of the devserver.

#include "test_main.h"
#include "devserver_fixture.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::RequestOptions;

// Runs a real devserver per test and talks to it over HTTP through DevServerFixture, so each check
// covers the whole path from signed request to reply. init() starts a fresh server and adds a few
// small routes whose handlers send back what the server decoded, and the tests compare that with
// what they sent. Helpers such as get() and post() take RequestOptions to bend one part of a
// request, while signedUrl() with raw() lets a test alter a request after it was signed. Tests
// that need another configuration or a second server build their own fixture beside the shared
// one.
class TestDevServerCore : public QObject {
    Q_OBJECT

private:
    // Rebuilt by init() for each test and data row. Qt Test calls the _data functions before
    // init(), so those must not touch it.
    std::unique_ptr<DevServerFixture> f;

    void registerEcho()
    {
        // Returns the path argument and the query value as the handler got them, so decoding
        // mistakes show up in the reply.
        f->server().registerApi(QHttpServerRequest::Method::Get, QStringLiteral("/echo/{id}"), Auth::None,
                                [](const ApiRequest &req) {
                                    QJsonObject o;
                                    o.insert(QStringLiteral("id"), req.pathArgs.value(0));
                                    o.insert(QStringLiteral("path"), req.path);
                                    o.insert(QStringLiteral("q"), req.queryValue(QStringLiteral("q")));
                                    return ApiReply::ok(o);
                                });
        // /echo/{id} matches this path too and is registered earlier, so picking the first match
        // in order of registration would return an object here instead of the string.
        f->server().registerApi(QHttpServerRequest::Method::Get, QStringLiteral("/echo/fixed"), Auth::None,
                                [](const ApiRequest &) { return ApiReply::ok(QStringLiteral("literal")); });
        // The handler reads req.session without a check: it relies on Auth::Required turning away
        // requests with no session before it is called.
        f->server().registerApi(QHttpServerRequest::Method::Post, QStringLiteral("/private"), Auth::Required,
                                [](const ApiRequest &req) {
                                    QJsonObject o;
                                    o.insert(QStringLiteral("accid"), req.session->accid);
                                    o.insert(QStringLiteral("body"), req.body);
                                    return ApiReply::ok(o);
                                });
        // The return type is spelled out because a body that only throws would be deduced as
        // returning void.
        f->server().registerApi(QHttpServerRequest::Method::Get, QStringLiteral("/fails"), Auth::None,
                                [](const ApiRequest &) -> ApiReply { throw std::runtime_error("boom"); });
    }

private slots:
    // A failed check in init() makes Qt Test skip the test body, so tests can take a running
    // server for granted. A new server each time also keeps users and used nonces from leaking
    // between tests.
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        QVERIFY(f->server().port() != 0);
        registerEcho();
    }
    void cleanup() { f.reset(); }

    void envelopeOnSuccess()
    {
        const auto r = f->get(QStringLiteral("/echo/abc"));
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
        const QJsonObject o = r.json();
        // The default of -1 matters: with toInt()'s usual 0, a missing or non-numeric code would
        // pass for success.
        QCOMPARE(o.value(QStringLiteral("code")).toInt(-1), 0);
        QVERIFY(o.contains(QStringLiteral("message")));
        QCOMPARE(r.data().toObject().value(QStringLiteral("id")).toString(), QStringLiteral("abc"));
    }

    void pathSegments_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("plain") << "o123" << "o123";
        QTest::newRow("pipe") << "a%7C2%7Ct9" << "a|2|t9";
        // The path has to be split into segments before it is decoded. Decoded first, a%2Fb would
        // become two segments and no longer fit /echo/{id}.
        QTest::newRow("slash stays in its segment") << "a%2Fb" << "a/b";
        // Three escaped bytes make one character, so the bytes must be joined before they are read
        // as UTF-8.
        QTest::newRow("utf8") << "%E4%B8%AD" << QString::fromUtf8("中");
        QTest::newRow("plus is not a space") << "a+b" << "a+b";
    }
    void pathSegments()
    {
        QFETCH(QString, encoded);
        QFETCH(QString, decoded);
        const auto r = f->get(QStringLiteral("/echo/") + encoded);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().toObject().value(QStringLiteral("id")).toString(), decoded);
    }

    void literalRouteWinsOverParameter()
    {
        // If the parameter route answered, data would be an object and toString() would give an
        // empty string.
        QCOMPARE(f->get(QStringLiteral("/echo/fixed")).data().toString(), QStringLiteral("literal"));
    }

    void queryIsDecodedWithoutPlusAsSpace()
    {
        RequestOptions o;
        // Each special character here would damage a careless encoding: a bare & would end q after
        // "a+b c", and a + read as a space would change its start.
        o.query = {{QStringLiteral("q"), QStringLiteral("a+b c&d=e")}};
        const auto r = f->get(QStringLiteral("/echo/x"), o);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().toObject().value(QStringLiteral("q")).toString(), QStringLiteral("a+b c&d=e"));
    }

    // Signs the request with the plus escaped, then sends it bare. The signature still has to
    // hold, so both spellings must count as the same value.
    void rawPlusOnTheWireIsAPlusSign()
    {
        RequestOptions o;
        o.query = {{QStringLiteral("q"), QStringLiteral("a+b")}};
        const QUrl url = f->signedUrl(QStringLiteral("/echo/x"), o);
        QString query = url.query(QUrl::FullyEncoded);
        // Makes sure the replacement below has something to replace. QString::replace() does
        // nothing when there is no match, and the test would then pass without ever sending a bare
        // plus.
        QVERIFY(query.contains(QStringLiteral("q=a%2Bb")));
        query.replace(QStringLiteral("q=a%2Bb"), QStringLiteral("q=a+b"));
        const auto r = f->raw("GET", url.path(QUrl::FullyEncoded) + QLatin1Char('?') + query);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().toObject().value(QStringLiteral("q")).toString(), QStringLiteral("a+b"));
    }

    void unknownPathAndMethod()
    {
        auto r = f->get(QStringLiteral("/nowhere"));
        QCOMPARE(r.status, 404);
        QCOMPARE(r.code(), 404);
        QVERIFY(!r.message().isEmpty());
        // The path exists for GET only, so the answer is 405 rather than the 404 of an unknown
        // path.
        r = f->post(QStringLiteral("/echo/abc"), {});
        QCOMPARE(r.status, 405);
    }

    void handlerExceptionIsAnEnvelope()
    {
        const auto r = f->get(QStringLiteral("/fails"));
        QCOMPARE(r.status, 500);
        // The client gets this fixed text, not the "boom" of the exception.
        QCOMPARE(r.message(), QStringLiteral("服务器内部错误"));
    }

    void bearerSessions_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::newRow("missing") << QString() << 401;
        QTest::newRow("unknown") << QStringLiteral("deadbeef") << 401;
        // VALID is a placeholder, since no user exists yet when the rows are built.
        // bearerSessions() swaps in the real token.
        QTest::newRow("valid") << QStringLiteral("VALID") << 200;
    }
    void bearerSessions()
    {
        QFETCH(QString, token);
        QFETCH(int, status);
        // Created for the refused rows as well, so an unknown token is turned down even while a
        // good session exists.
        const auto user = f->createUser(QStringLiteral("13800000001"), QStringLiteral("Alice"), 2, QStringLiteral("pw123456"));
        QVERIFY(!user.token.isEmpty());
        RequestOptions o;
        o.token = token == QLatin1String("VALID") ? user.token : token;
        QJsonObject body;
        body.insert(QStringLiteral("k"), 1);
        const auto r = f->post(QStringLiteral("/private"), body, o);
        QCOMPARE(r.status, status);
        if (status == 401) {
            QCOMPARE(r.code(), 401);
            QVERIFY(!r.message().isEmpty());
        } else {
            QCOMPARE(r.data().toObject().value(QStringLiteral("accid")).toString(), user.accid);
            // A missing k would read as 0, so the 1 shows that the parsed body reached the
            // handler.
            QCOMPARE(r.data().toObject().value(QStringLiteral("body")).toObject().value(QStringLiteral("k")).toInt(), 1);
        }
    }

    void malformedJsonBodyRefused()
    {
        const auto user = f->createUser(QStringLiteral("13800000002"));
        RequestOptions o;
        o.token = user.token;
        // Goes through api() because post() takes a JSON object and could not carry broken text.
        // The token is valid, which leaves the body as the cause of the refusal.
        const auto r = f->api("POST", QStringLiteral("/private"), "{not json", o);
        QCOMPARE(r.status, 400);
        QVERIFY(r.code() != 0);
    }

    void signature_data()
    {
        QTest::addColumn<QString>("variant");
        // Every row ends in status 403 and code 1001, so the message is what tells a bad signature
        // from a bad time.
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong salt") << "salt" << "签名校验失败";
        QTest::newRow("stale ts") << "stale" << "请求已过期";
        QTest::newRow("future ts") << "future" << "请求已过期";
        QTest::newRow("unsigned") << "unsigned" << "签名校验失败";
        QTest::newRow("tampered query") << "tamper" << "签名校验失败";
    }
    void signature()
    {
        QFETCH(QString, variant);
        QFETCH(QString, message);
        RequestOptions o;
        o.query = {{QStringLiteral("q"), QStringLiteral("1")}};
        QUrl url;
        // Each variant spoils one thing. An age of 301 seconds is refused while
        // signatureWithinWindowAccepted() gets through with 290, so the limit lies between them. A
        // future ts comes closer as the test runs, and 400 leaves ample room for that.
        if (variant == QLatin1String("salt"))
            o.salt = QStringLiteral("someOtherSalt000000000000000000");
        else if (variant == QLatin1String("stale"))
            o.ts = QDateTime::currentSecsSinceEpoch() - 301;
        else if (variant == QLatin1String("future"))
            o.ts = QDateTime::currentSecsSinceEpoch() + 400;
        else if (variant == QLatin1String("unsigned"))
            o.sign = false;
        url = f->signedUrl(QStringLiteral("/echo/x"), o);
        // Changes the query after signing: the signature was made for q=1 and the server receives
        // q=2.
        if (variant == QLatin1String("tamper")) {
            QByteArray q = url.query(QUrl::FullyEncoded).toUtf8();
            q.replace("q=1", "q=2");
            url.setQuery(QString::fromUtf8(q));
        }
        const QString pathAndQuery = url.path(QUrl::FullyEncoded) + QLatin1Char('?') + url.query(QUrl::FullyEncoded);
        const auto r = f->raw("GET", pathAndQuery);
        QVERIFY(r.status == 403);
        QCOMPARE(r.code(), 1001);
        QCOMPARE(r.message(), message);
    }

    void signatureWithinWindowAccepted()
    {
        RequestOptions o;
        // The request grows older on its way to the server, so the age stays some seconds short of
        // the refused 301.
        o.ts = QDateTime::currentSecsSinceEpoch() - 290;
        QCOMPARE(f->get(QStringLiteral("/echo/x"), o).status, 200);
    }

    void serverTimeSourceDecidesTheWindow()
    {
        // With the clock pinned at 1000000, a ts of 1000010 is ten seconds off. By the system
        // clock it would be decades old, so a 200 proves the server asks this source.
        f->server().setTimeSource([] { return qint64(1000000); });
        RequestOptions o;
        o.ts = 1000000 + 10;
        QCOMPARE(f->get(QStringLiteral("/echo/x"), o).status, 200);
        o.ts = 0;
        QCOMPARE(f->get(QStringLiteral("/echo/x"), o).code(), 1001);
    }

    void replayedNonceRefused()
    {
        RequestOptions o;
        o.nonce = QStringLiteral("3f1c7a52-8d1e-4a55-9d3c-1b2a3c4d5e6f");
        // The first use must succeed, or the refusal of the second would say nothing about
        // replays.
        QCOMPARE(f->get(QStringLiteral("/echo/x"), o).status, 200);
        const auto again = f->get(QStringLiteral("/echo/x"), o);
        QCOMPARE(again.status, 403);
        QCOMPARE(again.code(), 1001);
        QCOMPARE(again.message(), QStringLiteral("请求重复"));
    }

    void signedOverNonAsciiAndReservedValues()
    {
        RequestOptions o;
        // The keys are listed out of byte order, which would be Zed, _v, q. Client and server must
        // agree on ordering and on escaping the &, = and final % for the signature to match.
        o.query = {{QStringLiteral("_v"), QStringLiteral("未知")}, {QStringLiteral("q"), QStringLiteral("x=1&y+z%")},
                   {QStringLiteral("Zed"), QStringLiteral("1")}};
        const auto r = f->get(QStringLiteral("/echo/x"), o);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().toObject().value(QStringLiteral("q")).toString(), QStringLiteral("x=1&y+z%"));
    }

    void severalServersInOneProcess()
    {
        DevServerFixture other;
        QVERIFY(other.started());
        QVERIFY(other.server().port() != f->server().port());
        f->createUser(QStringLiteral("13800000009"));
        QString error;
        NewUser u;
        u.phone = QStringLiteral("13800000009");
        // The same phone is free on the other server and taken on the first, so the two share no
        // user data.
        QVERIFY(other.server().createUser(u, &error).has_value());
        QVERIFY(!f->server().createUser(u, &error).has_value());
        QVERIFY(!error.isEmpty());
    }

    void fileDatabaseSurvivesARestart()
    {
        // Declared before the servers, so it is destroyed after them and the folder is removed
        // once the database is no longer in use.
        QTemporaryDir dir;
        auto config = DevServerFixture::defaultConfig();
        config.databasePath = dir.filePath(QStringLiteral("dev.sqlite"));
        config.seed = QStringLiteral("demo");
        QString token;
        int demoAccountsAfterFirstStart = 0;
        {
            // The inner block ends the first server before the second opens the same file. The
            // query inside it is declared later and so goes before its server does.
            DevServerFixture first(config);
            QVERIFY(first.started());
            QSqlQuery q(first.server().db());
            QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM users WHERE accid LIKE 'demo_%'")) && q.next());
            demoAccountsAfterFirstStart = q.value(0).toInt();
            // Without a lower bound, a seed that created nothing would give 0 both times and the
            // final comparison would still pass.
            QVERIFY(demoAccountsAfterFirstStart >= 5);
            token = first.createUser(QStringLiteral("13800000010"), QStringLiteral("Keep")).token;
            QVERIFY(!token.isEmpty());
        }
        DevServerFixture second(config);
        QVERIFY(second.started());
        RequestOptions o;
        // The token was issued by the first server, so the second can accept it only if sessions
        // outlast the server that made them.
        o.token = token;
        const auto me = second.get(QStringLiteral("/user/me"), o);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.data().toObject().value(QStringLiteral("nickname")).toString(), QStringLiteral("Keep"));
        // The demo accounts are created once: the restart adds none.
        QSqlQuery q(second.server().db());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM users WHERE accid LIKE 'demo_%'")) && q.next());
        QCOMPARE(q.value(0).toInt(), demoAccountsAfterFirstStart);
    }

    void devApiOff()
    {
        auto config = DevServerFixture::defaultConfig();
        config.devApi = false;
        DevServerFixture off(config);
        QVERIFY(off.started());
        // With the dev API off its routes answer 404, just like paths that do not exist.
        QCOMPARE(off.dev("GET", QStringLiteral("/sms/last?phone=13800000000")).status, 404);
        QCOMPARE(off.dev("POST", QStringLiteral("/users/create"), {{QStringLiteral("phone"), QStringLiteral("13811112222")}}).status, 404);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
// Without it the meta-object code would be missing at link time.
PEXO_TEST_GUILESS_MAIN(TestDevServerCore)
#include "test_dev_server_core.moc"
