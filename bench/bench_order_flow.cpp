// Orders carried from creation to completion at once on loopback: each order has a merchant,
// a player and customer service, each with an IM connection of its own; every action goes
// through signed HTTP to the devserver, and counts as done when its answer came and all three members hold its
// "order" card. The devserver runs on a thread of its own, as a real server is another
// process; the clients are spread over a few threads of their own (an order's three members
// and its HTTP link share one), as 600 users run on many machines. Each order keeps one
// HTTP/1.1 link of its own: a network access manager per order would add a thread each. Prints actions per second,
// the 50th/99th percentile of an action's time until the last member has the card, and any
// order that ends wrong.
//
//   bench_order_flow [orders=200] [client_threads=4]

#include "devserver_fixture.h"
#include "epoll_event_dispatcher.h"
#include "im/im_service.h"
#include "im_client.h"
#include "stores/order_store.h"
#include "routes/order_workflow.h"
#include "stores/database.h"
#include "stores/wallet_ledger.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace devserver;
using test_support::DevServerFixture;

namespace {

// Drives a set of orders through six actions and measures each one from its sending to the last
// member's card. Main builds users and groups on the server thread, then lets the client threads
// sign in and start their orders. From there each order runs itself: an answer on its HTTP link or
// a card at a member leads to Order::cardArrived, which records the timing and sends the next
// action. Finished orders meet main in two atomics. Server objects are reached through onServer
// and client objects through ClientThread::call, and the figures are gathered once the burst is
// over.
constexpr int kCapMs = 120000;
// The card each step must produce, in order, indexed by Order::step. The list serves as the
// expected content of every member's card list and as row labels of the report, so it has to match
// the cases of Order::next and kSteps. The two "reviewed" entries are the player's and then the
// merchant's review.
const char *const kActions[] = {"created", "acceptance_requested", "acceptance_accepted", "completed", "reviewed",
                                "reviewed"};
constexpr int kSteps = 6;

// Waits for a coroutine from plain code by pumping the calling thread's event loop, so other
// clients on that thread keep working meanwhile. Returns nullopt when capMs passes before the task
// ends, so callers must test the optional before using the value.
template <class T>
std::optional<T> run(QCoro::Task<T> task, int capMs = 10000)
{
    std::optional<T> out;
    bool done = false;
    // The task comes in as a parameter, not a capture, because parameters live in the coroutine
    // frame while the closure is a temporary that ends with this statement.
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

// Started by main just before the burst and only read by the client threads afterwards, so send,
// answer and card times share one zero point.
QElapsedTimer g_clock;

// Runs fn on the server's thread and waits for it: the server's database connection and
// its objects belong to that thread.
QObject *g_serverAnchor = nullptr;
template <class Fn>
void onServer(Fn fn)
{
    // The call blocks until fn has run, which is why callers can capture their locals by
    // reference. Called on the server's own thread it would wait for itself forever.
    QMetaObject::invokeMethod(g_serverAnchor, std::move(fn), Qt::BlockingQueuedConnection);
}

// Counts failed orders as well as completed ones, so main's wait ends early even when orders go
// wrong.
std::atomic<int> g_finished{0};
// Latest finishing time seen so far, in g_clock nanoseconds.
std::atomic<qint64> g_lastNs{0};

void orderFinished()
{
    const qint64 at = g_clock.nsecsElapsed();
    // An atomic maximum: a failed exchange reloads seen, and the loop ends once a later time is
    // stored. If one thread has stored 950 and another arrives with 900, the 900 is dropped.
    qint64 seen = g_lastNs.load();
    while (seen < at && !g_lastNs.compare_exchange_weak(seen, at)) {
    }
    // Counted after the time is stored, so when main sees the full count, g_lastNs already
    // includes the last order.
    ++g_finished;
}

// A keep-alive HTTP/1.1 link to the server: one request at a time, the answer read by its
// Content-Length.
class HttpLink {
public:
    explicit HttpLink(quint16 port) : m_port(port)
    {
        // The lambda holds this, so the link must stay at one address. The connection goes away
        // with m_socket, which is both sender and context.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { read(); });
    }

    // Only one request may be in flight, since a second call would replace the waiting callback
    // and drop the bytes received so far.
    void send(const QByteArray &method, const QUrl &url, const QByteArray &token, const QByteArray &body,
              std::function<void(const QByteArray &)> done)
    {
        m_done = std::move(done);
        m_in.clear();
        // Connects on first use and again if the server has closed the link since. The request can
        // be written straight away, because the socket buffers it until the connection stands.
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_socket.connectToHost(QHostAddress::LocalHost, m_port);
            // Asks for small requests to go out at once instead of being held back to be merged
            // with later data, which would add to the measured times.
            m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        // With scheme and authority removed, the encoded URL leaves the path and query that the
        // request line needs.
        m_socket.write(method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                       + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                       + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                       + "\r\n\r\n" + body);
    }

private:
    void read()
    {
        // An answer may arrive in several pieces, so bytes gather here until the head and the
        // whole body are present.
        m_in += m_socket.readAll();
        const qsizetype head = m_in.indexOf("\r\n\r\n");
        if (head < 0 || !m_done)
            return;
        // Stays 0 when the answer has no Content-Length. The callback then gets an empty body,
        // which Order::send treats as a failed step.
        qsizetype length = 0;
        for (const QByteArray &line : m_in.left(head).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's \r\n\r\n. With head at 100 and a length of 42, the answer is
        // complete at 146 bytes.
        if (m_in.size() < head + 4 + length)
            return;
        const QByteArray body = m_in.mid(head + 4, length);
        m_in.remove(0, head + 4 + length);
        // The callback is taken out and the member cleared before the call, because done may run
        // through cardArrived and next into send, which stores a new callback here. Clearing it
        // afterwards would wipe that one.
        auto done = std::move(m_done);
        m_done = nullptr;
        done(body);
    }

    quint16 m_port;
    QTcpSocket m_socket;
    QByteArray m_in;
    std::function<void(const QByteArray &)> m_done;
};

struct Order;

// One action: when its answer came and when the last member had its card, from its sending.
struct Timing {
    int step = 0;
    // Both times count from the same sentNs. cardNs is taken when the answer and all three cards
    // are there, so it is never below answerNs, even if the cards came first.
    qint64 answerNs = 0;
    qint64 cardNs = 0;
};

// One signed-in user with an IM client of its own. dir is declared before client and is therefore
// destroyed after it, so the client's root directory outlives the client.
struct Member {
    QTemporaryDir dir;
    im::Client client;
    CreatedUser user;
    QStringList actions;   // "order" cards of the order's team, in arrival order
    // Not owned. It is set before login, because the message handler installed there calls into
    // it.
    Order *order = nullptr;

    bool login(DevServer &server, const QString &tid);
};

// The state machine of one order. It has no lock, because its link, its members and its timings
// belong to one client thread. Callbacks keep raw pointers to it, so it lives behind a unique_ptr
// and does not move.
struct Order {
    DevServerFixture *f = nullptr;
    std::unique_ptr<HttpLink> link;
    QString deadline;
    QString tid;
    QString orderNo;
    Member *merchant = nullptr, *player = nullptr, *service = nullptr;
    // Also the number of finished actions: it rises by one per action and equals kSteps when the
    // order is complete.
    int step = 0;             // the action in flight
    qint64 sentNs = 0;
    bool failed = false;
    QString why;
    qint64 answeredNs = 0;   // 0 until the answer of the action in flight came
    std::vector<Timing> *timings = nullptr;   // of the order's client thread

    // Sends one action as the given member, using that member's token for the signed URL and the
    // Authorization header. The times are reset first, so cards arriving before the answer cannot
    // finish the step.
    void send(Member *who, const QByteArray &method, const QString &path, const QJsonObject &body)
    {
        test_support::RequestOptions o;
        o.token = who->user.token;
        sentNs = g_clock.nsecsElapsed();
        answeredNs = 0;
        link->send(method, f->signedUrl(path, o), who->user.token.toUtf8(),
                   QJsonDocument(body).toJson(QJsonDocument::Compact), [this](const QByteArray &answer) {
                       const QJsonObject env = QJsonDocument::fromJson(answer).object();
                       // An answer that is not a JSON object gives an empty object here, so its
                       // code reads as -1 and the order fails just as it does on an error from the
                       // server.
                       if (env.value("code").toInt(-1) != 0) {
                           fail(QStringLiteral("step %1: %2").arg(step).arg(env.value("message").toString()));
                           return;
                       }
                       answeredNs = g_clock.nsecsElapsed();
                       // The order number is known only from the first answer, and the later steps
                       // need it in their path or body.
                       if (step == 0)
                           orderNo = env.value("data").toObject().value("order_no").toString();
                       // The cards may have overtaken the answer. No further card would come to
                       // move the order on, so the answer has to make the check too.
                       cardArrived();
                   });
    }

    void fail(const QString &text)
    {
        // Keeps the first reason and counts the order once. A second count would let main stop
        // waiting while another order is still running.
        if (failed)
            return;
        failed = true;
        why = text;
        orderFinished();
    }

    void next()
    {
        // Sends the action for the current step, alternating between the members as the order
        // demands. Changing a case means changing the same position in kActions.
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

    // Called at each card and at each answer: the step is done once its answer came and every
    // member holds its card (the next request on the link waits for the answer).
    void cardArrived()
    {
        // Ignores cards that come after a failure or after the last step, and cards that come
        // before the answer. The latter are already in the members' lists and are counted when the
        // answer calls this.
        if (failed || step >= kSteps || answeredNs == 0)
            return;
        for (Member *m : {merchant, player, service}) {
            // Only the number of cards is tested: at step 2 each member needs three. Whether they
            // are the right ones is checked by main at the end, against kActions.
            if (m->actions.size() < step + 1)
                return;
        }
        timings->push_back({step, answeredNs - sentNs, g_clock.nsecsElapsed() - sentNs});
        // Raised after the timing is stored under the old step and before next(), which picks its
        // request by the new value.
        ++step;
        if (step == kSteps) {
            orderFinished();
            return;
        }
        next();
    }
};

// Initializes the client, installs the card handler and signs in, pumping this thread's event loop
// while it waits. Returns false if initializing or signing in runs out of time, or if the login
// result is not a success.
bool Member::login(DevServer &server, const QString &tid)
{
    im::InitOptions o;
    o.appKey = QStringLiteral("bench-app-key");
    o.sdkRootDir = dir.path();
    o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.port()));
    if (!run(client.initialize(o)))
        return false;
    const QString system = server.config().systemAccount;
    // Connected before the login so that no card can arrive without a listener.
    QObject::connect(&client.messageService(), &im::MessageService::messagesReceived, &client.messageService(),
                     [this, system, tid](const QList<im::Message> &list) {
                         for (const im::Message &m : list) {
                             // Keeps only custom messages from the system account to this order's
                             // team; other messages would upset the count that cardArrived relies
                             // on.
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
        // The token is minted on the server's thread while this client thread blocks until it is
        // ready.
        onServer([&] { token = im->mintToken(id); });
        co_return token;
    };
    const auto r = run(client.loginService().login(user.accid, {}, login));
    return r && r->isSuccess();
}

// CPU time of the calling thread.
qint64 threadCpuNs()
{
    // The clock covers only the thread that calls it, so each reading has to be taken on the
    // thread being measured, through onServer or ClientThread::call.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// One thread of clients: its orders, their members and HTTP links live and are used there.
struct ClientThread {
    QThread thread;
    // Lives on thread, so functions invoked on it run there.
    QObject anchor;
    std::vector<std::unique_ptr<Order>> orders;
    std::vector<std::unique_ptr<Member>> members;
    std::vector<Timing> timings;
    // Written on the client thread and read by main only after signedIn has counted that thread.
    QString setupError;

    // Runs fn on this client thread, by default waiting until it is done. The waiting form must
    // not be used from the thread itself, and a queued fn may only refer to objects that outlive
    // it.
    template <class Fn>
    void call(Fn fn, Qt::ConnectionType type = Qt::BlockingQueuedConnection)
    {
        QMetaObject::invokeMethod(&anchor, std::move(fn), type);
    }
};

struct Seat {
    CreatedUser merchant, player, service;
    QString tid;
};

} // namespace

// Exit code 0 means every order ended right, 1 that the setup failed, and 2 that at least one
// order ended wrong.
int main(int argc, char **argv)
{
    // As pexo-devserver starts; the clients, which share the process here, run with it too.
    configureServerProcess();
    QCoreApplication app(argc, argv);
    // A count that is not a number reads as 0 and becomes 1 order.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    // Never more threads than orders, so each thread has at least one: 2 orders with 4 threads
    // asked for run on 2.
    const int threadCount = std::clamp(argc > 2 ? atoi(argv[2]) : 4, 1, count);
    QThread serverThread;
    serverThread.setObjectName(QStringLiteral("devserver"));
    // The dispatcher pexo-devserver runs on.
    if (QAbstractEventDispatcher *dispatcher = createServerEventDispatcher())
        serverThread.setEventDispatcher(dispatcher);
    // Started after the dispatcher is set, since a running thread cannot be given another one.
    serverThread.start();
    QObject anchor;
    anchor.moveToThread(&serverThread);
    g_serverAnchor = &anchor;
    std::unique_ptr<DevServerFixture> fixture;
    onServer([&] { fixture = std::make_unique<DevServerFixture>(); });
    DevServerFixture &f = *fixture;
    std::vector<std::unique_ptr<ClientThread>> threads;
    // Clients go before the server they talk to. Within a thread, members go before orders because
    // their message handlers point into the orders. Both are destroyed on the thread they live on,
    // which must still be running its event loop.
    const auto stop = [&] {
        for (auto &t : threads) {
            t->call([&t] {
                t->members.clear();
                t->orders.clear();
            });
            t->thread.quit();
            t->thread.wait();
        }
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
    QElapsedTimer setup;
    setup.start();
    std::vector<Seat> seats(count);
    for (int i = 0; i < count; ++i) {
        Seat &seat = seats[i];
        onServer([&] {
            // Three consecutive numbers per order, padded to eight digits, keep the users
            // distinct: order 5 gets 15000000015, 15000000016 and 15000000017.
            seat.merchant = f.createUser(QStringLiteral("150%1").arg(i * 3, 8, 10, QLatin1Char('0')), "m", 2);
            seat.player = f.createUser(QStringLiteral("150%1").arg(i * 3 + 1, 8, 10, QLatin1Char('0')), "p", 1);
            seat.service = f.createUser(QStringLiteral("150%1").arg(i * 3 + 2, 8, 10, QLatin1Char('0')), "s", 3);
            seat.tid = f.dev("POST", "/groups/create",
                             {{"owner", seat.merchant.accid}, {"members", QJsonArray{seat.player.accid, seat.service.accid}}})
                           .data().toObject().value("tid").toString();
            wallet_ledger::setBalance(f.server().db(), seat.merchant.accid, 1000000);
        });
        if (seat.tid.isEmpty()) {
            std::fprintf(stderr, "group %d not created\n", i);
            stop();
            return 1;
        }
    }
    // Counts threads that are through with their setup, whether it succeeded or not, so the wait
    // below also ends after an error.
    std::atomic<int> signedIn{0};
    for (int t = 0; t < threadCount; ++t) {
        threads.push_back(std::make_unique<ClientThread>());
        ClientThread *ct = threads.back().get();
        ct->thread.setObjectName(QStringLiteral("clients-%1").arg(t));
        ct->anchor.moveToThread(&ct->thread);
        ct->thread.start();
        ct->call(
            [ct, t, threadCount, count, &seats, &f, &deadline, &signedIn] {
                // Deals the seats out in turn: with 4 threads, thread 1 takes seats 1, 5, 9 and so
                // on, so the loads differ by one order at most.
                for (int i = t; i < count && ct->setupError.isEmpty(); i += threadCount) {
                    const Seat &seat = seats[i];
                    auto order = std::make_unique<Order>();
                    order->f = &f;
                    // Created here and not in main, because a socket belongs to the thread that
                    // creates it.
                    order->link = std::make_unique<HttpLink>(f.server().port());
                    order->timings = &ct->timings;
                    order->deadline = deadline;
                    order->tid = seat.tid;
                    Member **places[] = {&order->merchant, &order->player, &order->service};
                    const CreatedUser users[] = {seat.merchant, seat.player, seat.service};
                    for (int k = 0; k < 3; ++k) {
                        auto member = std::make_unique<Member>();
                        member->user = users[k];
                        member->order = order.get();
                        if (!member->login(f.server(), order->tid)) {
                            // The error ends the outer loop as well. This order is kept with some
                            // members still null, which is harmless because main stops before any
                            // order is started.
                            ct->setupError = QStringLiteral("member %1 did not sign in").arg(users[k].accid);
                            break;
                        }
                        *places[k] = member.get();
                        ct->members.push_back(std::move(member));
                    }
                    ct->orders.push_back(std::move(order));
                }
                ++signedIn;
            },
            Qt::QueuedConnection);
    }
    while (signedIn < threadCount)
        QThread::msleep(5);
    for (auto &t : threads) {
        if (!t->setupError.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(t->setupError));
            stop();
            return 1;
        }
    }
    std::printf("setup: %d orders, %d IM clients on %d client threads in %lld ms\n", count, count * 3, threadCount,
                setup.elapsed());
    std::fflush(stdout);   // a profiler may be attached from here on

    // The server answers a sign-in on its own thread before the client's first sync is done:
    // let the last ones finish, or their first card lands inside that sync.
    QThread::msleep(1000);

    qint64 serverCpuNs = 0;
    GroupFigures groupsBefore;
    // Starting values for both figures, taken after the setup so that creating users and signing
    // in do not count.
    onServer([&] {
        serverCpuNs = threadCpuNs();
        groupsBefore = f.server().groupFigures();
    });
    std::vector<qint64> clientCpuNs(threads.size());
    for (size_t i = 0; i < threads.size(); ++i)
        threads[i]->call([&clientCpuNs, i] { clientCpuNs[i] = threadCpuNs(); });
    g_clock.start();
    for (auto &t : threads) {
        ClientThread *ct = t.get();
        // Queued, so that the threads start nearly together; a blocking call would hold back each
        // thread until the one before it had sent its first requests.
        ct->call(
            [ct] {
                for (auto &o : ct->orders)
                    o->next();
            },
            Qt::QueuedConnection);
    }
    while (g_finished < count && g_clock.elapsed() < kCapMs)
        QThread::msleep(1);
    // Normally ends at the last order's own finish, not at the moment main notices it. If the cap
    // was reached, the time up to now counts.
    const double seconds = double(g_finished < count ? g_clock.nsecsElapsed() : g_lastNs.load()) / 1e9;
    qint64 clientsNs = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i]->call([&clientCpuNs, i] { clientCpuNs[i] = threadCpuNs() - clientCpuNs[i]; });
        clientsNs += clientCpuNs[i];
    }
    GroupFigures groups;
    onServer([&] {
        // Read before the pause below, so the figures cover the burst alone.
        serverCpuNs = threadCpuNs() - serverCpuNs;
        groups = f.server().groupFigures();
    });
    // Late duplicates would show here.
    QThread::msleep(500);

    QStringList expected;
    for (const char *a : kActions)
        expected << QString::fromLatin1(a);
    std::vector<Timing> timings;
    QStringList problems;
    for (auto &t : threads) {
        // The threads are visited one after another, each while main waits, so they can fill the
        // shared lists without a lock.
        t->call([&] {
            timings.insert(timings.end(), t->timings.begin(), t->timings.end());
            for (const auto &o : t->orders) {
                QString problem =
                    o->failed ? o->why : (o->step < kSteps ? QStringLiteral("stuck at step %1").arg(o->step) : QString());
                std::optional<OrderRecord> stored;
                // Goes from the client thread to the server thread while main waits for the
                // client. The function run there waits for neither, so the chain always ends.
                onServer([&] { stored = order_store::byNo(f.server().db(), o->orderNo); });
                // Even an order whose cards all came must be stored as completed. A status of -1
                // in the text means that the store has no such order.
                if (problem.isEmpty() && (!stored || stored->status != OrderStatus::Completed))
                    problem = QStringLiteral("ends in status %1").arg(stored ? statusNumber(stored->status) : -1);
                for (Member *m : {o->merchant, o->player, o->service}) {
                    // The lists must match exactly, so a missing, repeated or misplaced card is
                    // reported. The first problem found stands for the order, which keeps the
                    // number of problems equal to the number of wrong orders.
                    if (problem.isEmpty() && m->actions != expected)
                        problem = QStringLiteral("%1 holds the cards %2").arg(m->user.accid, m->actions.join(','));
                }
                if (!problem.isEmpty())
                    problems << QStringLiteral("order %1 (%2): %3").arg(o->orderNo, o->tid, problem);
            }
        });
    }
    for (int i = 0; i < std::min<int>(5, problems.size()); ++i)
        std::printf("%s\n", qPrintable(problems.at(i)));
    const int wrong = int(problems.size());
    std::vector<qint64> latencies;
    // Steps that a failed or stuck order did complete are included.
    for (const Timing &t : timings)
        latencies.push_back(t.cardNs);
    std::printf("actions: %zu in %.2f s = %.0f actions/s\n", latencies.size(), seconds, double(latencies.size()) / seconds);
    std::printf("action until every member has the card: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                double(percentile(latencies, 0.50)) / 1e6, double(percentile(latencies, 0.99)) / 1e6,
                double(percentile(latencies, 1.0)) / 1e6);
    // Where the time goes: the answer against the last card, step by step.
    for (int step = 0; step < kSteps; ++step) {
        std::vector<qint64> answer, card;
        for (const Timing &t : timings) {
            if (t.step == step) {
                answer.push_back(t.answerNs);
                card.push_back(t.cardNs);
            }
        }
        std::printf("  %-20s answer p50 %6.1f p99 %6.1f ms, last card p50 %6.1f p99 %6.1f ms\n", kActions[step],
                    double(percentile(answer, 0.50)) / 1e6, double(percentile(answer, 0.99)) / 1e6,
                    double(percentile(card, 0.50)) / 1e6, double(percentile(card, 0.99)) / 1e6);
    }
    // CPU nanoseconds divided by 1e3 and by the actions give microseconds each: 600 ms over 1200
    // actions is 500 us.
    std::printf("server thread CPU: %.0f ms, %.0f us per action (%.0f %% of the burst)\n", double(serverCpuNs) / 1e6,
                latencies.empty() ? 0.0 : double(serverCpuNs) / 1e3 / double(latencies.size()),
                seconds > 0 ? 100.0 * double(serverCpuNs) / 1e9 / seconds : 0.0);
    // The busiest client thread against the burst: near 100 % its clients, not the server, set the pace.
    const qint64 busiestNs = clientCpuNs.empty() ? 0 : *std::max_element(clientCpuNs.begin(), clientCpuNs.end());
    std::printf("client threads CPU: %.0f ms, %.0f us per action; busiest thread %.0f ms (%.0f %% of the burst)\n",
                double(clientsNs) / 1e6, latencies.empty() ? 0.0 : double(clientsNs) / 1e3 / double(latencies.size()),
                double(busiestNs) / 1e6, seconds > 0 ? 100.0 * double(busiestNs) / 1e9 / seconds : 0.0);
    // The difference leaves out the groups committed during setup.
    const qint64 groupCount = groups.groups - groupsBefore.groups;
    std::printf("groups committed: %lld, %.1f actions each, %lld failed commits\n", groupCount,
                groupCount ? double(groups.actions - groupsBefore.actions) / double(groupCount) : 0.0,
                groups.failedCommits - groupsBefore.failedCommits);
    std::printf("orders correct: %d of %d\n", count - wrong, count);
    stop();
    return wrong == 0 ? 0 : 2;
}
