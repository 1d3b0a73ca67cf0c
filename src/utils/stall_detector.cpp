/*
 * Times each stretch of work between two waits of the event loop and reports the long ones.
 * Dispatcher signals and the event filter open and close stretches on the watched thread, noting
 * the latest event in atomics. Meanwhile a second thread polls the start time and, once the
 * threshold has passed, copies the event and open section into the m_sampled fields. When the
 * stretch ends, the watched thread builds the report from that copy.
 */
#include "utils/stall_detector.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>

#include <chrono>

namespace utils {

namespace {

constexpr int kWatchEveryMs = 5;
constexpr int kMaxSections = 32;

// The sections open on the watched thread; read by the watcher without locks.
std::array<std::atomic<const char *>, kMaxSections> g_sections{};
// Shared by the whole process, so sections belong on the watched thread only.
std::atomic<int> g_depth{0};

qint64 nowNs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Never 0, because a start time of 0 means that the loop is waiting.
    return std::max<qint64>(1, clock.nsecsElapsed());
}

QString eventName(int type)
{
    const QMetaEnum e = QMetaEnum::fromType<QEvent::Type>();
    const char *key = e.valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(type);
}

} // namespace

StallDetector::Section::Section(const char *name)
{
    const int d = g_depth.load(std::memory_order_relaxed);
    // Sections nested deeper than 32 are counted but not named, so the destructors still bring the
    // depth back correctly.
    if (d < kMaxSections)
        g_sections[std::size_t(d)].store(name, std::memory_order_relaxed);
    g_depth.store(d + 1, std::memory_order_release);
}

StallDetector::Section::~Section()
{
    g_depth.store(std::max(0, g_depth.load(std::memory_order_relaxed) - 1), std::memory_order_release);
}

// A missing, non-numeric or non-positive setting gives the default threshold, and with NDEBUG
// defined also the answer false.
bool StallDetector::wanted(qint64 *thresholdMs)
{
    bool ok = false;
    const qint64 fromEnv = qEnvironmentVariableIntValue("PEXO_STALL_MS", &ok);
    if (thresholdMs)
        *thresholdMs = ok && fromEnv > 0 ? fromEnv : kDefaultThresholdMs;
#ifdef NDEBUG
    return ok && fromEnv > 0;
#else
    return true;
#endif
}

StallDetector::StallDetector(qint64 thresholdMs, QObject *parent) : QObject(parent), m_thresholdMs(thresholdMs)
{
    m_reporter = [](const Stall &s) {
        qWarning().noquote() << QStringLiteral("[stall] GUI thread blocked %1 ms in %2").arg(s.ms).arg(s.where);
    };
    if (auto *d = QAbstractEventDispatcher::instance(thread())) {
        connect(d, &QAbstractEventDispatcher::awake, this, [this] { stretchStarts(); });
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { stretchEnds(); });
    }
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    // Started last, once the state that watch() reads is set up.
    m_watcher = std::thread([this] { watch(); });
}

StallDetector::~StallDetector()
{
    // The watcher uses this object's members, so it must have finished before they are destroyed;
    // the wait is about one polling interval.
    m_stop = true;
    if (m_watcher.joinable())
        m_watcher.join();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool StallDetector::eventFilter(QObject *watched, QEvent *event)
{
    if (watched && QThread::currentThread() == thread()) {
        // The first event after the loop waited starts a stretch (not every dispatcher signals its wake-up).
        if (!m_open)
            stretchStarts();
        // Only the class name is kept, since the receiver may be deleted before the report. A
        // nested delivery overwrites the outer one.
        m_eventClass.store(watched->metaObject()->className(), std::memory_order_relaxed);
        m_eventType.store(int(event->type()), std::memory_order_relaxed);
    }
    return false;
}

void StallDetector::stretchStarts()
{
    // A second wake-up without a wait between closes the earlier stretch first, so its time is
    // still counted.
    if (m_open)
        stretchEnds();
    m_open = true;
    // Numbers start at 1, so the initial m_sampledStretch of 0 matches no stretch. The number is
    // raised before the start time is released, so a watcher that sees the new start also sees its
    // number.
    m_stretch.fetch_add(1, std::memory_order_relaxed);
    m_stretchStartNs.store(nowNs(), std::memory_order_release);
}

void StallDetector::stretchEnds()
{
    if (!m_open)
        return;
    m_open = false;
    const qint64 start = m_stretchStartNs.exchange(0, std::memory_order_acq_rel);
    if (start == 0)
        return;
    const qint64 ms = (nowNs() - start) / 1'000'000;
    m_longestMs = std::max(m_longestMs, ms);
    // Whole milliseconds are compared: at a threshold of 50, a stretch of 50.9 ms counts as 50 and
    // is not reported.
    if (ms <= m_thresholdMs)
        return;
    Stall s;
    s.ms = ms;
    // The sample counts only if it was taken in this stretch. Otherwise the watcher had no time to
    // look, and the last event noted stands in, without a section.
    const bool sampled = m_sampledStretch.load(std::memory_order_acquire) == m_stretch.load(std::memory_order_relaxed);
    const char *cls = sampled ? m_sampledClass.load() : m_eventClass.load();
    const int type = sampled ? m_sampledType.load() : m_eventType.load();
    const char *section = sampled ? m_sampledSection.load() : nullptr;
    s.where = cls ? eventName(type) + QStringLiteral(" to ") + QString::fromLatin1(cls) : QStringLiteral("the event loop");
    if (section)
        s.where += QStringLiteral(", section ") + QString::fromLatin1(section);
    if (m_reporter)
        m_reporter(s);
}

void StallDetector::watch()
{
    while (!m_stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchEveryMs));
        const qint64 start = m_stretchStartNs.load(std::memory_order_acquire);
        const quint64 stretch = m_stretch.load(std::memory_order_relaxed);
        // One sample per stretch, so the report shows the moment the threshold passed, not later
        // work.
        if (start == 0 || m_sampledStretch.load(std::memory_order_relaxed) == stretch)
            continue;
        if ((nowNs() - start) / 1'000'000 <= m_thresholdMs)
            continue;
        m_sampledClass.store(m_eventClass.load(std::memory_order_relaxed));
        m_sampledType.store(m_eventType.load(std::memory_order_relaxed));
        const int depth = g_depth.load(std::memory_order_acquire);
        // Past 32 levels, the deepest stored name is used: depth 33 reads slot 31.
        m_sampledSection.store(depth > 0 ? g_sections[std::size_t(std::min(depth, kMaxSections) - 1)].load() : nullptr);
        // Stored last with release, so when stretchEnds() finds the matching number, the sampled
        // fields are already filled in.
        m_sampledStretch.store(stretch, std::memory_order_release);
    }
}

} // namespace utils
