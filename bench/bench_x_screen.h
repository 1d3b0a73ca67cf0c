#pragma once

// The X server a client bench runs the client on, and the user at it: an Xvfb started for the
// run (no window manager, no compositor, as the pixel suites run), the mouse driven through
// XTEST, and the client window's frames read where they land, at the X server, through DAMAGE:
// a frame counts once the server has its pixels, not when the client painted them.
//
// PEXO_BENCH_DISPLAY: the display to take (e.g. :160; default the first free one);
// PEXO_BENCH_X_CPUS: CPUs of the X server and of the thread that watches it (as taskset -c
// takes them; default those of the bench).

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace clientbench {

inline double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// "0-3,8" as taskset -c takes it; false when it names no CPU.
inline bool parseCpus(const QByteArray &list, cpu_set_t &set)
{
    CPU_ZERO(&set);
    for (const QByteArray &part : list.split(',')) {
        const QList<QByteArray> ends = part.trimmed().split('-');
        bool ok1 = false, ok2 = false;
        const int from = ends.value(0).toInt(&ok1);
        const int to = ends.size() > 1 ? ends.value(1).toInt(&ok2) : from;
        if (!ok1 || (ends.size() > 1 && !ok2))
            continue;
        for (int c = from; c <= to && c < CPU_SETSIZE; ++c)
            CPU_SET(c, &set);
    }
    return CPU_COUNT(&set) > 0;
}

inline QByteArray xCpus() { return qgetenv("PEXO_BENCH_X_CPUS"); }

// An Xvfb of the run's own; it ends with the bench, also when the bench dies.
class XServer {
public:
    ~XServer() { stop(); }

    // Started and listening; `display` then names it (":N").
    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const QByteArray wanted = qgetenv("PEXO_BENCH_DISPLAY");
        const QByteArray cpus = xCpus();
        const pid_t self = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self)
                ::_exit(1);
            cpu_set_t set;
            if (!cpus.isEmpty() && parseCpus(cpus, set))
                ::sched_setaffinity(0, sizeof set, &set);
            ::close(fds[0]);
            const QByteArray fd = QByteArray::number(fds[1]);
            std::vector<const char *> args{"Xvfb"};
            if (!wanted.isEmpty())
                args.push_back(wanted.constData());
            for (const char *a : {"-displayfd", fd.constData(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                  "-noreset", "+extension", "DAMAGE", "+extension", "XTEST"})
                args.push_back(a);
            args.push_back(nullptr);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execvp("Xvfb", const_cast<char *const *>(args.data()));
            ::_exit(127);
        }
        ::close(fds[1]);
        QByteArray number;
        pollfd p{fds[0], POLLIN, 0};
        const double until = monotonicMs() + 15000;
        while (!number.endsWith('\n') && monotonicMs() < until && ::poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number.append(c);
        }
        ::close(fds[0]);
        if (!number.endsWith('\n')) {
            stop();
            return false;
        }
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return true;
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    QString display;

private:
    pid_t m_pid = -1;
};

// A connection of its own to the X server, on a thread of its own (its CPU is not the client's):
// it fakes the mouse and keeps a log of the frames the watched window got.
class XScreen {
public:
    struct Frame {
        double atMs = 0; // monotonic, when the last of its damage reached this watcher
        QRect area;      // what it changed, in window coordinates
        double clientCpuMs = 0; // the watched thread's CPU then
    };

