#pragma once

#include "im/im_service.h"

#include <QDateTime>

#include <algorithm>
#include <memory>

namespace devserver {

// Dates the demo history in the past: while it lives, what the IM service stores takes the time
// the seed sets here, never later than the start of the seed.
class DemoClock {
public:
    explicit DemoClock(ImService &im)
        : m_im(im), m_start(QDateTime::currentDateTime()), m_at(std::make_shared<qint64>(m_start.toMSecsSinceEpoch()))
    {
        m_im.setSeedClock([at = m_at] { return *at; });
    }
    ~DemoClock() { m_im.setSeedClock({}); }
    DemoClock(const DemoClock &) = delete;
    DemoClock &operator=(const DemoClock &) = delete;

    // The real time the seed began; the history is dated from it backwards.
    QDateTime start() const { return m_start; }
    void at(const QDateTime &t) { set(t.toMSecsSinceEpoch()); }
    void daysAgo(int days, QTime time) { at(QDateTime(m_start.date().addDays(-days), time)); }
    void minutesAgo(qint64 minutes) { at(m_start.addSecs(-60 * minutes)); }
    void advanceMinutes(qint64 minutes) { set(*m_at + 60'000 * minutes); }
    void advanceSeconds(qint64 seconds) { set(*m_at + 1000 * seconds); }

private:
    void set(qint64 ms) { *m_at = std::min(ms, m_start.toMSecsSinceEpoch()); }

    ImService &m_im;
    QDateTime m_start;
    std::shared_ptr<qint64> m_at;
};

} // namespace devserver
