#pragma once

// Time seam of the SDK: "now", one-shot timers and the reconnect back-off. The client
// plugs its own clock in so that tests of reconnects and time-outs never wait.

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace im {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual qint64 nowMs() const = 0;
    // Runs `fn` once after `delayMs` on the main loop, unless `context` is destroyed first.
    virtual void singleShot(int delayMs, QObject *context, std::function<void()> fn) = 0;
};

// Wall clock and QTimer.
std::shared_ptr<Scheduler> systemScheduler();

// Delay before reconnect attempt `attempt` (1 for the first).
using ReconnectDelay = std::function<int(int attempt)>;

// 1 s, 2 s, 4 s ... capped at 30 s.
int defaultReconnectDelay(int attempt);

} // namespace im
