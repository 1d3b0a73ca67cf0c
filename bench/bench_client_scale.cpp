// The client at scale on its production path: started as main() starts it (the application
// graph, the production wiring, the sign-in page) against pexo-devserver in a process of its
// own, with the demo world plus N team conversations for customer service and three long chats
// (1,000, 5,000 and 10,000 messages). Only the client's CPU is counted (every thread of this
// process but the probe that drives the devserver and the X server's watcher), so the
// devserver's and the X server's work is not. Prints, per N: sign-in click to the first painted
// list and the longest GUI-thread stretch on the way; a changed row far from the top on its
// team's first touch and again; a message received into the open chat; the mouse wheel from the
// newest to the first of 5,000 messages with older pages coming in as it goes; resident memory
// at its peak from the painted list until the first events, while 6,000 messages arrive and
// after a quiet minute; then the sign-in once more after signing out (the device keeps the head
// of the list of the last session).
//
//   bench_client_scale [N...] [--x]     (default: 1000 5000 20000; each N in a process of its own)
//
// --x: as a user sees it. The client runs on the xcb platform against an Xvfb the bench starts
// (no window manager, no compositor); the sign-in click and the wheel come through the X server
// (XTEST), and a second connection to it watches the client's window (DAMAGE), so each figure also
// says when the X server had its pixels, and the wheel's frames are the window's changes there.
// Without --x the client runs offscreen and the wheel's frames are the list's own paints: that
// tells where the client's time goes, not what a user sees.
//
// Environment: PEXO_BENCH_ROWS (changed rows per pass, default 20), PEXO_BENCH_MESSAGES (received
// messages per chat, default 20), PEXO_BENCH_SETTLE_MS (what an event sets off later is its cost
// too, default 1300), PEXO_BENCH_IDLE_WINDOWS (idle windows per state, default 10: the client's
// own timers make one window differ from the next by about a millisecond), PEXO_BENCH_QUIET_MS
// (the quiet wait, default 60000), PEXO_BENCH_TRAFFIC (messages of the memory run, default 6000),
// PEXO_BENCH_WHEEL_MS (the wheel's pace, a notch every so many ms, default 8),
// PEXO_BENCH_WHEEL_PAST_MS (the hand turns on so long past the first message, default 0),
// PEXO_BENCH_PHASES (the phases after the sign-in, in their order: default
// rows,received,wheel,memory,again), PEXO_BENCH_DISPLAY and PEXO_BENCH_X_CPUS (--x: the display
// to take and the CPUs of the X server, see bench_x_screen.h), PEXO_DEVSERVER (the devserver
// program), PEXO_BENCH_DEVSERVER_CPUS (its CPUs, as taskset -c takes them), PEXO_BENCH_MARKS (a line with the monotonic time at the sign-in's click and painted
// list, at the start and end of the changed rows, received messages and wheel, and at each wheel
// frame over 16 ms), PEXO_BENCH_LOG (the client's debug lines, with that time), PEXO_BENCH_VALUES
// (every event's and idle window's figure, sorted, and the window's frames around the wheel's end).

#include "api/api_config.h"
#include "bench_client_loop.h"
#include "bench_x_screen.h"
#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "app/app_graph.h"
#include "app/startup.h"
#include "presentation/auth/agreement_checkbox.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/conversations/conversation_row_delegate.h"
#include "presentation/conversations/conversation_rows_view.h"
#include "presentation/pexo_app.h"
#include "recording_server.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/storage_service.h"
#include "ui/login_input.h"
#include "utils/bloc.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <malloc.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clientbench::monotonicMs;
using clientbench::residentKiB;
using clientbench::runFor;
using clientbench::waitUntil;
using clientbench::waitUntilIdle;

const QString kService = QStringLiteral("demo_service");
const QString kServicePhone = QStringLiteral("13800000004");
const QString kMerchant = QStringLiteral("demo_merchant");
const QString kPassword = QStringLiteral("pexo123456");

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v >= 0 ? v : fallback;
}

const int kRows = envInt("PEXO_BENCH_ROWS", 20);
const int kMessages = envInt("PEXO_BENCH_MESSAGES", 20);
const int kSettleMs = envInt("PEXO_BENCH_SETTLE_MS", 1300);
const int kQuietMs = envInt("PEXO_BENCH_QUIET_MS", 60000);
const int kTraffic = envInt("PEXO_BENCH_TRAFFIC", 6000);
const int kIdleWindows = std::max(1, envInt("PEXO_BENCH_IDLE_WINDOWS", 10));
const int kWheelMs = std::max(1, envInt("PEXO_BENCH_WHEEL_MS", 8));
constexpr int kWheelChat = 5000;

