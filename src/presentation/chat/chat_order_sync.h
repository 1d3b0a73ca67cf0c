#pragma once

// Keeps a chat page's order state holder in step with the conversation selected in its tab.

#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/chat/chat_detail_slots.h"

#include <QString>

#include <optional>

class ChatOrderSync {
public:
    explicit ChatOrderSync(ChatOrderSlot &slot) : m_slot(slot) {}

    // The order number of a selection: a team's (summary, else group profile), else "".
    static QString orderNoOf(const ConversationModel &selection);
    // The status label the selection's model carries, none without a status.
    static std::optional<QString> statusLabelOf(const ConversationModel &selection);
    // Whether a change between two selections calls for a synchronisation.
    static bool differs(const ConversationModel &previous, const ConversationModel &next);

    void sync(const ConversationModel &selection);

    const std::optional<QString> &syncedConversationId() const { return m_syncedConversationId; }

private:
    ChatOrderSlot &m_slot;
    std::optional<QString> m_syncedConversationId;
    QString m_syncedOrderNo;
    std::optional<QString> m_syncedStatusLabel;
};
