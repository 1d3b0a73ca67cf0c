#include "app/idle_memory_trim.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>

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
#if defined(__linux__)
    // statm: sizes in pages, the second one resident. A read of a few bytes, no allocation.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[128];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    long long size = 0, resident = 0;
    if (std::sscanf(buf, "%lld %lld", &size, &resident) != 2)
        return 0;
    return resident * ::sysconf(_SC_PAGESIZE);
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
