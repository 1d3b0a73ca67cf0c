// The IM service inside the in-process devserver: backend accounts, IM tokens from
// GET /auth/imtoken, the WebSocket on the shared port and the /_dev/im/ hooks.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im/im_service.h"
#include "im_client.h"
#include "im_test_fixture.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QTest>

using namespace imtest;

namespace {

// One test user together with their client. peer() creates it on the heap and its signal handlers
// hold the raw address, so it may change owner but not place. client is only borrowed from the
// fixture's clients list and dangles once cleanup() has run.
struct Peer {
    devserver::CreatedUser user;
    im::Client *client = nullptr;
    QList<im::Message> received;
    QStringList log;
};

} // namespace

class ImDevServerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test_support::DevServerFixture> fx;
    std::vector<std::unique_ptr<im::Client>> clients;
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    // Shared by the clients that peer() makes. It stands still unless a test moves it, so even a
    // reconnect with a delay of 0 starts only at the next advance().
    std::shared_ptr<FakeScheduler> clock = std::make_shared<FakeScheduler>();


    // Asks the backend for an IM token the way the client does: a signed GET with the session.
    im::TokenProvider tokenFrom(const QString &session)
    {
        // The account id is ignored, since the session already tells who asks. The session goes
        // both to the signing helper and into the Authorization header. If the answer has no data
        // object, the chain of JSON reads ends in an empty token, not in an error.
        return [this, session](QString) -> QCoro::Task<QString> {
            test_support::RequestOptions o;
            o.token = session;
            QNetworkRequest req(fx->signedUrl(QStringLiteral("/auth/imtoken"), o));
            req.setRawHeader("Authorization", "Bearer " + session.toUtf8());
            QNetworkReply *reply = co_await fx->network().get(req);
            const auto body = QJsonDocument::fromJson(reply->readAll()).object();
            reply->deleteLater();
            co_return body.value("data").toObject().value("token").toString();
        };
    }

    std::unique_ptr<Peer> peer(const QString &phone, const QString &nickname)
    {
        auto p = std::make_unique<Peer>();
        p->user = fx->createUser(phone, nickname);
        auto dir = std::make_unique<QTemporaryDir>();
        auto c = std::make_unique<im::Client>();
        c->setScheduler(clock);
        c->setReconnectDelay([](int) { return 0; });
        im::InitOptions o;
        o.appKey = QStringLiteral("k");
        o.sdkRootDir = dir->path();
        // baseUrl() is copied first because QString::replace() edits in place. Only the scheme
        // changes, so the WebSocket goes to the same host and port as the HTTP calls.
        o.linkOption.serverUrl = QUrl(QString(fx->baseUrl()).replace("http://", "ws://") + "/im");
        runTask(c->initialize(o));
        p->client = c.get();
        auto *raw = p.get();
        connect(&c->messageService(), &im::MessageService::messagesReceived, this,
                [raw](const QList<im::Message> &l) { raw->received += l; });
        connect(&c->conversationService(), &im::ConversationService::syncFailed, this,
                [raw](const im::Error &) { raw->log << "conv:failed"; });
        connect(&c->conversationService(), &im::ConversationService::syncFinished, this,
                [raw] { raw->log << "conv:finished"; });
        connect(&c->loginService(), &im::LoginService::kickedOffline, this,
                [raw](const im::KickedOfflineDetail &) { raw->log << "kicked"; });
        clients.push_back(std::move(c));
        dirs.push_back(std::move(dir));
        return p;
    }

    bool login(Peer &p)
    {
        im::LoginOption o;
        o.authType = im::AuthType::DynamicToken;
        o.forceMode = true;
        o.tokenProvider = tokenFrom(p.user.token);
        auto r = runTask(p.client->loginService().login(p.user.accid, {}, o));
        spin(40);
        if (r && !r->isSuccess())
            qWarning() << "login failed" << r->code << r->errorDetails;
        // An empty r means runTask came back without a result. It counts as a failed login but has
        // no code to print, hence the separate check before the warning.
        return r && r->isSuccess();
    }

