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

// 250 ms, 500 ms, 1 s, then every 2 s: a client is back soon after the service is.
int defaultReconnectDelay(int attempt);

// How long the link waits for what (ms).
struct LinkTimeouts {
    int requestMs = 15000;   // an answer; a request that times out drops the link
    int heartbeatMs = 4000;  // the link is probed this often
    int pingMs = 3000;       // the probe's answer
    int connectMs = 5000;    // the WebSocket handshake
    int tokenMs = 3000;      // the token provider's answer, on a reconnect whose last token was refused
};

} // namespace im
