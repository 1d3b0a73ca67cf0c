// Delete of a team message for everybody: only staff who own or manage the team, only a
// message of that team by the named sender; the key travels percent-encoded or raw.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im/im_service.h"
#include "raw_http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using test_support::DevServerFixture;
using test_support::HttpResult;
using Http = test_support::RequestOptions;

// Deletes team messages over HTTP and checks the code that comes back for different callers, keys
// and ids. Before each test row init() starts a new server with three users and one team, which
// the tests reach through f, the three users and tid. rights() has the player send a real message,
// builds the key from one user and asks for the deletion as another. badRequests() sends no
// message first, since its requests are refused for the key, a missing id or an unknown id.
class TestMessageRoutes : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServerFixture> f;
    devserver::CreatedUser merchant, player, service;
    QString tid;

    static Http as(const devserver::CreatedUser &u)
    {
        Http o;
        o.token = u.token;
        return o;
    }

private slots:
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        merchant = f->createUser("13900000001", "商家", 2);
        player = f->createUser("13900000002", "打手", 1);
        service = f->createUser("13900000003", "客服", 3);
        // The merchant owns the team and the service user is both member and admin, so the 403 for
        // the merchant in rights() comes from not being staff, not from having no tie to the team.
        const HttpResult r = f->dev("POST", QStringLiteral("/groups/create"),
                                    {{"owner", merchant.accid},
                                     {"members", QJsonArray{player.accid, service.accid}},
                                     {"admins", QJsonArray{service.accid}}});
        QCOMPARE(r.code(), 0);
        tid = r.data().toObject().value("tid").toString();
        QVERIFY(!tid.isEmpty());
    }

    void cleanup() { f.reset(); }

    void rights_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("keySender");
        QTest::addColumn<bool>("encoded");
        QTest::addColumn<int>("code");
        QTest::newRow("service manager, encoded key") << "service" << "player" << true << 0;
        QTest::newRow("service manager, raw key") << "service" << "player" << false << 0;
        QTest::newRow("merchant owner is not staff") << "merchant" << "player" << true << 403;
        QTest::newRow("player") << "player" << "player" << true << 403;
        // The message itself comes from the player in every row, so a key built on the merchant is
        // well formed but finds no such message: 404, not 1000.
        QTest::newRow("wrong sender in the key") << "service" << "merchant" << true << 404;
    }

    void rights()
    {
        QFETCH(QString, who);
        QFETCH(QString, keySender);
        QFETCH(bool, encoded);
        QFETCH(int, code);
        const auto out = f->server().im().sendAsUser(player.accid, 2, tid, 0, "hi");
        QCOMPARE(out.code, 0);
        const QString serverId = out.message.value("messageServerId").toString();
        QVERIFY(!serverId.isEmpty());
        // A name other than service or merchant falls through to the player, so a misspelt name in
        // a row would run as the player.
        const auto user = [&](const QString &n) { return n == "service" ? service : n == "merchant" ? merchant : player; };
        const QString key = user(keySender).accid + "%7C2%7C" + tid;
        if (encoded) {
            const HttpResult r = f->post("/groups/" + key + "/delete-message", {{"message_server_id", serverId}}, as(user(who)));
            QCOMPARE(r.code(), code);
            return;
        }
        // A URL holding a raw "|" is no valid URL to an HTTP client library: the key goes raw on a bare link.
        QByteArray target = f->signedUrl("/groups/" + key + "/delete-message", as(user(who)))
                                .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        // The link is signed while it still holds %7C; the bars go in afterwards, just before it
        // is sent.
        target.replace("%7C", "|");
        const QByteArray body = QJsonDocument(QJsonObject{{"message_server_id", serverId}}).toJson(QJsonDocument::Compact);
        const auto answer = test_support::rawHttp(
            f->server().port(), "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                                    + user(who).token.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: "
                                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QCOMPARE(answer.status, 200);
        // A missing code reads as -1, so it cannot pass for the expected 0.
        QCOMPARE(QJsonDocument::fromJson(answer.body).object().value("code").toInt(-1), code);
    }

    void badRequests()
    {
        // The key x has no three fields; the next key has them, but its request carries no id; the
        // last request is complete, but the team has no message 999.
        QCOMPARE(f->post("/groups/x/delete-message", {{"message_server_id", "1"}}, as(service)).code(), 1000);
        QCOMPARE(f->post("/groups/a%7C2%7Ct/delete-message", QJsonObject{}, as(service)).code(), 1000);
        QCOMPARE(f->post("/groups/" + player.accid + "%7C2%7C" + tid + "/delete-message", {{"message_server_id", "999"}},
                         as(service))
                     .code(),
                 404);
    }
};

PEXO_TEST_GUILESS_MAIN(TestMessageRoutes)
#include "test_message_routes.moc"
