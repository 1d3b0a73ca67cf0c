// Soak of the IM side: 50 signed-in clients exchange 10,000 messages in one-to-one and team
// conversations while the devserver (a child process on a file database) is killed with
// SIGKILL and started again three times and connections are dropped at random. Prints the
// messages acknowledged, lost and duplicated, and how long the clients took to be back in
// sync after each restart. Loopback only; bounded in count and time.
//
//   bench_im_soak [--devserver path/to/pexo-devserver] [--clients 50] [--messages 10000]

#include "build_config.h"
#include "im_client.h"
#include "signature_verifier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Plans the whole traffic first, then lets one coroutine per client send its share while a timer
// drops links and the main flow kills and restarts the server. Everything runs on one thread: the
// main flow waits in spinUntil, and handlers and coroutines advance inside it, so the shared
// counters and maps need no locks. A message enters the expected map once acknowledged, received
// texts go into a set per recipient, and the verdict compares the two. At the end the database is
// read directly to find messages stored more than once.
constexpr int kRestarts = 3;
constexpr int kTeams = 5;
constexpr int kTeamSize = 10;
// The chance that a message from a team member goes to its team; with the default 50 clients all
// are in teams, so about 3,000 of 10,000 messages do.
constexpr double kTeamShare = 0.3;
// A tick drops a link half of the time, so about one link goes every 300 ms and the cap of 150 is
// reached after some 45 s.
constexpr int kDropEveryMs = 150;
constexpr int kMaxDrops = 150;
constexpr qint64 kCapMs = 10 * 60 * 1000;   // the whole run
constexpr qint64 kSettleCapMs = 60 * 1000;  // waiting for the last deliveries

// Returns the predicate's final value, so a condition met in the last round still counts. With a
// cap of zero or less it handles no events and just reports the current state.
template <class Pred>
bool spinUntil(Pred pred, qint64 capMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < capMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return pred();
}

// The probe gives the port back when it goes out of scope, leaving it for the devserver. The
// number is chosen once because the clients keep the same address across restarts.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Owns the server process. Program, database, uploads folder and port stay the same between start
// calls, so a restarted server finds its old store and the clients find it at the old address.
class Devserver {
public:
    Devserver(QString program, QString db, QString uploads, quint16 port)
        : m_program(std::move(program)), m_db(std::move(db)), m_uploads(std::move(uploads)), m_port(port)
    {
    }
    ~Devserver() { kill(); }

    // Succeeds when the process has announced that it listens and is still running. An early exit
    // ends the wait at once instead of using up the 15 s.
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(QProcess::nullDevice());
        m_process->start(m_program, {QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--db"), m_db,
                                     QStringLiteral("--uploads"), m_uploads});
        QByteArray out;
        return spinUntil(
            [&] {
                // Output is gathered across reads, as the phrase may arrive in two pieces.
                out += m_process->readAllStandardOutput();
                return out.contains("listening on") || m_process->state() == QProcess::NotRunning;
            },
            15000)
            && m_process->state() == QProcess::Running;
    }
    // Gives the server no chance to finish pending work. Waiting for the exit matters because the
    // next start needs the same port and database file. A second call, such as the one from the
    // destructor, finds no process and returns.
    void kill()
    {
        if (!m_process)
            return;
        m_process->kill(); // SIGKILL
        m_process->waitForFinished(5000);
        m_process.reset();
    }
    quint16 port() const { return m_port; }

private:
    QString m_program, m_db, m_uploads;
    quint16 m_port;
    std::unique_ptr<QProcess> m_process;
};

// Plain HTTP to the devserver: the control API and the signed token endpoint.
class Http {
public:
    // Keeps a system-wide proxy from taking the loopback requests.
    explicit Http(quint16 port) : m_port(port) { m_nam.setProxy(QNetworkProxy::NoProxy); }

