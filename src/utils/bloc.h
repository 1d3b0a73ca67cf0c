#pragma once

// The state-holder base. Each event kind has its own handler; handlers start at
// once and interleave at awaits. A state equal to the current one is not
// published, and nothing is published after close().

#include "utils/lifetime.h"
#include "utils/stream.h"

#include <QDebug>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace utils {

// Runs a coroutine detached; an escaping exception becomes a log line.
template <class Fn>
void fireAndForget(const char *tag, Fn fn)
{
    [](const char *t, Fn f) -> QCoro::Task<> {
        try {
            co_await f();
        } catch (const std::exception &e) {
            qWarning().noquote() << "[" << t << "] unhandled error:" << e.what();
        } catch (...) {
            qWarning().noquote() << "[" << t << "] unhandled error";
        }
    }(tag, std::move(fn));
}

template <class State>
class Bloc {
public:
    explicit Bloc(State initial, QString name = {}) : m_state(std::move(initial)), m_name(std::move(name)) {}
    virtual ~Bloc() { m_alive.end(); }
    Bloc(const Bloc &) = delete;
    Bloc &operator=(const Bloc &) = delete;

    const State &state() const { return m_state; }
    // Later states only; read state() for the current one.
    Stream<State> stream() const { return m_states.stream(); }
    bool isClosed() const { return m_closed; }

    // Starts the handler registered for E at once; unknown events are logged and dropped.
    template <class E>
    void add(E event)
    {
        if (m_closed)
            return;
        auto it = m_handlers.find(std::type_index(typeid(E)));
        if (it == m_handlers.end()) {
            qWarning().noquote() << "[" << m_name << "] no handler for event" << typeid(E).name();
            return;
        }
        auto holder = std::make_shared<E>(std::move(event));
        it->second(std::static_pointer_cast<const void>(holder));
    }

    virtual void close()
    {
        m_closed = true;
        onClose();
    }

    // Stays valid across awaits; false once the bloc is closed or destroyed.
    LifetimeGuard alive() const { return m_alive.guard(); }

protected:
    template <class E>
    using Handler = std::function<QCoro::Task<>(const E &)>;

    template <class E>
    void on(Handler<E> handler)
    {
        m_handlers[std::type_index(typeid(E))] = [this, handler](std::shared_ptr<const void> raw) {
            auto ev = std::static_pointer_cast<const E>(raw);
            const QString name = m_name;
            [](Handler<E> h, std::shared_ptr<const E> e, QString n) -> QCoro::Task<> {
                try {
                    co_await h(*e);
                } catch (const std::exception &ex) {
                    qWarning().noquote() << "[" + n + "] handler failed:" << ex.what();
                } catch (...) {
                    qWarning().noquote() << "[" + n + "] handler failed";
                }
            }(handler, ev, name);
        };
    }

    // Publishes s unless the bloc is closed or s equals the current state.
    void emitState(const State &s)
    {
        if (m_closed || s == m_state)
            return;
        m_state = s;
        m_states.publish(m_state);
    }

    virtual void onClose() {}

    const QString &name() const { return m_name; }

private:
    State m_state;
    QString m_name;
    bool m_closed = false;
    PublishSubject<State> m_states;
    std::unordered_map<std::type_index, std::function<void(std::shared_ptr<const void>)>> m_handlers;
    Lifetime m_alive;
};

} // namespace utils