private slots:
    // Qt Test runs it before each test function, so each one gets a new server and can register
    // the same phone numbers again. A failed check here keeps the test function from running.
    void init()
    {
        fx = std::make_unique<test_support::DevServerFixture>();
        QVERIFY(fx->started());
    }
    void cleanup()
    {
        // Clients go first, while their data folders and the server they are linked to still
        // exist; the server goes last.
        clients.clear();
        dirs.clear();
        fx.reset();
    }

    void tokenEndpointAndLogin()
    {
        auto a = peer("13800000001", "甲");
        auto r = fx->get("/auth/imtoken", {a->user.token});
        QCOMPARE(r.code(), 0);
        QVERIFY(!r.data().toObject().value("token").toString().isEmpty());
        QVERIFY(fx->get("/auth/imtoken").code() != 0); // a session is required
        // The provider is a temporary and its coroutine suspends on the network reply. It lives to
        // the end of the full expression, so calling it inside runTask's argument keeps its
        // captures alive until the task is done.
        auto viaProvider = runTask(tokenFrom(a->user.token)(a->user.accid));
        QVERIFY(viaProvider && !viaProvider->isEmpty());
        QVERIFY(login(*a));
        QTRY_VERIFY_WITH_TIMEOUT(a->log.contains("conv:finished"), 1000);
        auto users = runTask(a->client->userService().getUserList({a->user.accid}));
        QVERIFY(users && users->isSuccess());
        QCOMPARE(users->data->value(0).name.value_or(QString()), QStringLiteral("甲"));
        // The profile's extension carries the backend's user id, which ties the IM account to the
        // user that createUser made.
        const auto ext = QJsonDocument::fromJson(users->data->value(0).serverExtension.value_or("").toUtf8()).object();
        QCOMPARE(ext.value("id").toInteger(), a->user.id);
    }

    void sharedPortUpgrade()
    {
        // No login is sent on this link: the service counts a connection from the upgrade on.
        QWebSocket probe;
        probe.open(QUrl(QString(fx->baseUrl()).replace("http://", "ws://") + "/im"));
        QTRY_COMPARE_WITH_TIMEOUT(probe.state(), QAbstractSocket::ConnectedState, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(fx->server().im().connectionCount(), 1, 1000);
    }

    void devHooks()
    {
        auto a = peer("13800000001", "甲");
        auto b = peer("13800000002", "乙");
        QVERIFY(login(*a));
        QVERIFY(login(*b));
        auto sent = fx->dev("POST", "/im/send", {{"from", a->user.accid}, {"to", b->user.accid}, {"text", "hook"}});
        QCOMPARE(sent.code(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(b->received.size(), 1, 1000);
        QCOMPARE(b->received[0].text, QStringLiteral("hook"));
        // Cards go out as the system account.
        QCOMPARE(fx->dev("POST", "/im/send", {{"to", b->user.accid}, {"type", "custom"}, {"text", "[订单]"},
                                              {"attachment", R"({"type":"order"})"}})
                     .code(),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(b->received.size(), 2, 1000);
        QCOMPARE(b->received[1].senderId, fx->server().config().systemAccount.isEmpty()
                                              ? fx->server().im().systemAccount()
                                              : fx->server().config().systemAccount);
        auto team = fx->dev("POST", "/im/team/create",
                            {{"owner", a->user.accid}, {"name", "群"}, {"members", QJsonArray{b->user.accid}}});
        QCOMPARE(team.code(), 0);
        const QString tid = team.data().toObject().value("tid").toString();
        QVERIFY(fx->server().im().isTeamMember(tid, b->user.accid));
        QCOMPARE(fx->dev("POST", "/im/team/members", {{"tid", tid}, {"operator", a->user.accid},
                                                       {"remove", QJsonArray{b->user.accid}}})
                     .code(),
                 0);
        QVERIFY(!fx->server().im().isTeamMember(tid, b->user.accid));

        // The mode has to be set before the drop, since it is the sync after the reconnect that
        // must meet it. The drop schedules a reconnect with delay 0, advance(10) fires it, and the
        // failed sync then shows in b's log.
        QCOMPARE(fx->dev("POST", "/im/conversation-sync", {{"mode", "fail"}}).code(), 0);
        QCOMPARE(fx->dev("POST", "/im/drop", {{"accid", b->user.accid}}).code(), 0);
        clock->advance(10);
        QTRY_VERIFY_WITH_TIMEOUT(b->log.contains("conv:failed"), 1000);
        QCOMPARE(fx->dev("POST", "/im/conversation-sync", {{"mode", "sideways"}}).code(), 414);
        QCOMPARE(fx->dev("POST", "/im/kick", {{"accid", a->user.accid}}).code(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(a->log.contains("kicked"), 1000);
    }
};

PEXO_TEST_GUILESS_MAIN(ImDevServerTest)
#include "test_im_devserver.moc"
