#include "presentation/placeholders/message_placeholders.h"

#include "presentation/placeholders/placeholder_log.h"

HistoryBloc::HistoryBloc() : Bloc(HistoryState{}, QStringLiteral("HistoryBloc"))
{
    on<HistoryClear>([this](const HistoryClear &) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("HistoryClear"));
        emitState(HistoryState{});
        co_return;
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
