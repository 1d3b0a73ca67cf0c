#include "app/idle_memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

IdleMemoryTrim::IdleMemoryTrim(QObject *parent) : QObject(parent)
{
    // A coarse timer: a trim costs a walk over the arenas, a few milliseconds at most.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [] {
        if (heldFreeBytes() > kThresholdBytes)
            trimNow();
    });
    m_timer.start(kPeriodMs);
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