// PEXO_BENCH_PHASES: the phases after the sign-in, in the order to run them.
QList<QByteArray> phases()
{
    const QByteArray chosen = qgetenv("PEXO_BENCH_PHASES");
    return (chosen.isEmpty() ? QByteArray("rows,received,wheel,memory,again") : chosen).split(',');
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// --x: the client on the xcb platform against an Xvfb of the run, its frames read at the server.
clientbench::XScreen *g_screen = nullptr;

QByteArray xCpusText()
{
    const QByteArray cpus = clientbench::xCpus();
    return cpus.isEmpty() ? QByteArray("those of the bench") : cpus;
}

// CPU time of a thread of this process, in ms, from the scheduler's own count (ns).
double taskCpuMs(const QString &tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(0).toDouble() / 1e6;
}

double heapInUseMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// The probe: a thread of its own that talks to the devserver (plain blocking HTTP) and reads
// the other threads' CPU, so neither counts as the client's.
class Probe {
public:
    explicit Probe(quint16 port) : m_port(port)
    {
        m_thread = std::thread([this] { loop(); });
    }
    ~Probe()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }

    // Runs f on the probe; the caller's thread sleeps meanwhile.
    template <class F>
    auto call(F f) -> decltype(f())
    {
        return start(std::move(f)).get();
    }
    template <class F>
    auto start(F f) -> std::future<decltype(f())>
    {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto out = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back([task] { (*task)(); });
        }
        m_cv.notify_one();
        return out;
    }

    // On the probe only.
    QJsonObject post(const QString &path, const QJsonObject &body) const
    {
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const QByteArray request = "POST /_dev" + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
                                   + QByteArray::number(json.size()) + "\r\n\r\n" + json;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray answer;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            qsizetype sent = 0;
            while (sent < request.size()) {
                const ssize_t n = ::write(fd, request.constData() + sent, size_t(request.size() - sent));
                if (n <= 0)
                    break;
                sent += n;
            }
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                answer.append(buf, n);
        }
        ::close(fd);
        const qsizetype from = answer.indexOf("\r\n\r\n");
        const qsizetype open = answer.indexOf('{', from);
        const qsizetype close = answer.lastIndexOf('}');
        if (from < 0 || open < 0 || close < open)
            return {};
        return QJsonDocument::fromJson(answer.mid(open, close - open + 1)).object();
    }
    // Every thread of this process but the probe and the X server's watcher, also those that
    // ended (a pool's idle threads end after a while).
    static double clientCpuMs()
    {
        timespec all{}, own{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
        return (all.tv_sec - own.tv_sec) * 1e3 + (all.tv_nsec - own.tv_nsec) / 1e6
               - (g_screen ? g_screen->threadCpuMs() : 0);
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    quint16 m_port;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

// The client's CPU (all threads but the probe) and the GUI thread's alone.
struct Cpu {
    double all = 0, gui = 0;
};
Cpu cpuNow(Probe &probe)
{
    return probe.call([] { return Cpu{Probe::clientCpuMs(), taskCpuMs(QString::number(::getpid()))}; });
}
Cpu operator-(Cpu a, Cpu b) { return {a.all - b.all, a.gui - b.gui}; }

// The GUI thread's stretches: from waking up to blocking again.
class Stretches : public QObject {
public:
    Stretches()
    {
        auto *d = QAbstractEventDispatcher::instance();
        connect(d, &QAbstractEventDispatcher::awake, this, [this] {
            ++m_wakeUps;
            if (!m_running) {
                m_running = true;
                m_timer.start();
            }
        });
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (m_running) {
                m_running = false;
                m_longest = std::max(m_longest, ms(m_timer));
            }
        });
    }
    void reset() { m_longest = 0; }
    double longest() const { return m_longest; }
    // Times the GUI thread woke up so far.
    int wakeUps() const { return m_wakeUps; }

private:
    bool m_running = false;
    int m_wakeUps = 0;
    QElapsedTimer m_timer;
    double m_longest = 0;
};

// The first paint of the 全部 list with rows in it.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer &since) : m_since(since) {}
    double at = -1;
    double atMonotonicMs = -1;
    QPointer<QWidget> painted; // the list's viewport
    int rows = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (at < 0 && e->type() == QEvent::Paint && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            if (qobject_cast<QListView *>(w->parentWidget())) {
                for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
                    if (auto *list = qobject_cast<ConversationList *>(p)) {
                        if (list->objectName() == QLatin1String("conversationListAll")
                            && list->shows() == ConversationList::Shows::rows && list->model()->rowCount() > 0) {
                            at = ms(m_since);
                            atMonotonicMs = monotonicMs();
                            painted = w;
                            rows = list->model()->rowCount();
                        }
                        break;
                    }
                }
            }
        }
        return QObject::eventFilter(o, e);
    }

private:
    const QElapsedTimer &m_since;
};

// The client's debug lines are dropped here (on a terminal they cost more than the work they
// tell of).
QtMessageHandler g_previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &text)
{
    static const bool all = qEnvironmentVariableIsSet("PEXO_BENCH_LOG");
    if (all && type < QtWarningMsg) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("[%.6f] %s\n", double(now.tv_sec) + now.tv_nsec / 1e9, qPrintable(text));
        return;
    }
    if (type >= QtWarningMsg && g_previousHandler)
        g_previousHandler(type, ctx, text);
}

