// The system clock's timers: each callback runs once, in time order, never after a cancel,
// and a timer repeating on it does not post an event per period (each one woke the loop).

#include "test_main.h"
#include "utils/clock.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// Counts the objects deleted later while it lives.
class DeferredDeletes : public QObject {
public:
    int count = 0;
    DeferredDeletes() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::DeferredDelete)
            ++count;
        return false;
    }
};

} // namespace

class TestSystemClock : public QObject {
    Q_OBJECT
private slots:
    // In time order, never after a cancel, also one from inside a callback.
    void callbacksRunOnceInTimeOrderAndNotAfterACancel()
    {
        utils::Clock &clock = utils::Clock::instance();
        QStringList order;
        utils::Clock::TimerId dropped = 0;
        clock.schedule(200, [&] { order << QStringLiteral("200"); });
        clock.schedule(5, [&] {
            order << QStringLiteral("5");
            clock.cancel(dropped);
            clock.schedule(1, [&] { order << QStringLiteral("5+1"); });
        });
        dropped = clock.schedule(20, [&] { order << QStringLiteral("dropped"); });
        const utils::Clock::TimerId cancelled = clock.schedule(10, [&] { order << QStringLiteral("cancelled"); });
        clock.cancel(cancelled);
        clock.cancel(cancelled); // twice: nothing
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 800);
        QCOMPARE(order, (QStringList{QStringLiteral("5"), QStringLiteral("5+1"), QStringLiteral("200")}));
    }

    void aRepeatingTimerPostsNothingPerPeriod()
    {
        int ticks = 0;
        utils::Timer timer;
        timer.startPeriodic(2, [&] { ++ticks; });
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 500);
        DeferredDeletes deletes;
        const int from = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= from + 10, 500);
        QCOMPARE(deletes.count, 0);
        timer.stop();
        const int stoppedAt = ticks;
        QTest::qWait(20);
        QCOMPARE(ticks, stoppedAt);
        // A stopped timer's callback stays gone when its timer is reused.
        int other = 0;
        utils::Timer next;
        next.start(1, [&] { ++other; });
        QTRY_COMPARE_WITH_TIMEOUT(other, 1, 500);
        QTest::qWait(10);
        QCOMPARE(ticks, stoppedAt);
        QCOMPARE(other, 1);
    }
};

PEXO_TEST_GUILESS_MAIN(TestSystemClock)
#include "test_system_clock.moc"
