/*
 * Provides the shared clock in a real and a hand-driven form, and the Timer built on it.
 * SystemClock keeps one reusable QTimer per pending id, FakeClock a map ordered by due time that
 * advance() works through. A Timer schedules one shot at a time through Clock::instance() and
 * re-arms itself when periodic, using a generation number to ignore shots from before a stop or
 * restart.
 */
#include "utils/clock.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <vector>
#include <unordered_map>

namespace utils {

namespace {
Clock *g_override = nullptr;
}

Clock &Clock::instance()
{
    if (g_override)
        return *g_override;
    // Never destroyed: timers of other statics may still be stopped at exit.
    static SystemClock *system = new SystemClock;
    return *system;
}

void Clock::setInstance(Clock *clock) { g_override = clock; }

struct SystemClock::Impl {
    struct Pending {
        QPointer<QTimer> timer;
        QMetaObject::Connection fired;
    };
    TimerId nextId = 1;
    std::unordered_map<TimerId, Pending> timers;
    // Timers that fired or were cancelled, for the next schedule: deleting each one posted an
    // event that woke the loop once more (a periodic timer did it every period).
    std::vector<QPointer<QTimer>> spare;
    static constexpr std::size_t kMaxSpare = 16;

    QTimer *takeTimer()
    {
        // A QTimer can be started only from its own thread, so spares from another thread go to
        // deleteLater() instead of being reused.
        while (!spare.empty()) {
            const QPointer<QTimer> t = spare.back();
            spare.pop_back();
            if (t && t->thread() == QThread::currentThread())
                return t;
            if (t)
                t->deleteLater();
        }
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        return timer;
    }

    void keep(Pending &p)
    {
        // Disconnected before reuse, or the old callback would run at the next owner's time-out.
        QObject::disconnect(p.fired);
        if (!p.timer)
            return;
        p.timer->stop();
        if (spare.size() < kMaxSpare)
            spare.push_back(p.timer);
        else
            p.timer->deleteLater();
    }
};

SystemClock::SystemClock() : d(std::make_unique<Impl>()) {}
SystemClock::~SystemClock()
{
    for (auto &[id, p] : d->timers)
        if (p.timer)
            p.timer->deleteLater();
    for (const auto &t : d->spare)
        if (t)
            t->deleteLater();
}

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

Clock::TimerId SystemClock::schedule(qint64 delayMs, Callback cb)
{
    const TimerId id = d->nextId++;
    QTimer *timer = d->takeTimer();
    const QMetaObject::Connection fired =
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, cb = std::move(cb)]() mutable {
            auto it = d->timers.find(id);
            if (it == d->timers.end())
                return;
            // Taken out first, because keep() drops the connection that owns this lambda. The
            // entry is gone before run(), so the callback may itself schedule or cancel.
            auto run = std::move(cb);
            d->keep(it->second);
            d->timers.erase(it);
            run();
        });
    d->timers.emplace(id, Impl::Pending{timer, fired});
    // Negative delays become 0, and anything beyond the int range is cut to 2147483647 ms, about
    // 24.8 days.
    timer->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancel(TimerId id)
{
    auto it = d->timers.find(id);
    if (it == d->timers.end())
        return;
    d->keep(it->second);
    d->timers.erase(it);
}

FakeClock::FakeClock(qint64 startMs) : m_now(startMs) {}

Clock::TimerId FakeClock::schedule(qint64 delayMs, Callback cb)
{
    const TimerId id = m_nextId++;
    m_timers.emplace(std::make_pair(m_now + std::max<qint64>(delayMs, 0), id), std::move(cb));
    return id;
}

void FakeClock::cancel(TimerId id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void FakeClock::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        // Taken out before it runs, so the callback can change m_timers. New timers due by target
        // run in this same call: advance(100) runs a fresh 30 ms periodic Timer at 30, 60 and 90,
        // then sets the time to 100.
        auto node = m_timers.extract(m_timers.begin());
        m_now = node.key().first;
        node.mapped()();
    }
    m_now = target;
}

void Timer::start(qint64 delayMs, Clock::Callback cb)
{
    stop();
    m_periodic = false;
    m_interval = delayMs;
    m_cb = std::make_shared<Clock::Callback>(std::move(cb));
    arm();
}

void Timer::startPeriodic(qint64 intervalMs, Clock::Callback cb)
{
    stop();
    m_periodic = true;
    m_interval = intervalMs;
    m_cb = std::make_shared<Clock::Callback>(std::move(cb));
    arm();
}

void Timer::arm()
{
    m_clock = &Clock::instance();
    m_active = true;
    std::weak_ptr<int> gen = m_generation;
    const int expected = *m_generation;
    // A destroyed Timer makes lock() fail and a stop or restart changes the number; either way the
    // shot ends before touching this.
    m_id = m_clock->schedule(m_interval, [this, gen, expected] {
        auto g = gen.lock();
        if (!g || *g != expected)
            return;
        // The local copy keeps the callback alive if it restarts or destroys this Timer. Arming
        // comes before the call so that a stop() inside it also cancels the next shot.
        auto cb = m_cb;
        if (m_periodic)
            arm();
        else
            m_active = false;
        (*cb)();
    });
}

void Timer::stop()
{
    ++*m_generation;
    // A clock swapped out meanwhile (tests) is never touched again; the generation check covers it.
    if (m_active && m_clock && m_clock == &Clock::instance())
        m_clock->cancel(m_id);
    m_active = false;
    m_clock = nullptr;
}

} // namespace utils
