// Orders carried from creation to completion at once on loopback: each order has a merchant,
// a player and customer service, each with an IM connection of its own; every action goes
// through signed HTTP to the devserver, and counts as done when all three members hold its
// "order" card. The devserver runs on a thread of its own, as a real server is another
// process; the clients share the main thread. Prints actions per second, the 50th/99th
// percentile of an action's time until the last member has the card, and any order that ends wrong.
//
//   bench_order_flow [orders=200]

#include "devserver_fixture.h"
#include "im/im_service.h"
#include "im_client.h"
#include "order_store.h"
#include "order_workflow.h"
#include "wallet_ledger.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace devserver;
using test_support::DevServerFixture;

namespace {

constexpr int kCapMs = 120000;
const char *const kActions[] = {"created", "acceptance_requested", "acceptance_accepted", "completed", "reviewed",
                                "reviewed"};
constexpr int kSteps = 6;

template <class T>
std::optional<T> run(QCoro::Task<T> task, int capMs = 10000)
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
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return out;
}

QElapsedTimer g_clock;

// Runs fn on the server's thread and waits for it: the server's database connection and
// its objects belong to that thread.
QObject *g_serverAnchor = nullptr;
template <class Fn>
void onServer(Fn fn)
{
    QMetaObject::invokeMethod(g_serverAnchor, std::move(fn), Qt::BlockingQueuedConnection);
}

struct Order;

struct Member {
    QTemporaryDir dir;
    im::Client client;
    CreatedUser user;
    QStringList actions;   // "order" cards of the order's team, in arrival order
    Order *order = nullptr;

    bool login(DevServer &server, const QString &tid);
};

struct Order {
    DevServerFixture *f = nullptr;
    QNetworkAccessManager *network = nullptr;
    QString deadline;
    QString tid;
    QString orderNo;
    Member *merchant = nullptr, *player = nullptr, *service = nullptr;
    int step = 0;             // the action in flight
    qint64 sentNs = 0;
    bool failed = false;
    QString why;
    std::vector<qint64> *latenciesNs = nullptr;
    int *finished = nullptr;

    void send(Member *who, const QByteArray &method, const QString &path, const QJsonObject &body)
    {
        test_support::RequestOptions o;
        o.token = who->user.token;
        QNetworkRequest req(f->signedUrl(path, o));
        req.setRawHeader("Authorization", "Bearer " + who->user.token.toUtf8());
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        sentNs = g_clock.nsecsElapsed();
        QNetworkReply *reply =
            network->sendCustomRequest(req, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            const QJsonObject env = QJsonDocument::fromJson(reply->readAll()).object();
            if (env.value("code").toInt(-1) != 0) {
                fail(QStringLiteral("step %1: %2").arg(step).arg(env.value("message").toString()));
                return;
            }
            if (step == 0)
                orderNo = env.value("data").toObject().value("order_no").toString();
            cardArrived();
        });
    }

    void fail(const QString &text)
    {
        if (failed)
            return;
        failed = true;
        why = text;
        ++*finished;
    }

    void next()
    {
        switch (step) {
        case 0:
            send(merchant, "POST", "/orders/create",
                 {{"tid", tid},
                  {"amount", "100.00"},
                  {"deposit", "20.00"},
                  {"deadline", deadline},
                  {"remark", "bench"},
                  {"idempotency_key", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
            break;
        case 1:
            send(player, "POST", "/orders/" + orderNo + "/request-acceptance", {});
            break;
        case 2:
            send(merchant, "POST", "/orders/" + orderNo + "/handle-acceptance", {{"accept", true}});
            break;
        case 3:
            send(service, "POST", "/orders/" + orderNo + "/complete-payment", {{"fee", "5.00"}, {"player_amount", "90.00"}});
            break;
        case 4:
            send(player, "POST", "/reviews", {{"orderNo", orderNo}, {"rating", 5}});
            break;
        case 5:
            send(merchant, "POST", "/reviews", {{"orderNo", orderNo}, {"rating", 4}});
            break;
        default:
            break;
        }
    }

    // Called at each card and at each answer: the step is done once every member holds its card.
    void cardArrived()
    {
        if (failed || step >= kSteps || orderNo.isEmpty())
            return;
        for (Member *m : {merchant, player, service}) {
            if (m->actions.size() < step + 1)
                return;
        }
        latenciesNs->push_back(g_clock.nsecsElapsed() - sentNs);
        ++step;
        if (step == kSteps) {
            ++*finished;
            return;
        }
        next();
    }
};

bool Member::login(DevServer &server, const QString &tid)
{
    im::InitOptions o;
    o.appKey = QStringLiteral("bench-app-key");
    o.sdkRootDir = dir.path();
    o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.port()));
    if (!run(client.initialize(o)))
        return false;
    const QString system = server.config().systemAccount;
    QObject::connect(&client.messageService(), &im::MessageService::messagesReceived, &client.messageService(),
                     [this, system, tid](const QList<im::Message> &list) {
                         for (const im::Message &m : list) {
                             if (m.messageType != im::MessageType::Custom || m.senderId != system || m.receiverId != tid)
                                 continue;
                             const QJsonObject a = QJsonDocument::fromJson(m.attachment.raw.toUtf8()).object();
                             if (a.value("type") != "order")
                                 continue;
                             actions << a.value("action").toString();
                             if (order)
                                 order->cardArrived();
                         }
                     });
    im::LoginOption login;
    login.authType = im::AuthType::DynamicToken;
    login.forceMode = true;
    ImService *im = &server.im();
    login.tokenProvider = [im](QString id) -> QCoro::Task<QString> {
        QString token;
        onServer([&] { token = im->mintToken(id); });
        co_return token;
    };
    const auto r = run(client.loginService().login(user.accid, {}, login));
    return r && r->isSuccess();
}

qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    QThread serverThread;
    serverThread.start();
    QObject anchor;
    anchor.moveToThread(&serverThread);
    g_serverAnchor = &anchor;
    std::unique_ptr<DevServerFixture> fixture;
    onServer([&] { fixture = std::make_unique<DevServerFixture>(); });
    DevServerFixture &f = *fixture;
    const auto stop = [&] {
        onServer([&] { fixture.reset(); });
        serverThread.quit();
        serverThread.wait();
    };
    if (!f.started()) {
        std::fprintf(stderr, "devserver did not start\n");
        stop();
        return 1;
    }
    QString deadline;
    onServer([&] { deadline = order_workflow::timeText(f.server(), 120); });
    std::vector<std::unique_ptr<Member>> members;
    std::vector<std::unique_ptr<Order>> orders;
    std::vector<std::unique_ptr<QNetworkAccessManager>> networks;
    std::vector<qint64> latencies;
    int finished = 0;
    QElapsedTimer setup;
    setup.start();
    for (int i = 0; i < count; ++i) {
        auto order = std::make_unique<Order>();
        order->f = &f;
        networks.push_back(std::make_unique<QNetworkAccessManager>());
        order->network = networks.back().get();
        order->latenciesNs = &latencies;
        order->finished = &finished;
        order->deadline = deadline;
        CreatedUser m, p, s;
        onServer([&] {
            m = f.createUser(QStringLiteral("150%1").arg(i * 3, 8, 10, QLatin1Char('0')), "m", 2);
            p = f.createUser(QStringLiteral("150%1").arg(i * 3 + 1, 8, 10, QLatin1Char('0')), "p", 1);
            s = f.createUser(QStringLiteral("150%1").arg(i * 3 + 2, 8, 10, QLatin1Char('0')), "s", 3);
            order->tid = f.dev("POST", "/groups/create", {{"owner", m.accid}, {"members", QJsonArray{p.accid, s.accid}}})
                             .data().toObject().value("tid").toString();
            wallet_ledger::setBalance(f.server().db(), m.accid, 1000000);
        });
        if (order->tid.isEmpty()) {
            std::fprintf(stderr, "group %d not created\n", i);
            stop();
            return 1;
        }
        Member **seats[] = {&order->merchant, &order->player, &order->service};
        const CreatedUser users[] = {m, p, s};
        for (int k = 0; k < 3; ++k) {
            auto member = std::make_unique<Member>();
            member->user = users[k];
            member->order = order.get();
            if (!member->login(f.server(), order->tid)) {
                std::fprintf(stderr, "member %s did not sign in\n", qPrintable(users[k].accid));
                stop();
                return 1;
            }
            *seats[k] = member.get();
            members.push_back(std::move(member));
        }
        orders.push_back(std::move(order));
    }
    std::printf("setup: %d orders, %zu IM clients in %lld ms\n", count, members.size(), setup.elapsed());

    // The server answers a sign-in on its own thread before the client's first sync is done:
    // let the last ones finish, or their first card lands inside that sync.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    g_clock.start();
    for (auto &o : orders)
        o->next();
    while (finished < count && g_clock.elapsed() < kCapMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double seconds = double(g_clock.nsecsElapsed()) / 1e9;
    // Late duplicates would show here.
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    int wrong = 0;
    for (const auto &o : orders) {
        QString problem = o->failed ? o->why : (o->step < kSteps ? QStringLiteral("stuck at step %1").arg(o->step) : QString());
        std::optional<OrderRecord> stored;
        onServer([&] { stored = order_store::byNo(f.server().db(), o->orderNo); });
        if (problem.isEmpty() && (!stored || stored->status != order_store::kCompleted))
            problem = QStringLiteral("ends in status %1").arg(stored ? stored->status : -1);
        for (Member *m : {o->merchant, o->player, o->service}) {
            QStringList expected;
            for (const char *a : kActions)
                expected << QString::fromLatin1(a);
            if (problem.isEmpty() && m->actions != expected)
                problem = QStringLiteral("%1 holds the cards %2").arg(m->user.accid, m->actions.join(','));
        }
        if (!problem.isEmpty()) {
            ++wrong;
            if (wrong <= 5)
                std::printf("order %s (%s): %s\n", qPrintable(o->orderNo), qPrintable(o->tid), qPrintable(problem));
        }
    }
    std::printf("actions: %zu in %.2f s = %.0f actions/s\n", latencies.size(), seconds, double(latencies.size()) / seconds);
    std::printf("action until every member has the card: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                double(percentile(latencies, 0.50)) / 1e6, double(percentile(latencies, 0.99)) / 1e6,
                double(percentile(latencies, 1.0)) / 1e6);
    std::printf("orders correct: %d of %d\n", count - wrong, count);
    members.clear();
    networks.clear();
    stop();
    return wrong == 0 ? 0 : 2;
}
