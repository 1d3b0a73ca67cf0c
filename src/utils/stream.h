/*
 * Turns published values into deferred callbacks and lets callers reshape them on the way.
 * publish() posts one delivery per current listener to the queue. A stream is just a stored
 * subscribe function, so map, where, distinct and buffer wrap the handler and hand it upstream
 * when listen() is called. A listener record carries an active flag, which cancelling clears and
 * the posted delivery checks before it calls. Streams refer to their subject weakly, so listening
 * after the subject is gone gives an inactive subscription.
 */
#pragma once

// The stream kit: subjects, operators and RAII subscriptions.
//
// A published value reaches each listener in a later step of the event loop, in
// publishing order, never inside the publishing call. A subscription cancelled
// before delivery receives nothing.

#include "utils/clock.h"

#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace utils {

// One FIFO of pending deliveries for the event loop's thread, drained by a queued call.
class DeliveryQueue {
public:
    static void post(std::function<void()> fn);
    // Runs every delivery pending now (and those they post), for code without a running loop.
    static void flush();
    static std::size_t pending();
};

// Ends a subscription when destroyed or cancelled. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { cancel(); }
    // A moved-from std::function has an unspecified value, so the source is emptied explicitly;
    // otherwise its destructor might cancel the subscription just handed over.
    Subscription(Subscription &&o) noexcept : m_cancel(std::exchange(o.m_cancel, {})) {}
    Subscription &operator=(Subscription &&o) noexcept
    {
        if (this != &o) {
            // The subscription held so far must end first, or its listener would stay registered
            // with no handle left to cancel it.
            cancel();
            m_cancel = std::exchange(o.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    void cancel()
    {
        // Emptied before the call, so a repeated or re-entrant cancel() finds nothing and the
        // callback runs once.
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }
    bool active() const { return bool(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// Holds the subscriptions of one owner; all end together.
class SubscriptionBag {
public:
    void add(Subscription s) { m_subs.push_back(std::move(s)); }
    SubscriptionBag &operator+=(Subscription s)
    {
        add(std::move(s));
        return *this;
    }
    void clear() { m_subs.clear(); }
    std::size_t size() const { return m_subs.size(); }

private:
    std::vector<Subscription> m_subs;
};

template <class T>
class Stream {
public:
    using value_type = T;
    using Handler = std::function<void(const T &)>;
    using SubscribeFn = std::function<Subscription(Handler)>;

    Stream() = default;
    explicit Stream(SubscribeFn fn) : m_subscribe(std::move(fn)) {}

    // Nothing happens before this call: operators only build functions. A default-constructed
    // stream has no source and returns an inactive subscription. Dropping the result cancels at
    // once, hence nodiscard.
    [[nodiscard]] Subscription listen(Handler h) const
    {
        if (!m_subscribe)
            return {};
        return m_subscribe(std::move(h));
    }

    template <class F, class U = std::decay_t<std::invoke_result_t<F, const T &>>>
    Stream<U> map(F f) const
    {
        auto up = m_subscribe;
        // Copies the upstream function instead of referring to this stream, which is often a
        // temporary in a chain of operators.
        return Stream<U>([up, f](typename Stream<U>::Handler h) {
            if (!up)
                return Subscription{};
            return up([f, h](const T &v) { h(f(v)); });
        });
    }

    Stream<T> where(std::function<bool(const T &)> pred) const
    {
        auto up = m_subscribe;
        return Stream<T>([up, pred](Handler h) {
            if (!up)
                return Subscription{};
            return up([pred, h](const T &v) {
                if (pred(v))
                    h(v);
            });
        });
    }

    // Skips a value equal to the one delivered just before it (per subscription).
    Stream<T> distinct(std::function<bool(const T &, const T &)> eq = {}) const
    {
        auto up = m_subscribe;
        if (!eq)
            eq = [](const T &a, const T &b) { return a == b; };
        return Stream<T>([up, eq](Handler h) {
            if (!up)
                return Subscription{};
            // Created per listen() call, so two subscriptions to the same stream don't share
            // history. The values 1, 1, 2, 1 reach a listener as 1, 2, 1.
            auto last = std::make_shared<std::optional<T>>();
            return up([eq, h, last](const T &v) {
                if (*last && eq(**last, v))
                    return;
                *last = v;
                h(v);
            });
        });
    }

    // Collects values for windowMs after the first one of a window, then delivers them
    // together. Empty windows deliver nothing.
    Stream<std::vector<T>> buffer(qint64 windowMs) const
    {
        auto up = m_subscribe;
        return Stream<std::vector<T>>([up, windowMs](typename Stream<std::vector<T>>::Handler h) {
            if (!up)
                return Subscription{};
            struct State {
                std::vector<T> items;
                Timer timer;
            };
            auto state = std::make_shared<State>();
            // The value handler and the timer callback refer to the state weakly, so one that runs
            // after cancelling finds it gone and does nothing. It also keeps the timer's callback
            // from owning the state that owns the timer.
            std::weak_ptr<State> weak = state;
            // Subscription is move-only, but std::function needs a copyable callable, so the
            // upstream subscription sits behind a shared_ptr.
            auto inner = std::make_shared<Subscription>(up([weak, h, windowMs](const T &v) {
                auto s = weak.lock();
                if (!s)
                    return;
                s->items.push_back(v);
                // The first value starts the window and later ones don't extend it: with windowMs
                // 100, values at 0 and 40 ms go out as one batch of two at about 100.
                if (!s->timer.isActive()) {
                    s->timer.start(windowMs, [weak, h] {
                        auto s2 = weak.lock();
                        if (!s2 || s2->items.empty())
                            return;
                        // Taken out before delivery, so values that arrive while h runs gather in
                        // a new batch.
                        auto batch = std::exchange(s2->items, {});
                        h(batch);
                    });
                }
            }));
            return Subscription([state, inner]() mutable {
                inner->cancel();
                state->timer.stop();
                state.reset();
            });
        });
    }

private:
    SubscribeFn m_subscribe;
};

namespace detail {

template <class T>
struct Listener {
    std::function<void(const T &)> fn;
    bool active = true;
};

template <class T>
struct SubjectCore {
    std::vector<std::shared_ptr<Listener<T>>> listeners;

    Subscription add(std::shared_ptr<SubjectCore> self, std::function<void(const T &)> fn,
                     std::shared_ptr<Listener<T>> *out = nullptr)
    {
        auto l = std::make_shared<Listener<T>>();
        l->fn = std::move(fn);
        listeners.push_back(l);
        if (out)
            *out = l;
        std::weak_ptr<SubjectCore> weak = self;
        // Both steps are needed: the flag stops deliveries already queued, and the erase stops
        // later publishes from posting to this listener. The weak reference lets a subscription
        // outlive its subject.
        return Subscription([weak, l] {
            l->active = false;
            if (auto core = weak.lock()) {
                auto &v = core->listeners;
                v.erase(std::remove(v.begin(), v.end(), l), v.end());
            }
        });
    }

    void deliver(const T &value)
    {
        if (listeners.empty())
            return;
        if (listeners.size() == 1) {
            // The value is copied at publishing time, so the caller may change or destroy its own
            // afterwards. A lone listener gets the copy inside the callback, which saves the
            // shared allocation made below for several.
            DeliveryQueue::post([l = listeners.front(), value] {
                if (l->active)
                    l->fn(value);
            });
            return;
        }
        auto shared = std::make_shared<const T>(value);
        for (const auto &l : listeners) {
            DeliveryQueue::post([l, shared] {
                if (l->active)
                    l->fn(*shared);
            });
        }
    }
};

} // namespace detail

// Delivers each published value to the listeners present at publishing time.
template <class T>
class PublishSubject {
public:
    PublishSubject() : m_core(std::make_shared<detail::SubjectCore<T>>()) {}
    PublishSubject(const PublishSubject &) = delete;
    PublishSubject &operator=(const PublishSubject &) = delete;

    void publish(const T &value) { m_core->deliver(value); }

    Stream<T> stream() const
    {
        std::weak_ptr<detail::SubjectCore<T>> weak = m_core;
        return Stream<T>([weak](typename Stream<T>::Handler h) {
            auto core = weak.lock();
            if (!core)
                return Subscription{};
            return core->add(core, std::move(h));
        });
    }

    std::size_t listenerCount() const { return m_core->listeners.size(); }

private:
    std::shared_ptr<detail::SubjectCore<T>> m_core;
};

// Keeps the latest value and hands it to every new listener first (in a later step, too).
template <class T>
class ReplaySubject {
public:
    ReplaySubject() : m_core(std::make_shared<Core>()) {}
    explicit ReplaySubject(T initial) : ReplaySubject() { m_core->latest = std::move(initial); }
    ReplaySubject(const ReplaySubject &) = delete;
    ReplaySubject &operator=(const ReplaySubject &) = delete;

    void publish(const T &value)
    {
        m_core->latest = value;
        m_core->deliver(value);
    }

    bool hasValue() const { return m_core->latest.has_value(); }
    // Requires hasValue(): dereferencing an empty optional is undefined behaviour.
    const T &value() const { return *m_core->latest; }
    const std::optional<T> &latest() const { return m_core->latest; }

    Stream<T> stream() const
    {
        std::weak_ptr<Core> weak = m_core;
        return Stream<T>([weak](typename Stream<T>::Handler h) {
            auto core = weak.lock();
            if (!core)
                return Subscription{};
            std::shared_ptr<detail::Listener<T>> l;
            auto sub = core->add(core, std::move(h), &l);
            if (core->latest) {
                // Copied and queued now, ahead of later publishes, so the old value comes first:
                // publish 1, listen, publish 2 gives the new listener 1 and then 2. A delivery of
                // 1 still pending isn't doubled, as it was posted for the earlier listeners alone.
                DeliveryQueue::post([l, v = *core->latest] {
                    if (l->active)
                        l->fn(v);
                });
            }
            return sub;
        });
    }

    std::size_t listenerCount() const { return m_core->listeners.size(); }

private:
    struct Core : detail::SubjectCore<T> {
        std::optional<T> latest;
    };
    std::shared_ptr<Core> m_core;
};

} // namespace utils
