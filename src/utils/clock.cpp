#include "utils/clock.h"

#include <QCoreApplication>
#include <QTimerEvent>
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

// One object carries every timer of the clock: a QTimer per timer had to be deleted later,
// and each deletion woke the GUI thread once more after its timer had fired.
struct SystemClock::Impl : QObject {
    TimerId nextId = 1;
    std::unordered_map<int, std::pair<TimerId, Callback>> byQtId;
    std::unordered_map<TimerId, int> qtIdOf;

    void timerEvent(QTimerEvent *e) override
    {
        const auto it = byQtId.find(e->timerId());
        if (it == byQtId.end())
            return;
        killTimer(e->timerId());
        auto run = std::move(it->second.second);
        qtIdOf.erase(it->second.first);
        byQtId.erase(it);
        run();
    }
};

// Made at the first timer, in the thread that runs the timers (now() may be read anywhere first).
SystemClock::SystemClock() = default;
SystemClock::~SystemClock() = default;

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

Clock::TimerId SystemClock::schedule(qint64 delayMs, Callback cb)
{
    if (!d)
        d = std::make_unique<Impl>();
    const TimerId id = d->nextId++;
    const int qtId = d->startTimer(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())), Qt::PreciseTimer);
    if (qtId == 0)
        return id; // no event loop in this thread: never fires, as a QTimer would not
    d->byQtId.emplace(qtId, std::make_pair(id, std::move(cb)));
    d->qtIdOf.emplace(id, qtId);
    return id;
}

void SystemClock::cancel(TimerId id)
{
    if (!d)
        return;
    const auto it = d->qtIdOf.find(id);
    if (it == d->qtIdOf.end())
        return;
    d->killTimer(it->second);
    d->byQtId.erase(it->second);
    d->qtIdOf.erase(it);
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
    m_id = m_clock->schedule(m_interval, [this, gen, expected] {
        auto g = gen.lock();
        if (!g || *g != expected)
            return;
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
