#include "utils/coalescer.h"

#include <algorithm>
#include <utility>

namespace utils {

void Coalescer::poke(qint64 delayMs, qint64 maxWaitMs, std::function<void()> fire)
{
    const qint64 now = Clock::instance().nowMs();
    const bool pending = m_timer.isActive();
    if (!pending)
        m_firstAt = now;
    m_due = std::min(now + delayMs, m_firstAt + maxWaitMs);
    m_fire = std::move(fire);
    // Within a burst only the deadline moves: re-arming a timer per call is what made
    // bursts of cards slow. A timer that wakes before the deadline sleeps again.
    if (pending && m_armedFor <= m_due)
        return;
    arm(now);
}

void Coalescer::arm(qint64 now)
{
    m_armedFor = m_due;
    m_timer.start(std::max<qint64>(0, m_due - now), [this] {
        const qint64 t = Clock::instance().nowMs();
        if (t < m_due) {
            arm(t);
            return;
        }
        auto fire = std::exchange(m_fire, nullptr);
        if (fire)
            fire();
    });
}

void Coalescer::cancel()
{
    m_timer.stop();
    m_fire = nullptr;
}

} // namespace utils
