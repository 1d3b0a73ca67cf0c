#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace utils {

// One source of "now" and of timers for the whole client, so tests can drive
// countdowns, debounces and time-outs without waiting in real time.
class Clock {
public:
    using Callback = std::function<void()>;
    using TimerId = quint64;

    virtual ~Clock() = default;

    virtual qint64 nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    // Runs cb once after delayMs; cancel() before it fires drops it.
    virtual TimerId schedule(qint64 delayMs, Callback cb) = 0;
    virtual void cancel(TimerId id) = 0;

    // The clock everything uses; the system clock unless a test installed another.
    static Clock &instance();
    // Installs a clock (not owned); nullptr restores the system clock.
    static void setInstance(Clock *clock);
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    qint64 nowMs() const override;
    TimerId schedule(qint64 delayMs, Callback cb) override;
    void cancel(TimerId id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Time stands still until advance() moves it; due timers run inside advance() in time order.
class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1'700'000'000'000);
    qint64 nowMs() const override { return m_now; }
    TimerId schedule(qint64 delayMs, Callback cb) override;
    void cancel(TimerId id) override;

    void advance(qint64 ms);
    void setNow(qint64 ms) { m_now = ms; }
    int pendingTimers() const { return int(m_timers.size()); }

private:
    qint64 m_now;
    TimerId m_nextId = 1;
    // (due time, id) keeps equal due times in scheduling order.
    std::map<std::pair<qint64, TimerId>, Callback> m_timers;
};

// Installs a FakeClock for the lifetime of the guard.
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(qint64 startMs = 1'700'000'000'000) : clock(startMs) { Clock::setInstance(&clock); }
    ~ScopedFakeClock() { Clock::setInstance(nullptr); }
    FakeClock clock;
};

// A single-shot or repeating timer on the shared clock. Stops when destroyed.
class Timer {
public:
    Timer() = default;
    ~Timer() { stop(); }
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void start(qint64 delayMs, Clock::Callback cb);
    void startPeriodic(qint64 intervalMs, Clock::Callback cb);
    void stop();
    bool isActive() const { return m_active; }

private:
    void arm();

    Clock *m_clock = nullptr;
    Clock::TimerId m_id = 0;
    qint64 m_interval = 0;
    bool m_periodic = false;
    bool m_active = false;
    std::shared_ptr<Clock::Callback> m_cb;
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

// co_await utils::delay(ms): resumes after ms on the shared clock.
struct DelayAwaiter {
    qint64 ms;
    bool await_ready() const noexcept { return ms < 0; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        Clock::instance().schedule(ms, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

inline DelayAwaiter delay(qint64 ms) { return DelayAwaiter{ms}; }

} // namespace utils