template <class T>
T *shown(const QString &objectName)
{
    T *found = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        for (T *w : top->findChildren<T *>())
            if (w->objectName() == objectName && w->isVisible())
                found = w;
    return found;
}

ChatMessageList *openMessageList()
{
    auto *detail = shown<QWidget>(QStringLiteral("chatDetailAll"));
    if (!detail)
        return nullptr;
    for (auto *list : detail->findChildren<ChatMessageList *>())
        if (list->isVisible())
            return list;
    return nullptr;
}

// The paints of a widget, as the client starts them (offscreen, where no server sees the frames,
// they are the frames), and the wheel events it took between two paints.
class PaintLog : public QObject {
public:
    std::vector<double> at, cpu; // monotonic, and the painting thread's CPU
    int wheels = 0, mostWheels = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            at.push_back(monotonicMs());
            timespec own{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
            cpu.push_back(own.tv_sec * 1e3 + own.tv_nsec / 1e6);
            wheels = 0;
        } else if (e->type() == QEvent::Wheel) {
            mostWheels = std::max(mostWheels, ++wheels);
        }
        return QObject::eventFilter(o, e);
    }
};

struct Spread {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() const
    {
        if (v.empty())
            return 0;
        auto s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
    double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    // PEXO_BENCH_VALUES: every value, sorted, after the label.
    void printValues(const char *label) const
    {
        if (!qEnvironmentVariableIsSet("PEXO_BENCH_VALUES"))
            return;
        auto sorted = v;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %s:", label);
        for (double x : sorted)
            std::printf(" %.2f", x);
        std::printf("\n");
    }
};

// The idle client's CPU over one event's window (its timers), taken off each event's figure.
Cpu g_idle;
double g_idleWakeUps = 0;

// Team-info lookups of the business data cache per event, as it counts them: asked of the IM
// (which answers a kept team on the device, so not a round trip; the e2e suite of the kept
// teams counts those at the devserver), and taken from the device as the row is built.
struct Lookups {
    double asked = 0, kept = 0;
};
Lookups lookupsSince(const GroupCache::Lookups &before, int events)
{
    const GroupCache::Lookups now = BizDataProvider::instance().teamLookups();
    const double n = std::max(1, events);
    return {(now.asked - before.asked) / n, (now.kept - before.kept) / n};
}

void printSpread(const char *what, const Spread &all, const Spread &gui, const Spread &wall, const Spread &wakeUps,
                 Lookups lookups, const Spread &screen)
{
    std::printf("%-46s client CPU median %.2f ms (min %.2f, max %.2f), GUI thread %.2f ms, net of the idle window; "
                "shown after %.1f ms; team-info lookups per event %.1f asked of the IM, %.1f from the device at once; "
                "GUI thread woke %.0f times (idle window %.0f)\n",
                what, all.median() - g_idle.all, all.min() - g_idle.all, all.max() - g_idle.all,
                gui.median() - g_idle.gui, wall.median(), lookups.asked, lookups.kept, wakeUps.median(), g_idleWakeUps);
    if (g_screen)
        std::printf("  on the X server's screen after %.1f ms (median; min %.1f, max %.1f; %zu of %zu events seen there)\n",
                    screen.median(), screen.min(), screen.max(), screen.v.size(), all.v.size());
    all.printValues("each event's client CPU (ms, before the idle window is taken off)");
    screen.printValues("each event on the X server's screen after (ms)");
    std::fflush(stdout);
}

// A widget's place in its window, where the X server reports the window's damage.
QRect inWindow(const QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

class Devserver {
public:
    bool start(const QString &program, quint16 port, const QString &dir)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QStringList args{QStringLiteral("--port"), QString::number(port), QStringLiteral("--db"),
                         dir + QStringLiteral("/dev.sqlite"), QStringLiteral("--uploads"),
                         dir + QStringLiteral("/uploads"), QStringLiteral("--seed"), QStringLiteral("demo")};
        // PEXO_BENCH_DEVSERVER_CPUS: its own CPUs (as taskset -c takes them), off the client's.
        if (const QString cpus = qEnvironmentVariable("PEXO_BENCH_DEVSERVER_CPUS"); !cpus.isEmpty())
            m_process.start(QStringLiteral("taskset"), QStringList{QStringLiteral("-c"), cpus, program} + args);
        else
            m_process.start(program, args);
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && m_process.state() != QProcess::NotRunning && !out.contains("listening on")) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        return out.contains("listening on");
    }
    ~Devserver()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Run {
    int count;
    QTemporaryDir dir;
    quint16 port = freePort();
    Devserver server;
    std::unique_ptr<Probe> probe;
    Stretches stretches;
    PexoApp *window = nullptr;
    QStringList tids;
    QString chat1k, chat10k, chat5k;
    QElapsedTimer peakSince; // from the painted list of the sign-in

    bool fail(const char *why)
    {
        std::printf("FAILED: %s\n", why);
        std::fflush(stdout);
        return false;
    }

    ConversationList *list() const { return shown<ConversationList>(QStringLiteral("conversationListAll")); }

    bool seed()
    {
        QString program = qEnvironmentVariable("PEXO_DEVSERVER");
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + QStringLiteral("/../devserver/pexo-devserver");
        QDir(dir.path()).mkpath(QStringLiteral("uploads"));
        if (!server.start(program, port, dir.path()))
            return fail("the devserver did not start");
        probe = std::make_unique<Probe>(port);
        QElapsedTimer t;
        t.start();
        const QJsonObject teams = probe->call([&] {
            return probe->post(QStringLiteral("/im/seed/teams"),
                               {{"owner", kMerchant}, {"member", kService}, {"count", count}});
        });
        for (const auto &v : teams.value("data").toObject().value("tids").toArray())
            tids << v.toString();
        if (tids.size() != count)
            return fail("the teams were not seeded");
        auto longChat = [&](const QString &name, int messages) {
            return probe->call([&] {
                const QString tid = probe->post(QStringLiteral("/im/team/create"),
                                                {{"owner", kMerchant}, {"name", name}, {"members", QJsonArray{kService}}})
                                        .value("data").toObject().value("tid").toString();
                probe->post(QStringLiteral("/im/seed/history"),
                            {{"from", kMerchant}, {"teamId", tid}, {"count", messages}});
                return tid;
            });
        };
        chat1k = longChat(QStringLiteral("长聊一千"), 1000);
        chat10k = longChat(QStringLiteral("长聊一万"), 10000);
        chat5k = longChat(QStringLiteral("长聊五千"), kWheelChat);
        if (chat1k.isEmpty() || chat10k.isEmpty() || chat5k.isEmpty())
            return fail("the long chats were not seeded");
        std::printf("seeded %d team conversations and chats of 1,000, 5,000 and 10,000 messages in %.0f ms\n", count,
                    ms(t));
        return true;
    }

    bool startClient()
    {
        const QString home = dir.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", (home + QStringLiteral("/documents")).toUtf8());
        ApiConfig api = ApiConfig::fromBuildSettings();
        api.baseUrl = QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port);
        HttpClient::reset(api);
        StorageService::instance().setTokenProtector(std::make_unique<test_support::FakeTokenProtector>());
        appGraph();
        im::InitOptions im = NimService::defaultInitOptions();
        im.sdkRootDir = home + QStringLiteral("/im");
        im.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
        NimService::instance().setInitOptions(im);
        QApplication::setQuitOnLastWindowClosed(false);
        window = new PexoApp(appPages());
        prepareWindow(*window);
        PexoApp *root = window;
        utils::fireAndForget("bench", [root] { return startServices(*root); });
        if (!waitUntil([this] { return window->isVisible() && window->currentPage() == AppPage::login; }, 20000))
            return fail("the sign-in page did not show");
        if (g_screen)
            g_screen->watch(quint32(window->winId()));
        return true;
    }

