/*
 * Runs posted callbacks later and in order from the event loop. post() appends to one process-wide
 * queue and asks for a queued drain, while flush() empties the queue at once in the caller's
 * stack. Both run callbacks through the same guard, which logs an exception and goes on with the
 * next one. Nothing locks the queue, so its use must stay on one thread.
 */
#include "utils/stream.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QObject>

#include <deque>
#include <exception>

namespace utils {

namespace {

struct Queue {
    std::deque<std::function<void()>> items;
    bool scheduled = false;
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

void drain()
{
    auto &q = queue();
    // Cleared before the callbacks run, so one that posts can schedule the next drain; cleared
    // afterwards, its post would wait with no drain queued.
    q.scheduled = false;
    // Only what was pending when this step began; later posts get their own step.
    std::size_t n = q.items.size();
    while (n-- > 0 && !q.items.empty()) {
        // Moved out first, because the callback may itself post or flush and so change the deque.
        auto fn = std::move(q.items.front());
        q.items.pop_front();
        runOne(fn);
    }
}

void schedule()
{
    auto &q = queue();
    if (q.scheduled)
        return;
    if (!q.dispatcher) {
        q.dispatcher = new QObject;
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QObject::destroyed, [] {
                auto &qq = queue();
                delete qq.dispatcher;
                qq.dispatcher = nullptr;
                qq.scheduled = false;
                qq.items.clear();
            });
    }
    q.scheduled = true;
    QMetaObject::invokeMethod(q.dispatcher, &drain, Qt::QueuedConnection);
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
