// The conversation list at scale, through the IM SDK and the real list: one account with
// 5,000 and 20,000 team conversations on an IM service of its own thread. Prints, against
// the aims: sign-in to the first painted list and the longest GUI-thread stretch on the way,
// the client CPU of one changed row far from the top (with the states, team fetches and model
// signals it caused), a painted screen while scrolling, and the memory the list added.
// Usage: bench_conversation_list [count...]   (default: 5000 20000)
// PEXO_BENCH_EVENTS=1 also prints where the changed rows' CPU went, by event; for a profile of
// the changed rows alone: PEXO_BENCH_EXIT_AFTER_ROWS=1 valgrind --tool=callgrind
// --collect-atstart=no --toggle-collect='*changedRowWindow*' (built with -gdwarf-4 for valgrind).

#include "bench_im_common.h"
#include "bench_client_loop.h"

#include "api/nim/nim_service.h"
#include "presentation/app_features.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_row_delegate.h"
#include "presentation/app_features.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "utils/stall_detector.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QMetaEnum>
#include <QListView>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <ctime>
#include <malloc.h>

namespace {

using clientbench::mark;
using clientbench::residentKiB;
using clientbench::runFor;

// The loop sleeps 2 ms between polls here.
template <class Pred>
bool waitUntil(Pred pred, int capMs)
{
    return clientbench::waitUntil(pred, capMs, 2);
}

const QString kMe = QStringLiteral("me");
const QString kPeer = QStringLiteral("peer");
constexpr int kTeamType = 2;
// PEXO_BENCH_CHANGED_ROWS: more rows for a profile.
const int kChangedRows = qEnvironmentVariableIntValue("PEXO_BENCH_CHANGED_ROWS") > 0
                              ? qEnvironmentVariableIntValue("PEXO_BENCH_CHANGED_ROWS")
                              : 20;
constexpr int kScreens = 100;
// After a changed row reached the top, what it set off later is its cost too: the summary
// preload waits 200 ms, the IM layer saves its cursor a second after an event.
constexpr int kSettleMs = 1300;

double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Bytes the allocator hands out now (all arenas): what is held, without the freed pages that
// stay resident after a peak.
double heapInUseMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// The IM service on a thread of its own, so the GUI thread's CPU time is the client's.
class ServerThread {
public:
    ServerThread()
    {
        m_thread.start();
        m_ctx.moveToThread(&m_thread);
        call([this] { m_service = std::make_unique<imbench::Service>(); });
    }
    ~ServerThread()
    {
        call([this] { m_service.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    template <class F>
    void call(F f)
    {
        QMetaObject::invokeMethod(&m_ctx, f, Qt::BlockingQueuedConnection);
    }
    devserver::ImService &im() { return m_service->im; }
    QUrl url() const { return m_service->url(); }

private:
    QThread m_thread;
    QObject m_ctx;
    std::unique_ptr<imbench::Service> m_service;
};

// Counts what the list model reports.
struct ModelSignals {
    int resets = 0, inserted = 0, removed = 0, moved = 0, changed = 0;
    explicit ModelSignals(QAbstractItemModel *m)
    {
        QObject::connect(m, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(m, &QAbstractItemModel::rowsInserted, [this](auto, int a, int b) { inserted += b - a + 1; });
        QObject::connect(m, &QAbstractItemModel::rowsRemoved, [this](auto, int a, int b) { removed += b - a + 1; });
        QObject::connect(m, &QAbstractItemModel::rowsMoved, [this](auto, int a, int b) { moved += b - a + 1; });
        QObject::connect(m, &QAbstractItemModel::dataChanged, [this](auto a, auto b) { changed += b.row() - a.row() + 1; });
    }
};

// Team-info fetches of the business data cache, counted from its log line.
int g_teamFetches = 0;
int g_imChanges = 0;  // IM conversation changes the list holder was handed
int g_refreshes = 0;  // rows the holder rebuilt from the data cache
QtMessageHandler g_previousHandler = nullptr;
const bool g_verbose = qEnvironmentVariableIsSet("PEXO_BENCH_VERBOSE"); // every log line, for finding out why
void countingHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &text)
{
    if (text.startsWith(QLatin1String("group._fetchNimTeamInfo: ")))
        ++g_teamFetches;
    else if (text.startsWith(QLatin1String("[ConvListBloc] conversationUpdated: ")))
        ++g_imChanges;
    else if (text.startsWith(QLatin1String("_onItemRefreshed; ")))
        ++g_refreshes;
    if ((type >= QtWarningMsg || g_verbose) && g_previousHandler)
        g_previousHandler(type, ctx, text);
}

struct Client {
    QTemporaryDir dir;
    im::Client im;
    NimService nim{im};
    std::optional<User> me;
    std::unique_ptr<BizDataProvider> biz;
    utils::ReplaySubject<bool> imLogin{false};
    utils::ReplaySubject<AuthStatus> authStatus{AuthStatus::authenticated};
    ConversationEnv env;

    explicit Client(const QUrl &url)
    {
        User u;
        u.id = 1;
        u.accid = kMe;
        u.nickname = QStringLiteral("客服");
        u.role = UserRole::service;
        me = u;
        BizSession s;
        s.currentUser = [this] { return me; };
        s.updateUser = [](User) {};
        s.forceLogoutWithBan = [] {};
        biz = std::make_unique<BizDataProvider>(nim, BizBackend{}, s);
        im::InitOptions o = NimService::defaultInitOptions();
        o.linkOption.serverUrl = url;
        o.sdkRootDir = dir.path();
        nim.setInitOptions(o);
        env.nim = &nim;
        env.biz = biz.get();
        env.imLoginState = [this] { return imLogin.stream().distinct(); };
        env.authStatus = [this] { return authStatus.stream(); };
        env.currentUser = [this] { return me; };
    }
};

// Records when the first paint showing rows has been done.
class FirstPaint : public QObject {
public:
    QAbstractItemModel *model = nullptr;
    std::optional<double> atMs;
    const QElapsedTimer *since = nullptr;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (atMs || e->type() != QEvent::Paint || !model || model->rowCount() == 0)
            return false;
        o->removeEventFilter(this);
        QCoreApplication::sendEvent(o, e);
        atMs = ms(*since);
        return true;
    }
};

// Counts paints of a widget.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// One changed row: the send and the settle time after it. A function of its own so that a
// profile can take just this (valgrind --tool=callgrind --toggle-collect='*changedRowWindow*').
[[gnu::noinline]] void changedRowWindow(ServerThread &server, const QString &tid, int i)
{
    server.call([&] { server.im().sendAsUser(kPeer, kTeamType, tid, 0, QStringLiteral("新消息 %1").arg(i)); });
    // No polling for the row on the way: the loop sleeps until the client has work.
    runFor(kSettleMs); // the summary preload, any row refresh it causes, the IM cursor's save
}

// PEXO_BENCH_EVENTS: the GUI thread's CPU over the changed rows by what the loop handed out
// (event type and receiver), and the paints inside them by widget: where a row's cost goes.
bool g_profiling = false;
QHash<QString, std::pair<double, int>> g_eventCpu;
class ProfilingApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *o, QEvent *e) override
    {
        if (!g_profiling || (m_depth > 0 && e->type() != QEvent::Paint))
            return nested(o, e);
        QString key = QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(e->type())) + QLatin1Char(' ')
                      + QString::fromLatin1(o->metaObject()->className());
        if (!o->objectName().isEmpty())
            key += QLatin1Char(' ') + o->objectName();
        if (m_depth > 0)
            key = QStringLiteral("  inside: ") + key;
        const double t0 = threadCpuMs();
        const bool r = nested(o, e);
        auto &v = g_eventCpu[key];
        v.first += threadCpuMs() - t0;
        v.second += 1;
        return r;
    }

private:
    bool nested(QObject *o, QEvent *e)
    {
        ++m_depth;
        const bool r = QApplication::notify(o, e);
        --m_depth;
        return r;
    }
    int m_depth = 0;
};

