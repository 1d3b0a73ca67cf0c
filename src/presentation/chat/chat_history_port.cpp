/*
 * Turns calls from the chat pages into events for the history bloc. Selecting is sent and
 * forgotten, while clearing hands over a callback and suspends the coroutine until that reports
 * success or failure.
 */
#include "presentation/chat/chat_history_port.h"

#include "presentation/pexo_app_blocs.h"
#include "utils/stream.h"

#include <coroutine>
#include <memory>

namespace chat_history {

namespace {

// Awaits the history's answer to a clear request.
class ClearDone {
public:
    struct State {
        std::optional<bool> ok;
        std::coroutine_handle<> handle;
    };
    ClearDone() : m_state(std::make_shared<State>()) {}
    std::function<void(bool)> callback() const
    {
        // The weak pointer makes an answer that comes after the awaiter is gone do nothing, and
        // only the first answer counts.
        std::weak_ptr<State> weak = m_state;
        return [weak](bool ok) {
            auto s = weak.lock();
            if (!s || s->ok)
                return;
            s->ok = ok;
            // The coroutine resumes through the delivery queue, not inside the caller of the
            // callback. An answer given before co_await finds no handle, and await_ready() then
            // skips the suspension.
            if (auto h = std::exchange(s->handle, {}))
                utils::DeliveryQueue::post([h] { h.resume(); });
        };
    }
    bool await_ready() const noexcept { return m_state->ok.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { m_state->handle = h; }
    bool await_resume() const { return m_state->ok.value_or(false); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace

void select(PexoAppBlocs &blocs, ChatType tab, const QString &conversationId)
{
    blocs.history().add(HistorySelectEvent{tab, conversationId});
}

QCoro::Task<bool> clearConversation(PexoAppBlocs &blocs, QString conversationId)
{
    ClearDone done;
    blocs.history().add(HistoryClearConversation{conversationId, done.callback()});
    const bool ok = co_await done;
    co_return ok;
}

} // namespace chat_history
