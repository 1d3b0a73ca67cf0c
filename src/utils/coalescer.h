#pragma once

// A debounce that still runs at the latest maxWaitMs after the first poke of a burst.

#include "utils/clock.h"

#include <functional>

namespace utils {

class Coalescer {
public:
    void poke(qint64 delayMs, qint64 maxWaitMs, std::function<void()> fire);
    void cancel();
    bool isPending() const { return m_timer.isActive(); }

private:
    void arm(qint64 now);

    Timer m_timer;
    qint64 m_firstAt = 0;
    qint64 m_due = 0;       // when the burst's work runs
    qint64 m_armedFor = 0;  // when the timer wakes up
    std::function<void()> m_fire;
};

} // namespace utils