    // Signed out and in again on this device: the list of the last session is on the disk.
    bool signInAgain()
    {
        utils::fireAndForget("bench", [] { return AuthService::instance().logout(); });
        if (!waitUntil([this] { return window->currentPage() == AppPage::login; }, 20000))
            return fail("the sign-in page did not come back after signing out");
        runFor(2000);
        std::printf("signed in again on this device:\n");
        return signIn();
    }

    bool signIn()
    {
        auto *link = shown<QWidget>(QStringLiteral("toPasswordLink"));
        if (!shown<QWidget>(QStringLiteral("passwordLoginForm")) && link)
            QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        if (!waitUntil([] { return shown<QWidget>(QStringLiteral("passwordLoginForm")) != nullptr; }, 5000))
            return fail("no password form");
        QWidget *form = shown<QWidget>(QStringLiteral("passwordLoginForm"));
        auto *phone = form->findChild<LoginInput *>("phoneInput");
        auto *password = form->findChild<LoginInput *>("passwordInput");
        auto *agreement = form->findChild<AgreementCheckbox *>();
        auto *submit = form->findChild<AuthSubmitButton *>();
        if (!phone || !password || !agreement || !submit)
            return fail("the password form lacks a field");
        // What a field kept from the last sign-in is typed over.
        for (auto *input : {phone, password}) {
            QTest::keyClick(input->field(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(input->field(), Qt::Key_Delete);
        }
        QTest::keyClicks(phone->field(), kServicePhone);
        QTest::keyClicks(password->field(), kPassword);
        if (!agreement->isTicked()) {
            QWidget *box = agreement->findChild<QWidget *>("agreementBox");
            QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        }
        if (!waitUntil([agreement] { return agreement->isTicked(); }, 5000))
            return fail("the agreement box did not tick");
        runFor(500);

        QElapsedTimer since;
        FirstPaint paint(since);
        qApp->installEventFilter(&paint);
        // On X the pointer comes over the button before the click, as a hand's does.
        const QPoint at = submit->mapToGlobal(submit->rect().center());
        if (g_screen) {
            g_screen->movePointer(at);
            runFor(300);
        }
        const Cpu before = cpuNow(*probe);
        stretches.reset();
        since.start();
        const double clickedAt = monotonicMs();
        clientbench::mark("sign-in: click");
        if (g_screen)
            g_screen->click(at);
        else
            QTest::mouseClick(submit, Qt::LeftButton, {}, submit->rect().center());
        const bool painted = waitUntil([&] { return paint.at >= 0; }, 60000);
        clientbench::mark("sign-in: list painted");
        clientbench::resetPeakResident();
        peakSince.start();
        const double longest = stretches.longest();
        const Cpu used = cpuNow(*probe) - before;
        qApp->removeEventFilter(&paint);
        if (!painted)
            return fail("no painted list");
        std::printf("sign-in click to the first painted list:       %.0f ms (%d rows); client CPU %.0f ms, GUI thread "
                    "%.0f ms; longest GUI-thread stretch %.1f ms\n",
                    paint.at, paint.rows, used.all, used.gui, longest);
        if (g_screen) {
            double shownAt = -1;
            waitUntil([&] {
                shownAt = paint.painted ? g_screen->firstFrameOver(inWindow(paint.painted), paint.atMonotonicMs) : -1;
                return shownAt >= 0;
            }, 2000);
            std::printf("  on the X server's screen %.0f ms after the click (the first frame of the list's rows there)\n",
                        shownAt < 0 ? -1.0 : shownAt - clickedAt);
        }
        // Every conversation listed, then quiet.
        const int expected = count + 3;
        QElapsedTimer all;
        all.start();
        QPointer<ConversationList> found;
        waitUntil([&] {
            if (!found)
                found = list();
            return found && found->model()->rowCount() >= expected;
        }, 120000);
        std::printf("all %d rows listed after %.0f ms; longest GUI-thread stretch since the click %.1f ms\n",
                    list() ? list()->model()->rowCount() : 0, paint.at + ms(all), stretches.longest());
        runFor(3000);
        return true;
    }

    // Layouts of every row of the 全部 list so far (a row moved to the top needs none).
    int fullLayouts() const
    {
        auto *view = list() ? dynamic_cast<ConversationRowsView *>(list()->listView()) : nullptr;
        return view ? view->fullLayouts() : 0;
    }

    // The conversation's row is among the first ones and says text.
    // Looked at every millisecond of an event's wait: the list is found before (a search of the
    // widget tree would count as the client's own work).
    static bool rowShows(ConversationList *l, const QString &id, const QString &text)
    {
        ConversationListModel *m = l->model();
        for (int i = 0; i < std::min(12, m->rowCount()); ++i)
            if (m->row(i)->conversationId() == id)
                return l->delegate()->lookOf(*m->row(i)).line.contains(text);
        return false;
    }

    // The median of a few idle windows as long as an event's, in the state the next events
    // come in (an open chat's composer blinks its caret meanwhile).
    void idle(const char *state)
    {
        Spread all, gui, wakeUps;
        clientbench::mark("idle: start");
        for (int i = 0; i < kIdleWindows; ++i) {
            const Cpu before = cpuNow(*probe);
            const int woke = stretches.wakeUps();
            runFor(kSettleMs);
            const Cpu used = cpuNow(*probe) - before;
            all.add(used.all);
            gui.add(used.gui);
            wakeUps.add(stretches.wakeUps() - woke);
        }
        clientbench::mark("idle: end");
        g_idle = {all.median(), gui.median()};
        all.printValues("each idle window's client CPU (ms)");
        g_idleWakeUps = wakeUps.median();
        std::printf("idle client for %d ms (the window of each event), %s: client CPU median %.2f ms (min %.2f, max "
                    "%.2f over %d windows), GUI thread %.2f ms\n",
                    kSettleMs, state, g_idle.all, all.min(), all.max(), kIdleWindows, g_idle.gui);
    }

    bool changedRows()
    {
        int seq = 0;
        for (int pass = 0; pass < 2; ++pass) {
            Spread all, gui, wall, wakeUps, screen;
            const GroupCache::Lookups lookupsBefore = BizDataProvider::instance().teamLookups();
            const int layoutsBefore = fullLayouts();
            ConversationList *shownList = list();
            if (!shownList)
                return fail("the conversation list is not shown");
            const auto countsBefore = shownList->model()->counts();
            const QRect listArea = inWindow(shownList->listView()->viewport());
            clientbench::mark(pass == 0 ? "changed rows, first touch: start" : "changed rows again: start");
            for (int i = 0; i < kRows && i < tids.size(); ++i) {
                const QString tid = tids[i];
                const QString id = kService + QStringLiteral("|2|") + tid;
                const QString text = QStringLiteral("变更 %1").arg(++seq);
                const Cpu before = cpuNow(*probe);
                const int woke = stretches.wakeUps();
                QElapsedTimer t;
                t.start();
                const double sentAt = monotonicMs();
                probe->call([&] {
                    return probe->post(QStringLiteral("/im/send"),
                                       {{"from", kMerchant}, {"teamId", tid}, {"text", text}});
                });
                if (!waitUntilIdle([&] { return rowShows(shownList, id, text); }, 10000))
                    return fail("a changed row did not reach the top");
                wall.add(ms(t));
                runFor(kSettleMs);
                const Cpu used = cpuNow(*probe) - before;
                all.add(used.all);
                gui.add(used.gui);
                wakeUps.add(stretches.wakeUps() - woke);
                if (g_screen)
                    if (const double at = g_screen->firstFrameOver(listArea, sentAt); at >= 0)
                        screen.add(at - sentAt);
            }
            clientbench::mark("changed rows: end");
            printSpread(pass == 0 ? "changed row, first touch of its team:" : "the same rows changed again:", all, gui,
                        wall, wakeUps, lookupsSince(lookupsBefore, kRows), screen);
            const auto counts = list()->model()->counts();
            std::printf("  full layouts of the list's rows per event: %.1f (model: %d resets, %d inserted, %d removed, "
                        "%d moved, %d changed)\n",
                        double(fullLayouts() - layoutsBefore) / std::max(1, kRows), counts.resets - countsBefore.resets,
                        counts.inserted - countsBefore.inserted, counts.removed - countsBefore.removed,
                        counts.moved - countsBefore.moved, counts.changed - countsBefore.changed);
        }
        return true;
    }

    bool openChat(const QString &tid)
    {
        const QString id = kService + QStringLiteral("|2|") + tid;
        ConversationList *l = list();
        const int i = l->model()->indexOfId(id);
        if (i < 0)
            return fail("no row of a long chat");
        QListView *view = l->listView();
        const QModelIndex index = l->model()->index(i);
        view->scrollTo(index);
        runFor(100);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        if (!waitUntil(
                [&] {
                    ChatMessageList *m = openMessageList();
                    return m && m->conversation() == id && m->rows()->isVisible() && m->rows()->builtRowCount() > 0;
                },
                20000))
            return fail("a long chat did not open");
        runFor(3000);
        return true;
    }

    bool received(const QString &tid, const char *what)
    {
        if (!openChat(tid))
            return false;
        ChatMessageList *m = openMessageList();
        idle("the chat open");
        Spread all, gui, wall, wakeUps, screen;
        const QRect listArea = inWindow(m->rows()->viewport());
        const GroupCache::Lookups lookupsBefore = BizDataProvider::instance().teamLookups();
        clientbench::mark(what);
        for (int i = 0; i < kMessages; ++i) {
            const int rowsBefore = m->rows()->rowCount();
            const Cpu before = cpuNow(*probe);
            const int woke = stretches.wakeUps();
            QElapsedTimer t;
            t.start();
            const double sentAt = monotonicMs();
            probe->call([&] {
                return probe->post(QStringLiteral("/im/send"), {{"from", kMerchant},
                                                                {"teamId", tid},
                                                                {"text", QStringLiteral("新到的消息 %1").arg(i)}});
            });
            if (!waitUntilIdle([&] { return m->rows()->rowCount() > rowsBefore; }, 10000))
                return fail("a received message did not show");
            wall.add(ms(t));
            runFor(kSettleMs);
            const Cpu used = cpuNow(*probe) - before;
            all.add(used.all);
            gui.add(used.gui);
            wakeUps.add(stretches.wakeUps() - woke);
            if (g_screen)
                if (const double at = g_screen->firstFrameOver(listArea, sentAt); at >= 0)
                    screen.add(at - sentAt);
        }
        clientbench::mark("received: end");
        printSpread(what, all, gui, wall, wakeUps, lookupsSince(lookupsBefore, kMessages), screen);
        return true;
    }

    // The mouse wheel turned up from the newest message of a long chat to its first, a notch
    // every PEXO_BENCH_WHEEL_MS, while the history brings older pages in as it goes. A frame is
    // a change of the list's pixels; its time, the time since the one before. On X the frames are
    // the damage the server reports; offscreen (no server sees them) the list's paints.
    bool wheel(const QString &tid)
    {
        if (!openChat(tid))
            return false;
        ChatMessageList *m = openMessageList();
        VirtualRowList *rows = m->rows();
        QWidget *viewport = rows->viewport();
        const QRect area = inWindow(rows);
        const QPoint local = viewport->rect().center();
        const QPoint global = viewport->mapToGlobal(local);
        const auto atFirst = [&] {
            const TabHistory &tab = m->history().state().tabFor(ChatType::all);
            return !tab.hasMore && !tab.loadingMore && rows->distanceFromTop() == 0;
        };
        PaintLog paints;
        if (g_screen) {
            g_screen->movePointer(global);
            runFor(300);
            g_screen->forgetFrames();
        }
        viewport->installEventFilter(&paints);
        const Cpu before = cpuNow(*probe);
        clientbench::mark("wheel: start");
        std::atomic<bool> stop{false};
        int notches = 0;
        double firstNotch = -1;
        std::thread hand;
        if (g_screen) {
            g_screen->startWheel(kWheelMs);
        } else {
            hand = std::thread([&, viewport] {
                for (double next = monotonicMs(); !stop; next += kWheelMs) {
                    const double wait = next - monotonicMs();
                    if (wait > 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(qint64(wait * 1000)));
                    if (firstNotch < 0)
                        firstNotch = monotonicMs();
                    QCoreApplication::postEvent(viewport, new QWheelEvent(local, global, QPoint(), QPoint(0, 120),
                                                                          Qt::NoButton, Qt::NoModifier,
                                                                          Qt::NoScrollPhase, false));
                    ++notches;
                }
            });
        }
        const bool reached = waitUntil(atFirst, 600000, 20);
        const double end = monotonicMs();
        // A hand goes on turning a moment past the top.
        runFor(envInt("PEXO_BENCH_WHEEL_PAST_MS", 0));
        if (g_screen) {
            std::tie(notches, firstNotch) = g_screen->stopWheel();
        } else {
            stop = true;
            hand.join();
        }
        clientbench::mark("wheel: the first message");
        const Cpu used = cpuNow(*probe) - before;
        runFor(2000);
        viewport->removeEventFilter(&paints);
        if (!reached)
            return fail("the wheel did not reach the first message");
        // The frames up to the first message (and the one that shows it, a moment later).
        // With the GUI thread's CPU at each: what a frame cost it, and how much of it it waited.
        std::vector<std::pair<double, double>> at;
        if (g_screen) {
            for (const auto &f : g_screen->frames(firstNotch))
                if (f.area.intersects(area) && f.atMs <= end + 100)
                    at.emplace_back(f.atMs, f.clientCpuMs);
        } else {
            for (std::size_t i = 0; i < paints.at.size(); ++i)
                if (paints.at[i] >= firstNotch && paints.at[i] <= end + 100)
                    at.emplace_back(paints.at[i], paints.cpu[i]);
        }
        std::vector<double> frames, frameCpu;
        for (std::size_t i = 0; i < at.size(); ++i) {
            frames.push_back(at[i].first - (i == 0 ? firstNotch : at[i - 1].first));
            frameCpu.push_back(i == 0 ? 0 : at[i].second - at[i - 1].second);
        }
        std::vector<double> sorted = frames;
        std::sort(sorted.begin(), sorted.end());
        const auto over = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; });
        const auto pick = [&](std::size_t n) { return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, n)]; };
        std::printf("wheel from the newest to the first of %d messages (%s): %zu frames for %d notches, one per %d ms, "
                    "over %.1f s; %ld over 16 ms, worst %.1f ms, p99 %.1f ms, median %.1f ms; client CPU %.0f ms "
                    "(%.2f ms a frame), GUI thread %.0f ms\n",
                    rows->rowCount(), g_screen ? "frames at the X server" : "offscreen: the list's paints",
                    frames.size(), notches, kWheelMs, (end - firstNotch) / 1000, long(over),
                    sorted.empty() ? 0 : sorted.back(), pick(sorted.size() * 99 / 100), pick(sorted.size() / 2),
                    used.all, used.all / std::max<std::size_t>(1, frames.size()), used.gui);
        // A long frame the GUI thread spent working is the client's; one it spent waiting was
        // the machine's (not scheduled, or waiting for the X server's answer).
        int busy = 0;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i] > 16.0 && frameCpu[i] > 16.0)
                ++busy;
        std::printf("  of the frames over 16 ms, %d with over 16 ms of the GUI thread's CPU in them, %ld with less (it "
                    "waited); the list painted %zu times, taking up to %d wheel notches between two paints\n",
                    busy, long(over) - busy, paints.at.size(), paints.mostWheels);
        // Where the longest ones were: a page coming in, the first message reached.
        std::vector<std::size_t> order(frames.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return frames[a] > frames[b]; });
        std::printf("  longest frames:");
        for (std::size_t k = 0; k < std::min<std::size_t>(5, order.size()); ++k)
            std::printf(" %.1f ms (GUI thread %.1f ms, %.2f s before the end)", frames[order[k]], frameCpu[order[k]],
                        (end - at[order[k]].first) / 1000);
        std::printf("\n");
        if (g_screen && qEnvironmentVariableIsSet("PEXO_BENCH_VALUES")) {
            std::printf("  frames of the window around the end:");
            for (const auto &f : g_screen->frames(end - 300))
                std::printf(" %+.1f ms (%d,%d %dx%d)", f.atMs - end, f.area.x(), f.area.y(), f.area.width(),
                            f.area.height());
            std::printf("\n");
        }
        if (qEnvironmentVariableIsSet("PEXO_BENCH_MARKS"))
            for (std::size_t i = 0; i < frames.size(); ++i)
                if (frames[i] > 16.0)
                    std::printf("-- frame of %.1f ms ending at monotonic %.6f s\n", frames[i], at[i].first / 1000);
        std::fflush(stdout);
        return true;
    }

    void memory()
    {
        // Across 300 chats far from the top, and the open one.
        const int chats = std::min<int>(300, int(tids.size()) - kRows);
        auto traffic = [&](int from, int to) {
            auto done = probe->start([&, from, to] {
                for (int i = from; i < to; ++i) {
                    const QString tid = i % 10 == 0 ? chat10k : tids[kRows + i % std::max(1, chats)];
                    probe->post(QStringLiteral("/im/send"),
                                {{"from", kMerchant}, {"teamId", tid}, {"text", QStringLiteral("流量 %1").arg(i)}});
                }
                return 0;
            });
            waitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600000);
            runFor(2000);
        };
        std::printf("memory: resident %.1f MiB, heap in use %.1f MiB before the traffic\n", residentKiB() / 1024.0,
                    heapInUseMiB());
        const int step = std::max(1, kTraffic / 3);
        const Cpu before = cpuNow(*probe);
        for (int sent = 0; sent < kTraffic; sent += step) {
            traffic(sent, std::min(kTraffic, sent + step));
            std::printf("memory: resident %.1f MiB, heap in use %.1f MiB after %d received messages\n",
                        residentKiB() / 1024.0, heapInUseMiB(), std::min(kTraffic, sent + step));
            std::fflush(stdout);
        }
        const Cpu used = cpuNow(*probe) - before;
        std::printf("memory: client CPU %.0f ms for %d messages (%.2f ms each)\n", used.all, kTraffic,
                    used.all / std::max(1, kTraffic));
        const Cpu quietBefore = cpuNow(*probe);
        runFor(kQuietMs);
        const Cpu quiet = cpuNow(*probe) - quietBefore;
        std::printf("memory: resident %.1f MiB, heap in use %.1f MiB after a quiet %d s (client CPU %.0f ms)\n",
                    residentKiB() / 1024.0, heapInUseMiB(), kQuietMs / 1000, quiet.all);
        std::fflush(stdout);
    }

    bool go()
    {
        std::printf("\n== %d conversations (and the demo world's) ==\n", count);
        std::fflush(stdout);
        if (!seed() || !startClient() || !signIn())
            return false;
        idle("the list shown");
        // What the rest of the sign-in holds on top of the list (the kept teams of a device that
        // keeps none yet are read then), before the idle trim hands free pages back.
        std::printf("resident memory after the list: peak %.1f MiB in the %.0f s since it was painted, %.1f MiB now\n",
                    clientbench::statusKiB("VmHWM") / 1024.0, ms(peakSince) / 1000, residentKiB() / 1024.0);
        for (const QByteArray &phase : phases()) {
            bool ok = true;
            if (phase == "rows")
                ok = changedRows();
            else if (phase == "received")
                ok = received(chat1k, "message received into the open chat (1,000):")
                     && received(chat10k, "message received into the open chat (10,000):");
            else if (phase == "wheel")
                ok = wheel(chat5k);
            else if (phase == "memory")
                memory();
            else if (phase == "again")
                ok = signInAgain();
            else
                ok = fail("PEXO_BENCH_PHASES names a phase there is not (rows, received, wheel, memory, again)");
            if (!ok)
                return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QList<int> counts;
    bool onX = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--x")
            onX = true;
        else if (const int n = QByteArray(argv[i]).toInt(); n > 0)
            counts << n;
    }
    if (counts.isEmpty())
        counts = {1000, 5000, 20000};
    if (counts.size() > 1) {
        // The client's services live once per process: one process per world.
        QCoreApplication app(argc, argv);
        int code = 0;
        for (int n : counts) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            QStringList args{QString::number(n)};
            if (onX)
                args << QStringLiteral("--x");
            child.start(QCoreApplication::applicationFilePath(), args);
            child.waitForFinished(-1);
            code = std::max(code, child.exitCode());
        }
        return code;
    }
    clientbench::XServer xserver;
    if (onX) {
        if (!xserver.start()) {
            std::printf("FAILED: Xvfb did not start\n");
            return 1;
        }
        qputenv("DISPLAY", xserver.display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        std::printf("on the X server %s (Xvfb, xcb platform, no window manager), X server CPUs %s\n",
                    qPrintable(xserver.display), xCpusText().constData());
        std::fflush(stdout);
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    clientbench::XScreen screen;
    if (onX) {
        if (!screen.open(xserver.display)) {
            std::printf("FAILED: no DAMAGE or XTEST on %s\n", qPrintable(xserver.display));
            return 1;
        }
        g_screen = &screen;
        screen.watchThread(pthread_self());
    }
    g_previousHandler = qInstallMessageHandler(quietHandler);
    auto *run = new Run{counts.first()};
    const bool ok = run->go();
    delete run->window;
    QTest::qWait(0);
    delete run;
    std::fflush(stdout);
    xserver.stop();
    // The services' teardown at exit is not what is measured.
    ::_exit(ok ? 0 : 1);
}
