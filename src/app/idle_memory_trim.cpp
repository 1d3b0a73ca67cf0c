#include "app/idle_memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

IdleMemoryTrim::IdleMemoryTrim(QObject *parent) : QObject(parent)
{
    // A coarse timer: a trim costs a walk over the arenas, a few milliseconds at most.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { trimIfGrown(); });
    m_timer.start(kPeriodMs);
}

void IdleMemoryTrim::trimIfGrown()
{
    // What a trim cannot hand back (free space between live blocks) stays counted as free: a
    // trim is due only when more was freed since the last one, not again every period for it.
    const long long held = heldFreeBytes();
    if (held - m_heldAfterTrim <= kThresholdBytes) {
        m_heldAfterTrim = std::min(m_heldAfterTrim, held);
        return;
    }
    trimNow();
    m_heldAfterTrim = heldFreeBytes();
}

long long IdleMemoryTrim::heldFreeBytes()
{
#if defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.fordblks);
#else
    return 0;
#endif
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
