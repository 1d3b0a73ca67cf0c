#pragma once

// How long the GUI thread's event loop has been in its current turn. A turn runs every step
// that came due in it (posted calls, timers, a paint), so long work in steps asks whether the
// turn has run its budget, not how long its own step ran: two steps that land in one turn
// would otherwise add up to more than a frame. Read on the shared clock, so on a test's fake
// clock a turn runs out only as the test moves the clock.

#include <QtGlobal>

namespace utils {

class LoopTurn {
public:
    // What a turn may take before work in steps gives the loop back (a frame is 16 ms).
    static constexpr qint64 kBudgetMs = 6;

    // Whether the current turn of the GUI thread's loop has run budgetMs or more. A turn
    // counts from when the loop last went to wait (it may have waited since: then the first
    // ask after it says spent, and the step after it has the whole turn).
    static bool spent(qint64 budgetMs = kBudgetMs);
};

} // namespace utils
