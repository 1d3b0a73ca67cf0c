#pragma once

// Stand-ins for the message subsystem's history state holder and the static
// text selections of the message bubbles. Replaced when that subsystem lands.

#include "presentation/chat/bloc/chat_type.h"
#include "utils/bloc.h"

#include <QString>

#include <functional>

struct HistoryState {
    int generation = 0;
    bool operator==(const HistoryState &) const = default;
};

struct HistoryClear {};
struct HistorySelectEvent {
    ChatType type;
    QString conversationId;
};
struct HistoryClearConversation {
    QString conversationId;
    // Told whether the IM service cleared it.
    std::function<void(bool ok)> done;
};

class HistoryBloc : public utils::Bloc<HistoryState> {
public:
    HistoryBloc();
};

class TextMessageContent {
public:
    static void clearAll();
};

class QuoteMessageContent {
public:
    static void clearAll();
};

class IntentMessageContent {
public:
    static void clearAll();
};
