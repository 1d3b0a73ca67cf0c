#include "app/idle_memory_trim.h"

#include <QFile>
#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

IdleMemoryTrim::IdleMemoryTrim(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { trimIfGrown(); });
    m_timer.start(kPeriodMs);
}

void IdleMemoryTrim::trimIfGrown()
{
    if (m_run->busy.load())
        return;
    const long long after = m_run->residentAfter.exchange(-1);
    if (after >= 0)
        m_residentAfterTrim = after;
    // Asking the allocator what it holds free walks its bins (tens of milliseconds in a large
    // heap): the resident size says enough. What a trim cannot hand back stays resident, so a
    // trim is due only when more came in since the last one, not again every period for it.
    const long long resident = residentBytes();
    if (resident - m_residentAfterTrim <= kThresholdBytes) {
        m_residentAfterTrim = std::min(m_residentAfterTrim, resident);
        return;
    }
    // Off this thread: a trim walks every free chunk, which held the window for 20-50 ms in a
    // large heap. The allocator locks its arenas itself.
    m_run->busy.store(true);
    QThreadPool::globalInstance()->start([run = m_run] {
        trimNow();
        run->residentAfter.store(residentBytes());
        run->busy.store(false);
    });
}

long long IdleMemoryTrim::residentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

bool IdleMemoryTrim::trimNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}
