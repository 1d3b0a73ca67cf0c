#pragma once

// A clock for the end-to-end suites: real time plus what the test skipped. The client's timers
// and the SDK's run as they do in real time, and a long outage or back-off passes in a few
// steps of skip(): the timers it makes due run inside it, in time order.

#include "utils/clock.h"

#include <im_scheduler.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>

namespace test_support {

class SkippingClock final : public utils::Clock, public im::Scheduler {
public:
    SkippingClock()
    {
        m_tick.setSingleShot(true);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { runDue(); });
    }

    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch() + m_skipped; }

    TimerId schedule(qint64 delayMs, Callback cb) override
    {
        const TimerId id = m_next++;
        m_timers.emplace(std::pair(nowMs() + std::max<qint64>(delayMs, 0), id), std::move(cb));
        arm();
        return id;
    }
    void cancel(TimerId id) override
    {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->first.second == id) {
                m_timers.erase(it);
                break;
            }
        arm();
    }
    void singleShot(int delayMs, QObject *context, std::function<void()> fn) override
    {
        schedule(delayMs, [guard = QPointer<QObject>(context), fn = std::move(fn)] {
            if (guard)
                fn();
        });
    }

    void skip(qint64 ms)
    {
        m_skipped += ms;
        runDue();
    }

private:
    void runDue()
    {
        while (!m_timers.empty() && m_timers.begin()->first.first <= nowMs()) {
            Callback cb = std::move(m_timers.begin()->second);
            m_timers.erase(m_timers.begin());
            cb();
        }
        arm();
    }
    void arm()
    {
        if (m_timers.empty()) {
            m_tick.stop();
            return;
        }
        m_tick.start(int(std::clamp<qint64>(m_timers.begin()->first.first - nowMs(), 0, 60'000)));
    }

    qint64 m_skipped = 0;
    TimerId m_next = 1;
    std::map<std::pair<qint64, TimerId>, Callback> m_timers;
    QTimer m_tick;
};

} // namespace test_support
