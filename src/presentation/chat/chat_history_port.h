#pragma once

// What the conversation screens ask of the message history: show a conversation in a tab,
// and clear a conversation's history (true once the IM service cleared it).

#include "presentation/conversations/bloc/chat_type.h"

#include <QString>

#include <qcoro/qcorotask.h>

class PexoAppBlocs;

namespace chat_history {

void select(PexoAppBlocs &blocs, ChatType tab, const QString &conversationId);
QCoro::Task<bool> clearConversation(PexoAppBlocs &blocs, QString conversationId);

} // namespace chat_history
