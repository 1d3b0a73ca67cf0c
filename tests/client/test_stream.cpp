/*
 * Checks publish/subscribe streams, the operators chained on them, timers and a Bloc with two
 * event handlers. Published values reach listeners through the event loop, so a case publishes,
 * calls settle() to let the queued deliveries run, and then compares what arrived. Where time
 * matters, a ScopedFakeClock comes first and is moved by hand with advance(), so nothing waits for
 * real time.
 */
#include "test_main.h"
#include <QTest>

#include "test_support.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/stream.h"

using namespace utils;

namespace {

struct CounterState {
    int value = 0;
    // Equality decides whether an emitted state is published: Increment{0} produces a state equal
    // to the current one, and listeners hear nothing of it.
    bool operator==(const CounterState &) const = default;
};
struct Increment {
    int by = 1;
};
struct SlowSet {
    int value = 0;
    qint64 afterMs = 0;
};

class CounterBloc : public Bloc<CounterState> {
public:
    CounterBloc() : Bloc(CounterState{}, QStringLiteral("CounterBloc"))
    {
        on<Increment>([this](const Increment &e) -> QCoro::Task<> {
            emitState(CounterState{state().value + e.by});
            co_return;
        });
        on<SlowSet>([this](const SlowSet &e) -> QCoro::Task<> {
            // Taken before the suspension and tested after it, because the bloc can be closed
            // during the delay. Without the test the late handler would still emit its value.
            auto token = alive();
            co_await delay(e.afterMs);
            if (!token)
                co_return;
            emitState(CounterState{e.value});
        });
    }
};

} // namespace

class TestStream : public QObject {
    Q_OBJECT
private slots:
    void deliveryIsDeferredAndOrdered()
    {
        PublishSubject<int> subject;
        std::vector<int> got;
        auto sub = subject.stream().listen([&](const int &v) { got.push_back(v); });
        subject.publish(1);
        subject.publish(2);
        QVERIFY(got.empty()); // never inside the publishing call
        test_support::settle();
        QCOMPARE(got, (std::vector<int>{1, 2}));
    }

    void cancelledBeforeDeliveryReceivesNothing()
    {
        PublishSubject<int> subject;
        int calls = 0;
        auto sub = subject.stream().listen([&](const int &) { ++calls; });
        subject.publish(1);
        // The value is already queued here, so the cancel has to stop a delivery that was
        // published before it.
        sub.cancel();
        test_support::settle();
        QCOMPARE(calls, 0);
        QCOMPARE(subject.listenerCount(), std::size_t(0));
    }

    void listenerAddedAfterPublishMissesIt()
    {
        PublishSubject<int> subject;
        subject.publish(7);
        int calls = 0;
        auto sub = subject.stream().listen([&](const int &) { ++calls; });
        test_support::settle();
        QCOMPARE(calls, 0);
    }

    void replayHandsLatestFirstThenLater()
    {
        ReplaySubject<QString> subject(QStringLiteral("a"));
        // Replaces the seed "a" before there is a listener, so the replay hands over "b" and the
        // seed is lost.
        subject.publish(QStringLiteral("b"));
        QStringList got;
        auto sub = subject.stream().listen([&](const QString &v) { got << v; });
        // The replayed value waits for the loop as well; listen() does not call back from inside
        // itself.
        QVERIFY(got.isEmpty());
        subject.publish(QStringLiteral("c"));
        test_support::settle();
        QCOMPARE(got, (QStringList{"b", "c"}));
    }

    void operatorsCompose()
    {
        PublishSubject<int> subject;
        std::vector<QString> got;
        auto sub = subject.stream()
                       .where([](const int &v) { return v >= 0; })
                       .map([](const int &v) { return v / 10; })
                       .distinct()
                       .map([](const int &v) { return QString::number(v); })
                       .listen([&](const QString &v) { got.push_back(v); });
        // -3 is filtered out and the rest divide to 0, 0, 1, 1, 0, 0. distinct() drops a value
        // equal to the one just before it, which leaves 0, 1, 0: the later 0 passes although 0 was
        // seen earlier.
        for (int v : {1, 5, -3, 12, 19, 3, 3})
            subject.publish(v);
        test_support::settle();
        QCOMPARE(got, (std::vector<QString>{"0", "1", "0"}));
    }

    void bufferCollectsOneWindow()
    {
        ScopedFakeClock fake;
        PublishSubject<int> subject;
        std::vector<std::vector<int>> got;
        auto sub = subject.stream().buffer(200).listen([&](const std::vector<int> &v) { got.push_back(v); });
        subject.publish(1);
        subject.publish(2);
        // The values must have reached buffer() before the clock moves, or they would miss the
        // window being timed.
        test_support::settle();
        // One millisecond short of the 200 ms window, so the 3 published next still joins 1 and 2.
        fake.clock.advance(199);
        QVERIFY(got.empty());
        subject.publish(3);
        test_support::settle();
        fake.clock.advance(1);
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got[0], (std::vector<int>{1, 2, 3}));
        fake.clock.advance(1000); // an empty window delivers nothing
        QCOMPARE(got.size(), std::size_t(1));
    }

    void subjectDestroyedBeforeSubscription()
    {
        // Declared outside the block so that it outlives the subject. Both the value still queued
        // and the later cancel() then meet a subject that is gone.
        Subscription sub;
        {
            PublishSubject<int> subject;
            sub = subject.stream().listen([](const int &) {});
            subject.publish(1);
        }
        test_support::settle();
        sub.cancel();
        QVERIFY(!sub.active());
    }

    void timersRunInTimeOrder()
    {
        ScopedFakeClock fake;
        QStringList order;
        Timer a, b, periodic;
        a.start(300, [&] { order << "a"; });
        b.start(100, [&] { order << "b"; });
        int ticks = 0;
        periodic.startPeriodic(250, [&] { ++ticks; });
        fake.clock.advance(1000);
        QCOMPARE(order, (QStringList{"b", "a"}));
        // Due at 250, 500, 750 and 1000 ms: one long advance runs each missed period, the one at
        // its very end included.
        QCOMPARE(ticks, 4);
        periodic.stop();
        fake.clock.advance(1000);
        QCOMPARE(ticks, 4);
    }

    void blocSkipsEqualStatesAndStopsAfterClose()
    {
        ScopedFakeClock fake;
        CounterBloc bloc;
        std::vector<int> seen;
        auto sub = bloc.stream().listen([&](const CounterState &s) { seen.push_back(s.value); });
        bloc.add(Increment{1});
        bloc.add(Increment{0}); // equal state: not published
        // Suspends for 100 ms without holding up the events added after it. The next Increment
        // takes the state from 1 to 2, and the 5 arrives once the clock moves.
        bloc.add(SlowSet{5, 100});
        bloc.add(Increment{1}); // runs while SlowSet waits
        test_support::settle();
        QCOMPARE(bloc.state().value, 2);
        fake.clock.advance(100);
        QCOMPARE(bloc.state().value, 5);
        // Still pending when the bloc closes, so the 9 is dropped: the state stays 5 and the
        // listener has seen 1, 2, 5.
        bloc.add(SlowSet{9, 100});
        bloc.close();
        fake.clock.advance(100);
        test_support::settle();
        QCOMPARE(bloc.state().value, 5);
        QCOMPARE(seen, (std::vector<int>{1, 2, 5}));
    }
};

PEXO_TEST_GUILESS_MAIN(TestStream)
#include "test_stream.moc"
