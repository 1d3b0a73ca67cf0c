#pragma once

// Stand-ins for the message subsystem's history state holder and the static
// text selections of the message bubbles. Replaced when that subsystem lands.

#include "utils/bloc.h"

struct HistoryState {
    int generation = 0;
    bool operator==(const HistoryState &) const = default;
};

struct HistoryClear {};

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
