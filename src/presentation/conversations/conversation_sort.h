#pragma once

// The order of the conversation list: pinned rows first, then the newest list time.

#include "service/biz/unified_conversation.h"
#include "utils/list_rows.h"

#include <memory>
#include <vector>

using ConversationRowPtr = std::shared_ptr<const UnifiedConversation>;
using ConversationRows = std::vector<ConversationRowPtr>;

// A row's place in time: its sortTime, else its last message's creation time, else the
// IM conversation's creation time (ms).
qint64 conversationListTime(const UnifiedConversation &row);

// True when a goes before b.
bool conversationGoesBefore(const UnifiedConversation &a, const UnifiedConversation &b);

// Sorts in place. Rows that tie keep their relative order, so a list does not shuffle.
void sortUnifiedConversations(ConversationRows &rows);

// Moves row i to where sorting would put it, when every other row is in order already.
// Returns its new index.
std::size_t resortConversationRow(ConversationRows &rows, std::size_t i);

// In an edit of ordered rows: where a new row goes (before the first row it goes before),
// and row i moved to its place when every other row is in order (binary search, one move).
int conversationSortedPlace(const utils::ListEditor<UnifiedConversation> &rows, const UnifiedConversation &row);
void placeConversationRow(utils::ListEditor<UnifiedConversation> &rows, int i);
// Where that very row (by pointer) is, found by binary search among the rows of its place in
// the order; -1 when it is not there (or the rows are out of order around it).
int conversationRowIndex(const utils::ListEditor<UnifiedConversation> &rows, const ConversationRowPtr &row);