    // Blocks up to 10 s, but other clients' events go on being handled meanwhile. A failed or
    // unfinished request leaves no valid JSON, so the caller gets an empty object and reads empty
    // strings from it.
    QJsonObject dev(const QString &path, const QJsonObject &body)
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/_dev%2").arg(m_port).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        spinUntil([reply] { return reply->isFinished(); }, 10000);
        const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return o;
    }
    // Posts without waiting, for use inside a timer handler, where dev() would spin a nested event
    // loop. The reply deletes itself when finished.
    void devLater(const QString &path, const QJsonObject &body)
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/_dev%2").arg(m_port).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

    // GET /api/v1/auth/imtoken with the session, signed the way the client signs.
    QCoro::Task<QString> imToken(QString session)
    {
        // The time stamp and nonce are made anew for each call, so no two requests carry the same
        // parameters.
        devserver::QueryList params = {{"_did", "soak"},
                                       {"_cid", "windows"},
                                       {"_v", "1.0.0.1"},
                                       {"_ts", QString::number(QDateTime::currentSecsSinceEpoch())},
                                       {"_nonce", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        // The signature covers the five entries above in their raw form, so it is computed before
        // it joins the list and before percent-encoding.
        params.append({"_sign", devserver::SignatureVerifier::sign(params, QString::fromLatin1(build_config::kSignSalt))});
        QStringList query;
        for (const auto &[k, v] : params)
            query << k + '=' + QString::fromLatin1(QUrl::toPercentEncoding(v));
        QNetworkRequest req(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/auth/imtoken?%2").arg(m_port).arg(query.join('&'))));
        req.setRawHeader("Authorization", "Bearer " + session.toLatin1());
        // Without a limit, a request caught by a server kill could hold up the sign-in that waits
        // for its token.
        req.setTransferTimeout(5000);
        QNetworkReply *reply = m_nam.get(req);
        // The finished signal is not repeated, so awaiting a reply that is already done would
        // hang.
        if (!reply->isFinished())
            co_await qCoro(reply, &QNetworkReply::finished);
        const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        const QString token = o.value("data").toObject().value("token").toString();
        if (token.isEmpty()) {
            // A transport error is named by Qt's text; an answer without a token is named by the
            // code and message in its body.
            const QString why = reply->error() != QNetworkReply::NoError
                ? reply->errorString()
                : QStringLiteral("code %1 %2").arg(o.value("code").toInt()).arg(o.value("message").toString());
            ++tokenFailures[why];
        }
        co_return token;
    }

    // Why token requests failed, and how often (the server down, a dead kept-alive link, ...).
    QHash<QString, int> tokenFailures;

private:
    quint16 m_port;
    QNetworkAccessManager m_nam;
};

// One message to be sent. The recipients leave out the sender, whose own copy is not counted.
struct Planned {
    QString text;               // unique: identifies the message end to end
    QString conversationId;
    QStringList recipients;
};

// One client with its plan and link state. Handlers and coroutines hold raw pointers to it, so
// peers live behind unique_ptr and keep their address when the vector grows. syncs only rises,
// while conversationsSynced falls back to false when the link is lost; next is the index of the
// message being sent.
struct Peer {
    QString accid;
    QString session;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<im::Client> client;
    std::vector<Planned> plan;
    size_t next = 0;
    bool connected = false;
    bool conversationsSynced = false;
    int syncs = 0;              // conversation syncs finished while connected
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    const QCommandLineOption programOpt("devserver", "pexo-devserver to run", "path",
                                        QDir(QCoreApplication::applicationDirPath()).filePath("../devserver/pexo-devserver"));
    const QCommandLineOption clientsOpt("clients", "connected clients", "n", "50");
    const QCommandLineOption messagesOpt("messages", "messages in all", "n", "10000");
    cli.addOptions({programOpt, clientsOpt, messagesOpt});
    cli.process(app);
    // The lower bound guarantees at least one full team. Text that is no number converts to 0 and
    // so becomes 10 clients.
    const int clientCount = std::clamp(cli.value(clientsOpt).toInt(), kTeamSize, 200);
    const int messageCount = std::clamp(cli.value(messagesOpt).toInt(), 100, 100000);

    // Declared before the server, so the process is killed before its folder is removed.
    QTemporaryDir work;
    const QString db = work.filePath("soak.sqlite");
    Devserver server(cli.value(programOpt), db, work.filePath("uploads"), freePort());
    if (!server.start()) {
        std::fprintf(stderr, "the devserver did not start: %s\n", qPrintable(cli.value(programOpt)));
        return 1;
    }
    Http http(server.port());
    QElapsedTimer wall;
    wall.start();

    // Accounts and their sessions.
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < clientCount; ++i) {
        const QJsonObject made = http.dev("/users/create", {{"phone", QString("139%1").arg(10000000 + i)},
                                                            {"nickname", QString("soak%1").arg(i)},
                                                            {"role", 1},
                                                            {"password", "soak123456"}});
        auto p = std::make_unique<Peer>();
        p->accid = made.value("data").toObject().value("accid").toString();
        p->session = made.value("data").toObject().value("token").toString();
        // Also catches a request that failed or timed out, since dev() then returns an empty
        // object.
        if (p->accid.isEmpty()) {
            std::fprintf(stderr, "account %d not created\n", i);
            return 1;
        }
        peers.push_back(std::move(p));
    }
    // Teams of ten, each client in at most one.
    std::vector<std::pair<QString, QStringList>> teams;
    // Makes full teams only: 25 clients give teams from clients 0-9 and 10-19, and the last five
    // belong to none.
    for (int t = 0; t < kTeams && (t + 1) * kTeamSize <= clientCount; ++t) {
        QStringList members;
        // Starts at 1 because the first client of each block is the owner, passed separately below
        // and put back into the stored member list.
        for (int k = 1; k < kTeamSize; ++k)
            members << peers[t * kTeamSize + k]->accid;
        const QJsonObject made = http.dev("/im/team/create", {{"owner", peers[t * kTeamSize]->accid},
                                                              {"name", QString("soak team %1").arg(t)},
                                                              {"members", QJsonArray::fromStringList(members)}});
        teams.push_back({made.value("data").toObject().value("tid").toString(), QStringList{peers[t * kTeamSize]->accid} + members});
    }

    // What each client will send.
    auto *rng = QRandomGenerator::global();
    // Senders take turns, so with the defaults each client plans 200 messages.
    for (int n = 0; n < messageCount; ++n) {
        Peer &from = *peers[n % clientCount];
        const int teamIndex = (n % clientCount) / kTeamSize;
        Planned m;
        m.text = QStringLiteral("soak-%1").arg(n);
        if (teamIndex < int(teams.size()) && rng->generateDouble() < kTeamShare) {
            m.conversationId = from.accid + "|2|" + teams[teamIndex].first;
            m.recipients = teams[teamIndex].second;
            m.recipients.removeAll(from.accid);
        } else {
            // Draws from one fewer than the client count and shifts draws at or above the sender,
            // which rules out sending to oneself evenly. For sender 7, a draw of 6 stays 6 and a
            // draw of 7 becomes 8.
            int to = rng->bounded(clientCount - 1);
            if (to >= n % clientCount)
                ++to;
            m.conversationId = from.accid + "|1|" + peers[to]->accid;
            m.recipients = {peers[to]->accid};
        }
        from.plan.push_back(m);
    }

    // Who got what: recipient -> texts, and the copies beyond the first.
    QHash<QString, QSet<QString>> got;
    int duplicates = 0;
    QHash<QString, QStringList> expected; // text -> recipients, once acknowledged
    int acknowledged = 0;
    int retries = 0;

    for (auto &p : peers) {
        p->dir = std::make_unique<QTemporaryDir>();
        p->client = std::make_unique<im::Client>();
        im::InitOptions o;
        o.appKey = QStringLiteral("soak");
        o.sdkRootDir = p->dir->path();
        o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.port()));
        Peer *raw = p.get();
        QObject::connect(&p->client->messageService(), &im::MessageService::messagesReceived, &app,
                         [raw, &got, &duplicates](const QList<im::Message> &list) {
                             for (const auto &m : list) {
                                 // Skips the client's own messages and texts that are not part of
                                 // the plan, as neither is in the expected map.
                                 if (m.senderId == raw->accid || !m.text.startsWith(QLatin1String("soak-")))
                                     continue;
                                 // The set keeps the first copy; each further one adds to
                                 // duplicates.
                                 if (got[raw->accid].contains(m.text))
                                     ++duplicates;
                                 else
                                     got[raw->accid].insert(m.text);
                             }
                         });
        QObject::connect(&p->client->loginService(), &im::LoginService::connectStatusChanged, &app,
                         [raw](im::ConnectStatus s) {
                             raw->connected = s == im::ConnectStatus::Connected;
                             if (!raw->connected)
                                 raw->conversationsSynced = false;
                         });
        QObject::connect(&p->client->conversationService(), &im::ConversationService::syncFinished, &app,
                         [raw] {
                             // A sync that ends after the link is lost does not count, so both
                             // values speak for a connected client.
                             raw->conversationsSynced = raw->connected;
                             raw->syncs += raw->connected ? 1 : 0;
                         });
        bool initDone = false;
        [](im::Client *c, im::InitOptions o, bool &done) -> QCoro::Task<void> {
            co_await c->initialize(o);
            done = true;
        }(p->client.get(), o, initDone);
        spinUntil([&] { return initDone; }, 5000);
        im::LoginOption login;
        login.authType = im::AuthType::DynamicToken;
        login.forceMode = true;
        // This lambda is not a coroutine: it hands back imToken's task, which holds its own copy
        // of the session. http is captured by reference and has to outlive the clients.
        login.tokenProvider = [&http, session = p->session](QString) -> QCoro::Task<QString> {
            return http.imToken(session);
        };
        bool loggedIn = false;
        [](im::Client *c, QString accid, im::LoginOption opt, bool &done) -> QCoro::Task<void> {
            const auto r = co_await c->loginService().login(accid, {}, opt);
            done = true;
            if (!r.isSuccess())
                std::fprintf(stderr, "login of %s failed: %d\n", qPrintable(accid), r.code);
        }(p->client.get(), p->accid, login, loggedIn);
        spinUntil([&] { return loggedIn; }, 10000);
    }
    // Waits for the first conversation sync of all clients, up to 20 s. The traffic starts even if
    // some are not ready.
    spinUntil([&] {
        return std::all_of(peers.begin(), peers.end(), [](const auto &p) { return p->conversationsSynced; });
    }, 20000);
    std::printf("setup: %d clients, %d teams, %d messages planned (%.1f s)\n", clientCount, int(teams.size()),
                messageCount, wall.elapsed() / 1000.0);

    // Every client sends its plan one message at a time; a failed send is retried, same message.
    bool stop = false;
    // Number of senders not yet finished; the waits below use it to see the end of the traffic.
    int running = 0;
    for (auto &p : peers) {
        ++running;
        // State comes in as parameters because the closure is gone once this call returns, while
        // the coroutine lives on in its frame. It runs at once up to its first suspension, then
        // continues from the event loop.
        [](Peer *p, bool &stop, int &running, int &acknowledged, int &retries,
           QHash<QString, QStringList> &expected) -> QCoro::Task<void> {
            while (!stop && p->next < p->plan.size()) {
                const Planned &plan = p->plan[p->next];
                auto created = p->client->messageService().createTextMessage(plan.text);
                // Created outside the retry loop, so every attempt passes the same message object
                // and a retry is not a new message.
                im::Message message = *created.data;
                for (;;) {
                    const auto sent = co_await p->client->messageService().sendMessage(message, plan.conversationId);
                    // Checked before the result, so a send that returns after the stop is neither
                    // counted nor retried.
                    if (stop)
                        break;
                    if (sent.isSuccess()) {
                        ++acknowledged;
                        expected.insert(plan.text, plan.recipients);
                        break;
                    }
                    ++retries;
                    // The pause keeps 50 clients from retrying in a tight loop while the server is
                    // down.
                    QTimer pause;
                    pause.setSingleShot(true);
                    pause.start(100);
                    co_await pause;
                }
                ++p->next;
            }
            --running;
        }(p.get(), stop, running, acknowledged, retries, expected);
    }

    // Random drops while the traffic runs.
    int drops = 0;
    QTimer dropper;
    QObject::connect(&dropper, &QTimer::timeout, &app, [&] {
        if (drops >= kMaxDrops || rng->generateDouble() > 0.5)
            return;
        ++drops;
        http.devLater("/im/drop", {{"accid", peers[rng->bounded(int(peers.size()))]->accid}});
    });
    dropper.start(kDropEveryMs);

    std::vector<double> resyncSecs;
    for (int k = 1; k <= kRestarts; ++k) {
        // Spreads the kills over the run: 10,000 messages give 2,500, 5,000 and 7,500, which
        // leaves traffic after the last restart.
        const int threshold = messageCount * k / (kRestarts + 1);
        // Also ends when the senders are done or the time for the whole run is used up, so the
        // kill can come below the threshold.
        spinUntil([&] { return acknowledged >= threshold || running == 0; }, kCapMs - wall.elapsed());
        const int acknowledgedAtKill = acknowledged;
        std::vector<int> syncsAtKill;
        // Taken before the kill, so that any higher count later proves a sync since then.
        for (const auto &p : peers)
            syncsAtKill.push_back(p->syncs);
        // Runs from before the kill, so both printed times include the downtime.
        QElapsedTimer down;
        down.start();
        server.kill();
        if (!server.start()) {
            std::fprintf(stderr, "restart %d failed\n", k);
            // Senders see this when they next resume. The final report is still printed for what
            // was done so far.
            stop = true;
            break;
        }
        const double startSecs = down.elapsed() / 1000.0;
        // Back in sync: every client connected again and read its conversations at least once
        // since the kill (the random drops go on meanwhile, so not all at one moment), and
        // every delivery of a message acknowledged before the kill arrived.
        std::vector<std::pair<QString, QString>> owed; // text, recipient
        // The list is fixed here; messages acknowledged later are not added, so the wait has a set
        // goal although traffic goes on.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            for (const QString &r : it.value()) {
                if (!got.value(r).contains(it.key()))
                    owed.emplace_back(it.key(), r);
            }
        }
        spinUntil([&] {
            // Pairs are removed as their deliveries arrive, so what remains after a time-out is
            // the number printed as missing. value() does not add an entry for a recipient without
            // messages, as operator[] would.
            std::erase_if(owed, [&](const auto &d) { return got.value(d.second).contains(d.first); });
            for (size_t i = 0; i < peers.size(); ++i) {
                // Compares counts instead of the current link state, so a client dropped again
                // after its sync still passes.
                if (peers[i]->syncs == syncsAtKill[i])
                    return false;
            }
            return owed.empty();
        }, 60000);
        // Recorded after a time-out too, so a value near 60 s or more can mean that the wait was
        // given up.
        resyncSecs.push_back(down.elapsed() / 1000.0);
        std::printf("restart %d after %d acknowledged: server up in %.2f s, all %d clients back in sync after %.2f s"
                    " (%d deliveries owed at the kill still missing)\n",
                    k, acknowledgedAtKill, startSecs, clientCount, resyncSecs.back(), int(owed.size()));
        std::fflush(stdout);
    }

    spinUntil([&] { return running == 0; }, std::max<qint64>(0, kCapMs - wall.elapsed()));
    dropper.stop();
    // Ends senders that outlasted the time limit, and keeps a stop already set by a failed
    // restart.
    stop = running > 0 ? true : stop;
    // Counts pairs of message and recipient: a team message that reached seven of nine members
    // adds 2.
    auto missing = [&] {
        int n = 0;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            for (const QString &r : it.value())
                n += got.value(r).contains(it.key()) ? 0 : 1;
        }
        return n;
    };
    spinUntil([&] { return missing() == 0; }, kSettleCapMs);

    // Where missing deliveries sit: the clients still short of messages, and whether a fresh
    // sign-in and sync from their cursor brings them (then the service kept them).
    const int missingBeforeResync = missing();
    // Collected before the forced drops, because deliveries that arrive afterwards would hide
    // which clients were short.
    QSet<QString> shortOf;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        for (const QString &r : it.value()) {
            if (!got.value(r).contains(it.key()))
                shortOf.insert(r);
        }
    }
    if (missingBeforeResync > 0) {
        for (const QString &accid : std::as_const(shortOf))
            http.dev("/im/drop", {{"accid", accid}});
        spinUntil([&] { return missing() == 0; }, kSettleCapMs);
        std::printf("missing before a forced resync: %d on %d clients; after it: %d\n", missingBeforeResync,
                    int(shortOf.size()), missing());
    }

    // Counts a message once however many recipients lack it, whereas lostDeliveries counts each of
    // them: a team message that missed three members gives 1 here and 3 there.
    int lostMessages = 0;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        for (const QString &r : it.value()) {
            if (!got.value(r).contains(it.key())) {
                ++lostMessages;
                break;
            }
        }
    }
    const int lostDeliveries = missing();
    int deliveries = 0;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        deliveries += it.value().size();

    // The clients go first, so none tries to reconnect to the server stopped next. With the server
    // gone, nothing writes to the database while it is read.
    for (auto &p : peers)
        p->client.reset();
    server.kill();
    // Stored copies of one message: a retried send stored twice shows here.
    int storedDuplicates = -1;
    // Stays -1 when the database cannot be read. storedDuplicates does the same, and as it is then
    // not 0 the run counts as failed.
    int stored = -1;
    {
        // The inner block destroys the query and the handle before removeDatabase, which requires
        // that nothing uses the connection any more.
        QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "soak-check");
        sql.setDatabaseName(db);
        if (sql.open()) {
            QSqlQuery q(sql);
            // Planned texts are unique, so rows minus distinct texts gives the surplus copies:
            // 10,003 rows with 10,000 texts mean 3.
            if (q.exec("SELECT COUNT(*), COUNT(DISTINCT text) FROM im_messages WHERE text LIKE 'soak-%'") && q.next()) {
                stored = q.value(0).toInt();
                storedDuplicates = q.value(0).toInt() - q.value(1).toInt();
            }
        }
    }
    QSqlDatabase::removeDatabase("soak-check");

    std::printf("messages acknowledged: %d of %d (send retries after failures: %d)\n", acknowledged, messageCount, retries);
    std::printf("messages stored: %d, stored twice: %d\n", stored, storedDuplicates);
    std::printf("deliveries expected: %d, lost: %d (messages with a lost delivery: %d), duplicated: %d\n", deliveries,
                lostDeliveries, lostMessages, duplicates);
    // The restart figure is the number of recorded resyncs, so a restart that failed to come up is
    // not in it.
    std::printf("connections dropped at random: %d; restarts (SIGKILL): %d\n", drops, int(resyncSecs.size()));
    for (auto it = http.tokenFailures.cbegin(); it != http.tokenFailures.cend(); ++it)
        std::printf("  token request failed %d times: %s\n", it.value(), qPrintable(it.key()));
    for (size_t i = 0; i < resyncSecs.size(); ++i)
        std::printf("  resync after restart %zu: %.2f s\n", i + 1, resyncSecs[i]);
    std::printf("total time: %.1f s\n", wall.elapsed() / 1000.0);
    // Messages left unacknowledged fail the run as well, even if nothing was lost. Exit code 2
    // marks a bad result, while 1 means that the setup did not get through.
    return lostDeliveries == 0 && duplicates == 0 && storedDuplicates == 0 && acknowledged == messageCount ? 0 : 2;
}
