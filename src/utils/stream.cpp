#include "utils/stream.h"

#include "utils/loop_turn.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QObject>

#include <deque>
#include <exception>
#include <utility>

namespace utils {

namespace {

struct Queue {
    std::deque<std::function<void()>> items;
    bool posted = false;   // a drain call is on its way
    bool draining = false; // posts go to the drain's next round
    QObject *dispatcher = nullptr;
};

Queue &queue()
{
    static Queue q;
    return q;
}

void runOne(std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Stream] listener threw:" << e.what();
    } catch (...) {
        qWarning().noquote() << "[Stream] listener threw an unknown error";
    }
}

void drain();

void post()
{
    auto &q = queue();
    if (q.posted)
        return;
    if (!q.dispatcher) {
        q.dispatcher = new QObject;
        if (auto *app = QCoreApplication::instance()) {
            QObject::connect(app, &QObject::destroyed, [] {
                auto &qq = queue();
                delete qq.dispatcher;
                qq.dispatcher = nullptr;
                qq.posted = false;
                qq.draining = false;
                qq.items.clear();
            });
            // A listener that runs a loop of its own (a modal dialog) still gets what was
            // published before it: that loop calls a drain before it waits.
            if (auto *loop = QAbstractEventDispatcher::instance(app->thread()))
                QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, q.dispatcher, [] {
                    if (!queue().items.empty())
                        post();
                });
        }
    }
    q.posted = true;
    QMetaObject::invokeMethod(q.dispatcher, &drain, Qt::QueuedConnection);
}

void schedule()
{
    if (!queue().draining)
        post();
}

// Rounds of one step: a round runs what was pending when it began, and what those listeners
// publish runs in the next round of the same step, so a value passed on through a few
// holders costs no wake-up of the loop per holder. A long chain, or one past the turn's
// budget, gives the loop back and goes on in a later step.
constexpr int kRoundsPerStep = 8;

void drain()
{
    auto &q = queue();
    q.posted = false;
    const bool outer = std::exchange(q.draining, true);
    for (int round = 0; round < kRoundsPerStep && !q.items.empty(); ++round) {
        if (round > 0 && LoopTurn::spent())
            break;
        std::size_t n = q.items.size();
        while (n-- > 0 && !q.items.empty()) {
            auto fn = std::move(q.items.front());
            q.items.pop_front();
            runOne(fn);
        }
    }
    q.draining = outer;
    if (!q.items.empty())
        schedule();
}

} // namespace

void DeliveryQueue::post(std::function<void()> fn)
{
    queue().items.push_back(std::move(fn));
    schedule();
}

void DeliveryQueue::flush()
{
    auto &q = queue();
    while (!q.items.empty()) {
        auto fn = std::move(q.items.front());
        q.items.pop_front();
        runOne(fn);
    }
}

std::size_t DeliveryQueue::pending() { return queue().items.size(); }

} // namespace utils
