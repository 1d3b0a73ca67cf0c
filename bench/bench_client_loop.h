#pragma once

// The event-loop waits and memory reading the client benches share: the loop sleeps between
// events while it waits, so the wait itself does not count as client CPU.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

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
    QTimer::singleShot(capMs, &loop, &QEventLoop::quit);
    loop.exec();
    return pred();
}

// Lets the client run for a while on the real clock.
inline void runFor(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Resident memory of this process in KiB (Linux), 0 elsewhere.
inline long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace clientbench
