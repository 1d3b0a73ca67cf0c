#pragma once

// The one lifetime guard for callbacks and coroutines that outlive the call that started
// them: after every co_await (or when a queued callback runs) the guard says whether its
// owner still lives, and nothing of the owner is touched once it says no.

#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>

namespace utils {

class LifetimeGuard {
public:
    LifetimeGuard() = default;
    // Watches a QObject: false once it is destroyed.
    explicit LifetimeGuard(const QObject *owner) : m_object(owner), m_watchesObject(true) {}

    explicit operator bool() const
    {
        if (m_watchesObject)
            return !m_object.isNull();
        const auto flag = m_flag.lock();
        return flag && *flag;
    }

private:
    friend class Lifetime;
    explicit LifetimeGuard(std::weak_ptr<bool> flag) : m_flag(std::move(flag)) {}

    std::weak_ptr<bool> m_flag;
    QPointer<const QObject> m_object;
    bool m_watchesObject = false;
};

// Kept by an owner that is not a QObject, or that ends before it is destroyed (a state
// holder's close()): its guards turn false at end() or with it.
class Lifetime {
public:
    Lifetime() : m_flag(std::make_shared<bool>(true)) {}
    ~Lifetime() { end(); }
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    LifetimeGuard guard() const { return LifetimeGuard(std::weak_ptr<bool>(m_flag)); }
    void end() { *m_flag = false; }

private:
    std::shared_ptr<bool> m_flag;
};

inline LifetimeGuard guard(const QObject *owner) { return LifetimeGuard(owner); }

// A callback that does nothing once the guard says the owner is gone.
template <class Fn>
auto guarded(LifetimeGuard guard, Fn fn)
{
    return [guard = std::move(guard), fn = std::move(fn)](auto &&...args) {
        if (guard)
            fn(std::forward<decltype(args)>(args)...);
    };
}

} // namespace utils
