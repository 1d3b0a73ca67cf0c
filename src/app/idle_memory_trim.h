#pragma once

// Gives the pages the allocator keeps after a burst back to the system once things are quiet:
// glibc holds freed memory below its arenas' tops, so resident memory after traffic (messages
// arriving, chats opened) stayed at its peak however long the client then idled.

#include <QObject>
#include <QTimer>

class IdleMemoryTrim : public QObject {
public:
    explicit IdleMemoryTrim(QObject *parent = nullptr);

    // Trims when the allocator holds this much more freed memory than after the last trim.
    static constexpr long long kThresholdBytes = 2LL * 1024 * 1024;
    static constexpr int kPeriodMs = 30'000;

    // Bytes freed by the program but still held by the allocator.
    static long long heldFreeBytes();
    // Returns them; false where the allocator has no such call.
    static bool trimNow();

    // One period's check: trims when the held free memory grew past the threshold.
    void trimIfGrown();

private:
    QTimer m_timer;
    long long m_heldAfterTrim = 0;
};
