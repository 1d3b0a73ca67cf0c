#pragma once

// Finds the moments the GUI thread stays away from its event loop for too long. A stretch
// runs from the loop waking up (or its first event after a wait) to it going back to wait
// (or waking again); one longer than
// the threshold is reported with where the thread was when the threshold passed: the event
// it was delivering and the innermost `StallDetector::Section` open at that moment. A watcher
// thread looks every few milliseconds; the report itself is made on the GUI thread once the
// stretch ends.

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace utils {

class StallDetector : public QObject {
public:
    static constexpr qint64 kDefaultThresholdMs = 50;

    struct Stall {
        qint64 ms = 0;
        QString where;
    };

    // Watches the thread it is created on, which must run an event loop.
    explicit StallDetector(qint64 thresholdMs = kDefaultThresholdMs, QObject *parent = nullptr);
    ~StallDetector() override;

    // Replaces the default report (the "[stall]" warning line).
    void setReporter(std::function<void(const Stall &)> reporter) { m_reporter = std::move(reporter); }

    // The longest stretch since the start or the last reset, reported or not.
    qint64 longestMs() const { return m_longestMs; }
    void resetLongest() { m_longestMs = 0; }

    // Whether a detector should run in this build: always in debug builds, elsewhere when the
    // environment sets PEXO_STALL_MS (its value is the threshold).
    static bool wanted(qint64 *thresholdMs);

    // Names a stretch of synchronous work in reports (a string literal; nesting allowed).
    class Section {
    public:
        explicit Section(const char *name);
        ~Section();
        Section(const Section &) = delete;
        Section &operator=(const Section &) = delete;
    };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stretchStarts();
    void stretchEnds();
    void watch();

    qint64 m_thresholdMs;
    std::function<void(const Stall &)> m_reporter;
    qint64 m_longestMs = 0;
    bool m_open = false;

    // Shared with the watcher thread.
    std::atomic<qint64> m_stretchStartNs{0}; // 0: the loop waits
    std::atomic<quint64> m_stretch{0};
    std::atomic<const char *> m_eventClass{nullptr};
    std::atomic<int> m_eventType{0};
    std::atomic<quint64> m_sampledStretch{0};
    std::atomic<const char *> m_sampledClass{nullptr};
    std::atomic<int> m_sampledType{0};
    std::atomic<const char *> m_sampledSection{nullptr};
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

} // namespace utils
