/*
 * Lets a test decide when an awaited answer arrives. Copies of a gate share one state, so the test
 * releases its copy while a coroutine waits on another. If the release comes first, the wait
 * doesn't suspend. A gate serves one waiter and one answer: there is a single waiter slot, and
 * resuming moves the value out.
 */
#pragma once

// Order fakes shared by the order tests: backend answers that the test releases one by one.

#include "domain/entities/order_detail.h"
#include "utils/result.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>

// An answer the test hands over later; the awaiting coroutine resumes inside release().
template <class T>
class Gate {
public:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

    void release(T v)
    {
        m_s->value = std::move(v);
        // The handle is cleared before resuming, so a second release() can't resume the same
        // suspension again.
        if (auto h = std::exchange(m_s->waiter, {}))
            h.resume();
    }
    bool released() const { return m_s->value.has_value(); }

    struct Awaiter {
        std::shared_ptr<State> s;
        bool await_ready() const { return s->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { s->waiter = h; }
        T await_resume() { return std::move(*s->value); }
    };
    Awaiter wait() const { return Awaiter{m_s}; }

private:
    std::shared_ptr<State> m_s = std::make_shared<State>();
};

// Takes the gate by value, so the coroutine frame keeps the shared state alive while it waits.
template <class T>
QCoro::Task<T> waitFor(Gate<T> gate)
{
    auto awaiter = gate.wait();
    co_return co_await awaiter;
}

inline OrderDetail makeOrder(const QString &no, int status, const QString &tid = QStringLiteral("T1"))
{
    OrderDetail o;
    o.orderNo = no;
    o.tid = tid;
    o.status = status;
    o.merchantAccid = QStringLiteral("m1");
    o.playerAccid = QStringLiteral("p1");
    o.customerServiceAccid = QStringLiteral("s1");
    o.amount = 100;
    o.deposit = 20;
    o.deadline = QStringLiteral("2023-11-16 06:13:20");
    o.createdAt = QStringLiteral("2023-11-14 06:13:20");
    return o;
}
