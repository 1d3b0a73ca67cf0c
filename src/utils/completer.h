#pragma once

// A one-shot result that any number of coroutines can await: the shared form of a
// running load. Waiters resume in a later step of the event loop, never inside
// complete()/fail(), so completing from a clean-up path cannot re-enter it.

#include "utils/stream.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace utils {

template <class T>
class Completer {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completer() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->done; }
    bool sameAs(const Completer &o) const { return m_state == o.m_state; }

    void complete(T value)
    {
        if (m_state->done)
            return;
        m_state->value = std::move(value);
        finish();
    }

    void fail(std::exception_ptr error)
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        finish();
    }

    template <class E>
    void fail(E error)
    {
        fail(std::make_exception_ptr(std::move(error)));
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            return *state->value;
        }
    };

    Awaiter wait() const { return Awaiter{m_state}; }
    Awaiter operator co_await() const { return wait(); }

private:
    void finish()
    {
        m_state->done = true;
        auto waiters = std::exchange(m_state->waiters, {});
        for (auto h : waiters)
            DeliveryQueue::post([h, keep = m_state] { h.resume(); });
    }

    std::shared_ptr<State> m_state;
};

} // namespace utils
