#pragma once

// Opens any IM conversation by its id from anywhere in the client: makes sure it exists,
// puts it at the top of the list, switches to the chat tab and selects it in the all tab.

#include "utils/stream.h"

#include <QCoreApplication>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class BizDataProvider;
class QWidget;

inline constexpr qint64 kJumpWaitMs = 10'000;
inline constexpr qint64 kJumpTabSwitchMs = 50;
inline constexpr qint64 kJumpScrollDelayMs = 100;
// The raw attachment of the hidden local message that moves a conversation to the top.
inline constexpr char kJumpPlaceholderAttachment[] = R"({"type":"conversation_jump_placeholder","action":"placeholder"})";

// context: the calling view (the application-wide state holders are found through it).
// Returns normally in every case; each step after a wait is skipped once context is gone.
QCoro::Task<> jumpToConversation(QWidget *context, QString conversationId);

// Completes when the business data cache holds the team with the signed-in user as a
// member, or after 10 s. The cache lives for the whole run.
QCoro::Task<> waitForGroupSync(BizDataProvider &biz, QString teamId);

namespace jump_detail {

// Awaits the first value of a stream that passes pred, at most timeoutMs (none on time-out).
template <class T>
class FirstValue {
public:
    FirstValue(utils::Stream<T> stream, std::function<bool(const T &)> pred, qint64 timeoutMs)
        : m_state(std::make_shared<State>())
    {
        std::weak_ptr<State> weak = m_state;
        m_state->sub = stream.listen([weak, pred](const T &v) {
            if (auto s = weak.lock(); s && pred(v))
                finish(s, v);
        });
        m_state->timer.start(timeoutMs, [weak] {
            if (auto s = weak.lock())
                finish(s, std::nullopt);
        });
    }

    bool await_ready() const noexcept { return m_state->done; }
    bool await_suspend(std::coroutine_handle<> h)
    {
        if (m_state->done)
            return false;
        m_state->handle = h;
        return true;
    }
    std::optional<T> await_resume() { return m_state->value; }

private:
    struct State {
        std::optional<T> value;
        bool done = false;
        std::coroutine_handle<> handle;
        utils::Subscription sub;
        utils::Timer timer;
    };
    static void finish(const std::shared_ptr<State> &s, std::optional<T> v)
    {
        if (s->done)
            return;
        s->done = true;
        s->value = std::move(v);
        s->sub.cancel();
        s->timer.stop();
        if (auto h = std::exchange(s->handle, {}))
            utils::DeliveryQueue::post([h] { h.resume(); });
    }

    std::shared_ptr<State> m_state;
};

} // namespace jump_detail
