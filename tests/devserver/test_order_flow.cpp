// An order carried from creation to completion by a merchant, a player and customer service,
// each signed in to the IM service: every member receives each "order" card from the system
// account, and the team's extension follows the status.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im/im_service.h"
#include "im_client.h"
#include "routes/order_workflow.h"
#include "test_support.h"
#include "stores/wallet_ledger.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::HttpResult;

namespace {

// Takes an order through its HTTP actions while three signed-in IM clients listen, then compares
// what each client collected and what the merchant's wallet holds. run() turns the event loop
// until a coroutine ends, so the tests can call the client's asynchronous methods in a straight
// line. Member::login() connects handlers that fill cards and extensions, and expectCard() reads
// the latest of both after each action. A member's tid has to be set before login(), because the
// handlers drop whatever belongs to another team.
template <class T>
std::optional<T> run(QCoro::Task<T> task, int capMs = 3000)
{
    std::optional<T> out;
    bool done = false;
    auto wrapper = [](QCoro::Task<T> t, std::optional<T> &o, bool &d) -> QCoro::Task<void> {
        o = co_await std::move(t);
        d = true;
    }(std::move(task), out, done);
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < capMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    // Empty when the task did not end within capMs, so a caller can tell a timeout from a result.
    return out;
}

// Text that is no JSON object gives an empty object, so an attachment of another kind simply fails
// the handler's "type" test.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// One member's IM client: the order cards and team extensions it receives.
struct Member {
    // Declared before the client, so it is destroyed after it: the directory is still there while
    // the client shuts down.
    QTemporaryDir dir;
    im::Client client;
    QString accid;
    QString token;
    QList<QJsonObject> cards;       // "order" cards of the team, from the system account
    QList<QJsonObject> extensions;  // the team's server extension at each update
    QString system;
    QString tid;

    // Returns true only once the server itself counts a connection for the account; a successful
    // answer to the client's login is not enough.
    bool login(DevServer &server, const devserver::CreatedUser &user)
    {
        accid = user.accid;
        token = user.token;
        system = server.config().systemAccount;
        im::InitOptions o;
        o.appKey = QStringLiteral("test-app-key");
        o.sdkRootDir = dir.path();
        o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.port()));
        if (!run(client.initialize(o)))
            return false;
        // The handler keeps this, so a Member must stay at one address while its client lives; the
        // tests hold members by unique_ptr. The service is also the context object, which ends the
        // connection with it.
        QObject::connect(&client.messageService(), &im::MessageService::messagesReceived, &client.messageService(),
                         [this](const QList<im::Message> &list) {
                             for (const im::Message &m : list) {
                                 const QJsonObject a = parse(m.attachment.raw);
                                 // Sender and receiver are both checked, so an order card posted
                                 // by another account or to another team does not raise the count.
                                 if (m.messageType == im::MessageType::Custom && a.value("type") == "order"
                                     && m.senderId == system && m.receiverId == tid)
                                     cards << a;
                             }
                         });
        QObject::connect(&client.teamService(), &im::TeamService::teamInfoUpdated, &client.teamService(),
                         [this](const im::Team &t) {
                             if (t.teamId == tid)
                                 extensions << parse(t.serverExtension);
                         });
        im::LoginOption login;
        login.authType = im::AuthType::DynamicToken;
        login.forceMode = true;
        ImService *service = &server.im();
        // The provider keeps a plain pointer to the server's IM service, so the client must be
        // gone before the server is; cleanup() resets them in that order.
        login.tokenProvider = [service](QString id) -> QCoro::Task<QString> { co_return service->mintToken(id); };
        const auto r = run(client.loginService().login(accid, {}, login));
        if (!r || !r->isSuccess())
            return false;
        QElapsedTimer timer;
        timer.start();
        // Waits up to a second for the server to register the link, so that the first order action
        // does not run before this member can be reached.
        while (server.im().onlineConnectionCount(accid) == 0 && timer.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        test_support::settle(10);
        return server.im().onlineConnectionCount(accid) > 0;
    }
};

} // namespace

