#pragma once

// Gives the pages the allocator keeps after a burst back to the system once things are quiet:
// glibc holds freed memory below its arenas' tops, so resident memory after traffic (messages
// arriving, chats opened) stayed at its peak however long the client then idled. With 20,000
// conversations, 6,000 messages received and a quiet minute: 123 MiB resident, 218 MiB
// without it; with 1,000: 77 MiB and 81 MiB (bench_client_scale --x, README).

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class IdleMemoryTrim : public QObject {
public:
    explicit IdleMemoryTrim(QObject *parent = nullptr);

    // Trims when resident memory grew this much since the last trim.
    static constexpr long long kThresholdBytes = 2LL * 1024 * 1024;
    static constexpr int kPeriodMs = 30'000;

    // Resident bytes of this process; 0 where the system does not say.
    static long long residentBytes();
    // Returns the allocator's free pages; false where the allocator has no such call.
    static bool trimNow();

    // One period's check: starts a trim when resident memory grew past the threshold.
    void trimIfGrown();

private:
    // Shared with the trim's worker, which may finish after this object is gone.
    struct Run {
        std::atomic<bool> busy{false};
        std::atomic<long long> residentAfter{-1};
    };

    QTimer m_timer;
    long long m_residentAfterTrim = 0;
    std::shared_ptr<Run> m_run = std::make_shared<Run>();
};