bool bench(int count)
{
    std::printf("\n== %d conversations ==\n", count);
    ServerThread server;
    QElapsedTimer seedTimer;
    seedTimer.start();
    QStringList tids;
    QString token;
    server.call([&] {
        auto &im = server.im();
        qint64 tick = 0;
        const qint64 base = QDateTime::currentMSecsSinceEpoch() - 3LL * 24 * 3600 * 1000;
        im.setClock([&tick, base] { return base + 10 * ++tick; });
        im.ensureAccount({kMe, QStringLiteral("客服"), {}, {}, {}});
        im.ensureAccount({kPeer, QStringLiteral("商家"), {}, {}, {}});
        im.inOneCommit([&] {
            for (int i = 0; i < count; ++i) {
                devserver::NewTeam t;
                t.owner = kPeer;
                t.name = QStringLiteral("订单群 %1").arg(i);
                t.members = QStringList{kMe};
                const QString tid = im.createTeam(t);
                tids << tid;
                im.sendAsUser(kPeer, kTeamType, tid, 0, QStringLiteral("第 %1 单，请接单").arg(i));
            }
        });
        im.setClock({});
        token = im.mintToken(kMe);
    });
    std::printf("seeded %d team conversations in %.0f ms\n", int(tids.size()), ms(seedTimer));

    Client c(server.url());
    // As the client's start-up does, long before the sign-in.
    utils::fireAndForget("bench", [&c] { return c.nim.preInitSDK(); });
    PexoAppBlocs blocs;
    auto features = std::make_shared<AppFeatures>();
    features->conversations = &c.env;
    blocs.setFeatures(features);
    // Both chat tabs, as the home page has them; the ongoing one filters to active orders.
    ConversationList list(ChatType::all, blocs, {});
    ConversationList ongoing(ChatType::ongoing, blocs, {});
    list.resize(320, 900);
    list.show();
    ongoing.resize(320, 900);
    runFor(200);
    const long rssBefore = residentKiB();
    malloc_trim(0);
    const long rssTrimmedBefore = residentKiB();
    const double heapBefore = heapInUseMiB();

    // PEXO_BENCH_STRETCH_MS: list the stretches over this many ms instead (to find the shorter ones).
    const int listOverMs = qEnvironmentVariableIntValue("PEXO_BENCH_STRETCH_MS") > 0
                               ? qEnvironmentVariableIntValue("PEXO_BENCH_STRETCH_MS")
                               : 16;
    utils::StallDetector stalls(listOverMs);
    QStringList stallLines;
    QElapsedTimer t;
    stalls.setReporter([&](const utils::StallDetector::Stall &s) {
        if (stallLines.size() < 30)
            stallLines << QStringLiteral("%1 ms in %2 (ended at %3 ms)").arg(s.ms).arg(s.where).arg(ms(t), 0, 'f', 0);
    });
    // The same turns in GUI-thread CPU time (from one wait of the loop to the next): what the
    // wall-clock stretches show less the time the thread was preempted on a loaded machine.
    double turnCpuAt = threadCpuMs();
    std::vector<std::pair<double, double>> turnsCpu; // (CPU ms, ended at ms)
    const auto turnSub = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                          [&] {
                                              const double now = threadCpuMs();
                                              turnsCpu.emplace_back(now - turnCpuAt, ms(t));
                                              turnCpuAt = now;
                                          });
    FirstPaint painted;
    painted.model = list.listView()->model();
    painted.since = &t;
    list.listView()->viewport()->installEventFilter(&painted);
    mark("sign-in: start");
    t.start();
    // The sign-in click: the IM login, then the login flag the list waits for.
    utils::fireAndForget("bench", [&c, token]() -> QCoro::Task<> {
        const bool ok = co_await c.nim.loginSDK(kMe, [token]() -> QCoro::Task<QString> { co_return token; });
        if (ok)
            c.imLogin.publish(true);
    });
    if (!waitUntil([&] { return painted.atMs.has_value() && painted.model->rowCount() >= count; }, 120000)) {
        std::printf("the list did not show %d rows (shows %d after %.0f ms; the holder has %d rows, %s)\n", count,
                    painted.model->rowCount(), ms(t), int(blocs.conversationList().state().conversations().size()),
                    qPrintable(conversationListKindText(blocs.conversationList().state().kind)));
        return false;
    }
    mark("sign-in: list complete");
    std::printf("sign-in to the first painted list: %.1f ms (aim: < %d ms); list complete at %.1f ms\n", *painted.atMs,
                count <= 5000 ? 300 : 1000, ms(t));
    std::printf("longest GUI-thread stretch on the way: %lld ms (aim: <= 16 ms)\n", (long long)stalls.longestMs());
    for (const auto &l : std::as_const(stallLines))
        std::printf("  stretch over %d ms: %s\n", listOverMs, qPrintable(l));
    QObject::disconnect(turnSub);
    std::sort(turnsCpu.begin(), turnsCpu.end(), std::greater<>());
    QStringList longTurns;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, turnsCpu.size()); ++i)
        longTurns << QStringLiteral("%1 (at %2 ms)").arg(turnsCpu[i].first, 0, 'f', 1).arg(turnsCpu[i].second, 0, 'f', 0);
    std::printf("longest GUI-thread turns in CPU time: %s ms\n", qPrintable(longTurns.join(QStringLiteral(", "))));

    runFor(1500); // the first summaries, the sync's end
    const long rssAfter = residentKiB();
    std::printf("memory added by the signed-in list: %.1f MiB resident, %.1f MiB heap in use (aim at 5,000: < 30 MiB)\n",
                (rssAfter - rssBefore) / 1024.0, heapInUseMiB() - heapBefore);
    // The resident figure above also holds pages freed after a peak, most of them in the arena of
    // the IM service's thread (its answers); given back, what stays is what is held.
    malloc_trim(0);
    std::printf("  resident once freed pages are given back: %.1f MiB added\n", (residentKiB() - rssTrimmedBefore) / 1024.0);
    // Under heaptrack: everything the signed-in list holds shows as not freed.
    if (qEnvironmentVariableIsSet("PEXO_BENCH_EXIT_AFTER_MEMORY"))
        std::exit(0);

    // One changed row: a message into a conversation near the bottom, moving it to the top.
    ModelSignals sig(list.listView()->model());
    int states = 0;
    auto sub = blocs.conversationList().stream().listen([&states](const ConversationListState &) { ++states; });
    // The rows to change have been on screen before: their teams are summarised.
    QStringList targets;
    for (int i = 0; i < kChangedRows; ++i)
        targets << kMe + QStringLiteral("|2|") + tids.value(i * 7);
    c.biz->preloadConversationSummary(targets);
    runFor(1500);
    // What the signed-in client uses while nothing happens (timers, presence) is taken off each
    // row as measured in a quiet stretch as long as the row's, right after it: one idle figure
    // for all rows was off by more than a row costs.
    double idleSum = 0;
    double cpu = 0;
    std::vector<double> each;
    const int fetchesBefore = g_teamFetches;
    const int changesBefore = g_imChanges;
    const int refreshesBefore = g_refreshes;
    states = 0;
    PaintCounter paints;
    list.listView()->viewport()->installEventFilter(&paints);
    int wakes = 0;
    const auto wakeSub = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                          [&wakes] { ++wakes; });
    int rowPaints = 0, rowWakes = 0, quietWakes = 0;
    const int laidOutBefore = list.delegate()->rowsLaidOut();
    mark("changed rows: start");
    g_profiling = qEnvironmentVariableIsSet("PEXO_BENCH_EVENTS");
    for (int i = 0; i < kChangedRows; ++i) {
        const QString tid = tids.value(i * 7);
        const QString conversationId = kMe + QStringLiteral("|2|") + tid;
        QElapsedTimer wall;
        wall.start();
        const double before = threadCpuMs();
        const int paintsBefore = paints.count;
        const int wakesBefore = wakes;
        mark("changed row: send");
        changedRowWindow(server, tid, i);
        const auto &rows = blocs.conversationList().state().rows();
        if (rows.isEmpty() || rows.at(0)->conversationId() != conversationId) {
            std::printf("the changed row %s did not reach the top\n", qPrintable(conversationId));
            return false;
        }
        const double rowCpu = threadCpuMs() - before;
        const double rowMs = ms(wall);
        rowPaints += paints.count - paintsBefore;
        rowWakes += wakes - wakesBefore;
        const int quietWakesBefore = wakes;
        mark("changed row: quiet");
        QElapsedTimer quiet;
        quiet.start();
        const double quietBefore = threadCpuMs();
        runFor(int(rowMs));
        const double idle = (threadCpuMs() - quietBefore) * rowMs / std::max(1.0, ms(quiet));
        idleSum += idle;
        quietWakes += wakes - quietWakesBefore;
        const double used = rowCpu - idle;
        each.push_back(used);
        cpu += used;
    }
    mark("changed rows: end");
    QObject::disconnect(wakeSub);
    list.listView()->viewport()->removeEventFilter(&paints);
    if (qEnvironmentVariableIsSet("PEXO_BENCH_MARKS")) {
        QStringList all;
        for (const double v : each)
            all << QString::number(v, 'f', 2);
        std::printf("-- each: %s\n", qPrintable(all.join(QLatin1Char(' '))));
    }
    std::printf("one changed row far from the top: %.2f ms client CPU (median %.2f, max %.2f; aim: < 1 ms)\n",
                cpu / kChangedRows, imbench::percentile(each, 0.5), imbench::percentile(each, 1.0));
    std::printf("  per changed row: %.1f list states, %.1f team-info fetches; model: %d resets, %d moved, %d inserted,"
                " %d removed, %d changed rows in all\n",
                double(states) / kChangedRows, double(g_teamFetches - fetchesBefore) / kChangedRows, sig.resets, sig.moved,
                sig.inserted, sig.removed, sig.changed);
    std::printf("  per changed row: %.1f IM conversation changes, %.1f row refreshes from the data cache\n",
                double(g_imChanges - changesBefore) / kChangedRows, double(g_refreshes - refreshesBefore) / kChangedRows);
    std::printf("  per changed row: %.1f paints of the list, %.1f rows laid out, %.1f wake-ups of the GUI thread (%.1f"
                " in as long a quiet stretch)\n", double(rowPaints) / kChangedRows,
                double(list.delegate()->rowsLaidOut() - laidOutBefore) / kChangedRows, double(rowWakes) / kChangedRows,
                double(quietWakes) / kChangedRows);
    std::printf("  (GUI-thread CPU in the %d ms from the send, less what the idle client"
                " used in as long right after: %.2f ms a row)\n", kSettleMs, idleSum / kChangedRows);

    if (g_profiling) {
        // Over the rows and the quiet stretches after them: the idle client's timers show too.
        g_profiling = false;
        std::vector<std::pair<double, QString>> all;
        for (auto it = g_eventCpu.cbegin(); it != g_eventCpu.cend(); ++it)
            all.emplace_back(it->first, it.key() + QStringLiteral(" (%1 in all)").arg(it->second));
        std::sort(all.begin(), all.end(), std::greater<>());
        for (std::size_t k = 0; k < std::min<std::size_t>(all.size(), 15); ++k)
            std::printf("  events: %.3f ms a row  %s\n", all[k].first / kChangedRows, qPrintable(all[k].second));
    }
    // For a profile of the changed rows alone.
    if (qEnvironmentVariableIsSet("PEXO_BENCH_EXIT_AFTER_ROWS"))
        std::exit(0);

    // Scrolling a painted screen at a time.
    QScrollBar *bar = list.listView()->verticalScrollBar();
    bar->setValue(0);
    runFor(100);
    QElapsedTimer st;
    st.start();
    int screens = 0;
    for (; screens < kScreens && bar->value() < bar->maximum(); ++screens) {
        bar->setValue(bar->value() + bar->pageStep());
        list.listView()->viewport()->repaint();
    }
    std::printf("a painted screen while scrolling: %.2f ms (%d screens)\n", ms(st) / std::max(1, screens), screens);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ProfilingApp app(argc, argv);
    // Nothing here quits the loops the benchmark waits in (as in the client).
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);
    g_previousHandler = qInstallMessageHandler(countingHandler);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        if (const int n = QString::fromLocal8Bit(argv[i]).toInt(); n > 0)
            counts << n;
    if (counts.isEmpty())
        counts = {5000, 20000};
    bool ok = true;
    for (const int n : counts)
        ok = bench(n) && ok;
    return ok ? 0 : 1;
}
