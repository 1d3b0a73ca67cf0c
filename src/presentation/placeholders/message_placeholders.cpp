/*
 * Records chat-history events and text-selection clears by name through placeholders::record, in
 * the order they arrive. HistoryClear also emits a default state, while HistorySelectEvent leaves
 * the state alone. HistoryClearConversation goes on to call the IM service and hands the outcome
 * to the event's callback.
 */
#include "presentation/placeholders/message_placeholders.h"

#include "api/nim/nim_service.h"
#include "presentation/chat/bloc/conversation_env.h"
#include "presentation/placeholders/placeholder_log.h"

HistoryBloc::HistoryBloc() : Bloc(HistoryState{}, QStringLiteral("HistoryBloc"))
{
    on<HistoryClear>([this](const HistoryClear &) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("HistoryClear"));
        emitState(HistoryState{});
        co_return;
    });
    on<HistorySelectEvent>([](const HistorySelectEvent &e) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("HistorySelectEvent(") + e.conversationId + QStringLiteral(")"));
        co_return;
    });
    on<HistoryClearConversation>([](const HistoryClearConversation &e) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("HistoryClearConversation(") + e.conversationId + QStringLiteral(")"));
        NimService *nim = ConversationEnv::instance().nim;
        // Copied before the suspension, so the callback does not depend on e outliving the service
        // call. It may be empty, hence the check below.
        const auto done = e.done;
        const auto result = co_await nim->clearHistoryMessage(e.conversationId);
        if (done)
            done(im::isSuccessCode(result.code));
    });
}

void TextMessageContent::clearAll()
{
    placeholders::record(QStringLiteral("TextMessageContent.clearAll"));
}

void QuoteMessageContent::clearAll()
{
    placeholders::record(QStringLiteral("QuoteMessageContent.clearAll"));
}

void IntentMessageContent::clearAll()
{
    placeholders::record(QStringLiteral("IntentMessageContent.clearAll"));
}