    ~XScreen()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            wake();
            m_thread.join();
        }
        if (m_wake >= 0)
            ::close(m_wake);
        if (m_c)
            xcb_disconnect(m_c);
    }

    bool open(const QString &display)
    {
        m_c = xcb_connect(display.toLatin1().constData(), nullptr);
        if (!m_c || xcb_connection_has_error(m_c))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_c, &xcb_damage_id);
        const xcb_query_extension_reply_t *test = xcb_get_extension_data(m_c, &xcb_test_id);
        if (!damage || !damage->present || !test || !test->present)
            return false;
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        // The extension answers nothing before its version is asked.
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        m_wake = ::eventfd(0, EFD_NONBLOCK);
        m_thread = std::thread([this] { loop(); });
        return true;
    }

    // The CPU of this thread of the client is read with each frame (the GUI thread's: what a
    // frame cost it, and how much of a long one it spent waiting).
    void watchThread(pthread_t thread)
    {
        clockid_t clock;
        if (pthread_getcpuclockid(thread, &clock) == 0)
            m_clientClock = clock;
    }

    // Every rectangle the window's content gets from now on is reported.
    void watch(quint32 window)
    {
        run([this, window] {
            xcb_damage_create(m_c, xcb_generate_id(m_c), window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
            roundTrip();
            return 0;
        });
    }

    void movePointer(QPoint at)
    {
        run([this, at] {
            xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, qint16(at.x()), qint16(at.y()), 0);
            roundTrip();
            return 0;
        });
    }

    // A left click at a root position; the monotonic time at which the server had it.
    double click(QPoint at)
    {
        movePointer(at);
        return run([this] {
            xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, m_root, 0, 0, 0);
            xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, m_root, 0, 0, 0);
            roundTrip();
            return monotonicMs();
        });
    }

    // One wheel notch up every periodMs from now until stopWheel(), at the pointer's place.
    void startWheel(double periodMs)
    {
        {
            std::lock_guard lock(m_mutex);
            m_period = periodMs;
            m_nextNotch = monotonicMs();
            m_notches = 0;
            m_wheelStart = -1;
        }
        m_wheeling = true;
        wake();
    }
    // The notches sent, and the time of the first.
    std::pair<int, double> stopWheel()
    {
        m_wheeling = false;
        wake();
        std::lock_guard lock(m_mutex);
        return {m_notches, m_wheelStart};
    }

    // Frames whose damage came after sinceMs. Damage reported within half a millisecond of the
    // one before is the same frame (the rectangles of one flush of the client).
    std::vector<Frame> frames(double sinceMs) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Frame> out;
        for (const Frame &f : m_log) {
            if (f.atMs < sinceMs)
                continue;
            if (!out.empty() && f.atMs - out.back().atMs < 0.5) {
                out.back().atMs = f.atMs;
                out.back().area |= f.area;
                out.back().clientCpuMs = f.clientCpuMs;
            } else {
                out.push_back(f);
            }
        }
        return out;
    }
    // The first frame after sinceMs that changed something of the area; -1: none.
    double firstFrameOver(const QRect &area, double sinceMs) const
    {
        for (const Frame &f : frames(sinceMs))
            if (f.area.intersects(area))
                return f.atMs;
        return -1;
    }
    void forgetFrames()
    {
        std::lock_guard lock(m_mutex);
        m_log.clear();
    }

    // The watching thread's own CPU in ms.
    double threadCpuMs() const { return cpuMsOf(m_clock.load()); }

private:
    static double cpuMsOf(clockid_t clock)
    {
        if (clock == clockid_t(-1))
            return 0;
        timespec ts{};
        clock_gettime(clock, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }

    // Runs f on the watching thread, the connection's only reader (an answer awaited elsewhere
    // would take the damage events read meanwhile out of this thread's time-keeping).
    template <class F>
    auto run(F f) -> decltype(f())
    {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto done = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back([task] { (*task)(); });
        }
        wake();
        return done.get();
    }

    void roundTrip() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
    void wake()
    {
        const uint64_t one = 1;
        if (m_wake >= 0)
            (void)::write(m_wake, &one, sizeof one);
    }

    void loop()
    {
        pthread_setname_np(pthread_self(), "bench X watch");
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) == 0)
            m_clock = clock;
        cpu_set_t set;
        if (const QByteArray cpus = xCpus(); !cpus.isEmpty() && parseCpus(cpus, set))
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        pollfd fds[2] = {{xcb_get_file_descriptor(m_c), POLLIN, 0}, {m_wake, POLLIN, 0}};
        while (!m_stop && !xcb_connection_has_error(m_c)) {
            int timeout = 50;
            if (m_wheeling) {
                std::lock_guard lock(m_mutex);
                timeout = std::max(0, int(std::ceil(m_nextNotch - monotonicMs())));
            }
            fds[0].revents = fds[1].revents = 0;
            // Events read while a job waited for an answer are queued already: no poll for them.
            if (!drain())
                ::poll(fds, 2, timeout);
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                (void)::read(m_wake, &n, sizeof n);
            }
            drain();
            for (;;) {
                std::function<void()> job;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_jobs.empty())
                        break;
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
                job();
                drain();
            }
            if (m_wheeling)
                notchIfDue();
        }
    }

    bool drain()
    {
        bool any = false;
        const double now = monotonicMs();
        double cpu = -1;
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
            if ((e->response_type & 0x7f) == m_damageEvent) {
                const auto *d = reinterpret_cast<const xcb_damage_notify_event_t *>(e);
                if (cpu < 0)
                    cpu = cpuMsOf(m_clientClock.load());
                std::lock_guard lock(m_mutex);
                m_log.push_back({now, QRect(d->area.x, d->area.y, d->area.width, d->area.height), cpu});
            }
            free(e);
            any = true;
        }
        return any;
    }

    void notchIfDue()
    {
        const double now = monotonicMs();
        std::lock_guard lock(m_mutex);
        if (now < m_nextNotch)
            return;
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 4, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 4, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        xcb_flush(m_c);
        if (m_wheelStart < 0)
            m_wheelStart = now;
        ++m_notches;
        // A steady hand: a notch late by the thread's own delay does not bring the next one forward twice.
        m_nextNotch = std::max(m_nextNotch + m_period, now + m_period / 2);
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_wheeling{false};
    std::atomic<clockid_t> m_clock{clockid_t(-1)};
    std::atomic<clockid_t> m_clientClock{clockid_t(-1)};
    mutable std::mutex m_mutex;
    std::vector<Frame> m_log;
    std::deque<std::function<void()>> m_jobs;
    double m_period = 8;
    double m_nextNotch = 0;
    double m_wheelStart = -1;
    int m_notches = 0;
};

} // namespace clientbench
