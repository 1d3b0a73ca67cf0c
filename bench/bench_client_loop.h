#pragma once

// The event-loop waits and memory reading the client benches share: the loop sleeps between
// events while it waits, so the wait itself does not count as client CPU.

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace clientbench {

// Runs the event loop until pred holds or capMs pass, polling every pollMs.
template <class Pred>
bool waitUntil(Pred pred, int capMs, int pollMs = 1)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    poll.start(pollMs);
    // A timer of the wait's own, stopped with it: one left behind would wake the client later,
    // inside another event's window.
    QTimer cap;
    cap.setSingleShot(true);
    QObject::connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
    cap.start(capMs);
    loop.exec();
    return pred();
}

// As waitUntil, but pred is asked each time the loop is about to sleep, not by a timer: the
// wait adds no wake-ups of its own to the CPU it measures (a 1 ms poll woke the loop several
// times per event). pred must hold by the time the client has nothing left to do.
template <class Pred>
bool waitUntilIdle(Pred pred, int capMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    auto *dispatcher = QAbstractEventDispatcher::instance();
    const auto check = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer cap;
    cap.setSingleShot(true);
    QObject::connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
    cap.start(capMs);
    loop.exec();
    QObject::disconnect(check);
    return pred();
}

// PEXO_BENCH_MARKS: a line at the start and end of a measured phase (to profile just that).
inline void mark(const char *what)
{
    static const bool marks = qEnvironmentVariableIsSet("PEXO_BENCH_MARKS");
    if (marks) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("-- %s (monotonic %.6f s)\n", what, double(now.tv_sec) + now.tv_nsec / 1e9);
        std::fflush(stdout);
    }
}

// Lets the client run for a while on the real clock.
inline void runFor(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Resident memory of this process in KiB (Linux), 0 elsewhere.
// A figure of the process's status in KiB (VmRSS: resident now; VmHWM: the most resident since
// the start or the last resetPeakResident()).
inline long statusKiB(const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

inline long residentKiB() { return statusKiB("VmRSS"); }

// The peak resident memory (VmHWM) starts again from what is resident now.
inline void resetPeakResident()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace clientbench
