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
    void callbacksRunOnceInTimeOrderAndNotAfterACancel()
    {
        utils::Clock &clock = utils::Clock::instance();
        QStringList ran;
        clock.schedule(30, [&] { ran << QStringLiteral("30"); });
        const auto cancelled = clock.schedule(10, [&] { ran << QStringLiteral("cancelled"); });
        clock.schedule(1, [&] { ran << QStringLiteral("1"); });
        clock.schedule(20, [&] {
            ran << QStringLiteral("20");
            clock.schedule(0, [&] { ran << QStringLiteral("from 20"); }); // reuses the timer that just fired
        });
        clock.cancel(cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 4, 500);
        QTest::qWait(40);
        QCOMPARE(ran, (QStringList{QStringLiteral("1"), QStringLiteral("20"), QStringLiteral("from 20"),
                                   QStringLiteral("30")}));
        clock.cancel(cancelled); // long gone: nothing happens
    }

    void aRepeatingTimerPostsNothingPerPeriod()
    {
        int ticks = 0;
        utils::Timer timer;
        timer.startPeriodic(2, [&] { ++ticks; });
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 500); // the spare timers are made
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
