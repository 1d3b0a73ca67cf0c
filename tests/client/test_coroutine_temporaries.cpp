#include "test_main.h"

// The compiler's side of the coroutine code: every temporary made for a co_await lives exactly
// once. GCC 12 destroyed a braced awaiter twice and the branch not taken of a `?:`, which freed
// the automatic sign-in's shared state while the sign-in still held it; the build uses clang for
// that reason, and this suite fails on a compiler that does it again.

#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QTimer>

#include <coroutine>
#include <memory>

namespace {

// Counts the lives of its copies: constructions minus destructions must come back to zero.
struct Life {
    static inline int alive = 0;
    static inline int destroyedTwice = 0;
    bool dead = false;
    Life() { ++alive; }
    Life(const Life &) { ++alive; }
    Life(Life &&) noexcept { ++alive; }
    Life &operator=(const Life &) = default;
    ~Life()
    {
        if (dead)
            ++destroyedTwice;
        dead = true;
        --alive;
    }
};

// A hand-resumed gate, as the sign-in's race between its profile fetch and its time-out.
struct Gate {
    bool open = false;
    std::coroutine_handle<> waiter;
    void release()
    {
        open = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

struct GateAwaiter {
    Life life;
    std::shared_ptr<Gate> gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) const noexcept { gate->waiter = h; }
    void await_resume() const noexcept {}
};

QCoro::Task<int> later(int value)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    co_return value;
}

QCoro::Task<Life> lifeLater()
{
    co_await later(0);
    co_return Life{};
}

QCoro::Task<> opener(std::shared_ptr<Gate> gate, Life life)
{
    co_await later(1);
    gate->release();
}

QCoro::Task<> awaitBraced(std::shared_ptr<Gate> gate, bool *done)
{
    opener(gate, Life{});
    co_await GateAwaiter{Life{}, gate};
    *done = true;
}

QCoro::Task<> awaitConditional(bool first, bool *done)
{
    const Life kept = co_await (first ? lifeLater() : lifeLater());
    Q_UNUSED(kept);
    *done = true;
}

} // namespace

class TestCoroutineTemporaries : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Life::alive = 0;
        Life::destroyedTwice = 0;
    }

    void bracedAwaiterAndDetachedParameterLiveOnce()
    {
        auto gate = std::make_shared<Gate>();
        bool done = false;
        awaitBraced(gate, &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(Life::alive, 0, 1000);
        QCOMPARE(Life::destroyedTwice, 0);
        QCOMPARE(gate.use_count(), 1);
    }

    void conditionalAwaitLivesOnce_data()
    {
        QTest::addColumn<bool>("first");
        QTest::newRow("first branch") << true;
        QTest::newRow("second branch") << false;
    }

    void conditionalAwaitLivesOnce()
    {
        QFETCH(bool, first);
        bool done = false;
        awaitConditional(first, &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 1000);
        QCOMPARE(Life::alive, 0);
        QCOMPARE(Life::destroyedTwice, 0);
    }
};

PEXO_TEST_GUILESS_MAIN(TestCoroutineTemporaries)
#include "test_coroutine_temporaries.moc"
