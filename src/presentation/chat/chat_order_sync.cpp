/*
 * Reduces a selected conversation to three values (id, order number, status label) and moves the
 * order slot only when one of them differs from the last sync. A team with an order number loads
 * or refreshes that order, and other selections clear the slot. The isTeam() checks guard the
 * static casts to TeamConversation.
 */
#include "presentation/chat/chat_order_sync.h"

#include "presentation/conversations/conversation_list_format.h"

namespace {
std::optional<QString> idOf(const ConversationModel &m)
{
    return m ? std::optional<QString>(m->conversationId()) : std::nullopt;
}
} // namespace

QString ChatOrderSync::orderNoOf(const ConversationModel &selection)
{
    if (!selection || !selection->isTeam())
        return {};
    return static_cast<const TeamConversation &>(*selection).orderNo();
}

std::optional<QString> ChatOrderSync::statusLabelOf(const ConversationModel &selection)
{
    if (!selection || !selection->isTeam())
        return std::nullopt;
    const auto &team = static_cast<const TeamConversation &>(*selection);
    if (!team.orderStatus)
        return std::nullopt;
    return conversation_format::orderStatusText(*team.orderStatus);
}

bool ChatOrderSync::differs(const ConversationModel &previous, const ConversationModel &next)
{
    return idOf(previous) != idOf(next) || orderNoOf(previous) != orderNoOf(next)
           || statusLabelOf(previous) != statusLabelOf(next);
}

void ChatOrderSync::sync(const ConversationModel &selection)
{
    const QString orderNo = orderNoOf(selection);
    if (selection && selection->isTeam() && !orderNo.isEmpty()) {
        const QString id = selection->conversationId();
        const auto label = statusLabelOf(selection);
        if (m_syncedConversationId == id && m_syncedOrderNo == orderNo && m_syncedStatusLabel == label)
            return;
        // An order the slot already holds is refreshed, as when only the status label changed;
        // another number is loaded afresh.
        if (m_slot.heldOrderNo() == orderNo)
            m_slot.refreshOrder();
        else
            m_slot.loadOrder(orderNo);
        m_syncedConversationId = id;
        m_syncedOrderNo = orderNo;
        m_syncedStatusLabel = label;
        return;
    }
    // The id is kept even without an order, so syncedConversationId() still names the selected
    // chat.
    m_syncedConversationId = idOf(selection);
    m_syncedOrderNo.clear();
    m_syncedStatusLabel.reset();
    m_slot.clearOrder();
}