class TestOrderFlow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServerFixture> f;
    std::unique_ptr<Member> merchant, player, service;
    QString tid;

    HttpResult as(Member &m, const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        test_support::RequestOptions o;
        o.token = m.token;
        return f->api(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), o);
    }

    // Every member has the card of that action and status as its latest, and the extension.
    void expectCard(int count, const QString &action, int status, const QString &orderNo)
    {
        for (Member *m : {merchant.get(), player.get(), service.get()}) {
            // The count covers the whole test, not the last action alone, and must match exactly:
            // a card posted twice fails here or at the next step.
            QTRY_COMPARE_WITH_TIMEOUT(int(m->cards.size()), count, 2000);
            const QJsonObject card = m->cards.last();
            QCOMPARE(card.value("action").toString(), action);
            QCOMPARE(card.value("status").toInt(-1), status);
            QVERIFY(card.value("status").isDouble());
            QCOMPARE(card.value("order_no").toString(), orderNo);
            QVERIFY(!card.value("text").toString().isEmpty());
            // The extension arrives by a signal of its own and may come after the card, hence a
            // second wait. After a review the status is unchanged, so the extension already held
            // satisfies it.
            QTRY_VERIFY_WITH_TIMEOUT(!m->extensions.isEmpty()
                                         && m->extensions.last().value("orderStatus").toInt() == status,
                                     2000);
            QCOMPARE(m->extensions.last().value("orderNo").toString(), orderNo);
            QCOMPARE(m->extensions.last().value("groupType").toInt(), 1);
        }
    }

    QString create()
    {
        // The key is new on each call, so a second create() in one test asks for another order and
        // is not taken for a repeat of the first. A refused request has no order_no, and the
        // result is then empty.
        const HttpResult r = as(*merchant, "POST", "/orders/create",
                                {{"tid", tid},
                                 {"amount", "100.00"},
                                 {"deposit", "20.00"},
                                 {"deadline", order_workflow::timeText(f->server(), 120)},
                                 {"remark", "上分"},
                                 {"idempotency_key", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        if (r.code() != 0)
            qWarning().noquote() << r.body;
        return r.data().toObject().value("order_no").toString();
    }

private slots:
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        const auto m = f->createUser("13700000001", "商家", 2);
        const auto p = f->createUser("13700000002", "打手", 1);
        const auto s = f->createUser("13700000003", "客服", 3);
        tid = f->dev("POST", "/groups/create", {{"owner", m.accid}, {"members", QJsonArray{p.accid, s.accid}}})
                  .data().toObject().value("tid").toString();
        QVERIFY(!tid.isEmpty());
        // In cents: 1000.00, from which both tests work out their final balance.
        wallet_ledger::setBalance(f->server().db(), m.accid, 100000);
        merchant = std::make_unique<Member>();
        player = std::make_unique<Member>();
        service = std::make_unique<Member>();
        for (auto [member, user] : {std::pair{merchant.get(), m}, std::pair{player.get(), p}, std::pair{service.get(), s}}) {
            member->tid = tid;
            QVERIFY(member->login(f->server(), user));
        }
    }
    void cleanup()
    {
        // The clients go first, since their token providers point into the server that f owns.
        merchant.reset();
        player.reset();
        service.reset();
        f.reset();
    }

    void bySettlement()
    {
        const QString no = create();
        QVERIFY(!no.isEmpty());
        expectCard(1, "created", 1, no);
        QCOMPARE(as(*player, "POST", "/orders/" + no + "/request-acceptance").code(), 0);
        expectCard(2, "acceptance_requested", 3, no);
        QCOMPARE(as(*merchant, "POST", "/orders/" + no + "/handle-acceptance", {{"accept", true}}).code(), 0);
        expectCard(3, "acceptance_accepted", 5, no);
        // The pot is the amount plus the deposit, 100.00 + 20.00. Less 90.00 for the player and
        // the fee of 5.00, it leaves the merchant the 25.00 expected below.
        const HttpResult paid = as(*service, "POST", "/orders/" + no + "/complete-payment",
                                   {{"fee", "5.00"}, {"player_amount", "90.00"}});
        QCOMPARE(paid.code(), 0);
        QCOMPARE(paid.data().toObject().value("merchant_settlement").toString(), QStringLiteral("25.00"));
        expectCard(4, "completed", 6, no);
        QCOMPARE(as(*player, "POST", "/reviews", {{"orderNo", no}, {"rating", 5}}).code(), 0);
        expectCard(5, "reviewed", 6, no);
        QCOMPARE(as(*merchant, "POST", "/reviews", {{"orderNo", no}, {"rating", 4}}).code(), 0);
        expectCard(6, "reviewed", 6, no);
        // 1000.00 − 100.00 at creation + 25.00 back at settlement.
        QCOMPARE(wallet_ledger::balanceCents(f->server().db(), merchant->accid), qint64(92500));
        // Nothing was posted twice, and the team was updated once for each status it went
        // through: the reviews left its extension as it was.
        test_support::settle(10);
        QCOMPARE(int(player->cards.size()), 6);
        for (Member *m : {merchant.get(), player.get(), service.get()}) {
            QList<int> statuses;
            for (const QJsonObject &e : std::as_const(m->extensions))
                statuses << e.value("orderStatus").toInt();
            // Six cards but four extension updates: both reviews come at status 6 and add none.
            QCOMPARE(statuses, QList<int>({1, 3, 5, 6}));
        }
    }

    void byArbitration()
    {
        const QString no = create();
        expectCard(1, "created", 1, no);
        // The player turns this change down below, so 80.00 must not count in the verdict.
        QCOMPARE(as(*merchant, "PUT", "/orders/" + no, {{"amount", "80.00"}}).code(), 0);
        expectCard(2, "modified", 2, no);
        QCOMPARE(as(*player, "POST", "/orders/" + no + "/confirm", {{"accept", false}}).code(), 0);
        expectCard(3, "modification_rejected", 4, no);
        const HttpResult verdict = as(*service, "POST", "/orders/" + no + "/arbitrate",
                                      {{"fee", "0"}, {"merchant_settlement", "60.00"}});
        QCOMPARE(verdict.code(), 0);
        // Worked out from the old amount: 100.00 + 20.00 − 60.00 − 0 = 60.00. Had the refused
        // 80.00 been kept, the player would get 40.00.
        QCOMPARE(verdict.data().toObject().value("player_amount").toString(), QStringLiteral("60.00"));
        expectCard(4, "arbitrated", 6, no);
        // 1000.00 − 100.00 at creation + 60.00 from the verdict = 960.00.
        QCOMPARE(wallet_ledger::balanceCents(f->server().db(), merchant->accid), qint64(96000));
        // A new order can follow in the same group once this one is completed.
        QVERIFY(!create().isEmpty());
    }
};

PEXO_TEST_GUILESS_MAIN(TestOrderFlow)
#include "test_order_flow.moc"
