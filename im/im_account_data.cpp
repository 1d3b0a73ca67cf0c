#include "im_account_data.h"

#include "im_conversation_service.h"

namespace im::detail {

AccountData::AccountData(ConversationService &conversation) : m_conversation(conversation) {}

void AccountData::open(const QString &accountId, const QString &dataDir, std::shared_ptr<Scheduler> scheduler)
{
    m_id = accountId;
    m_conversations.clear();
    m_totalUnread = -1;
    m_store = std::make_unique<LocalStore>(dataDir, accountId, std::move(scheduler));
}

void AccountData::close()
{
    m_id.clear();
    m_conversations.clear();
    m_totalUnread = -1;
    m_store.reset();
}

void AccountData::applyConversation(Conversation c, bool created)
{
    if (c.conversationId.isEmpty())
        return;
    m_conversations.insert(c);
    if (created)
        emit m_conversation.conversationCreated(withLocal(c));
}

void AccountData::markRead(const QStringList &conversationIds)
{
    if (!isOpen())
        return;
    QList<Conversation> changed;
    for (const auto &id : conversationIds) {
        const auto it = m_conversations.constFind(id);
        if (it == m_conversations.constEnd() || it->unreadCount == 0)
            continue;
        Conversation c = *it;
        c.unreadCount = 0;
        applyConversation(c, false);
        changed.append(withLocal(std::move(c)));
    }
    if (!changed.isEmpty())
        emit m_conversation.conversationChanged(changed);
    updateTotalUnread();
}

Conversation AccountData::withLocal(Conversation c) const
{
    return ConversationStore::withLocal(std::move(c), m_store.get());
}

const QStringList &AccountData::sortedConversationIds() const { return m_conversations.sortedIds(m_store.get()); }

void AccountData::updateTotalUnread()
{
    const int total = m_conversations.unreadSum();
    if (total == m_totalUnread)
        return;
    const bool first = m_totalUnread < 0;
    m_totalUnread = total;
    // The first count after a login is news only when something is unread.
    if (!first || total != 0)
        emit m_conversation.totalUnreadCountChanged(total);
}

Message AccountData::prepare(Message m) const
{
    m.isSelf = m.senderId == m_id;
    if (m.sendingState == SendingState::Unknown)
        m.sendingState = SendingState::Succeeded;
    if (m_store && !m.isLocalOnly && m.localExtension.isEmpty())
        m.localExtension = m_store->extension(m.messageClientId);
    return m;
}

QList<Message> AccountData::prepareAll(QList<Message> list) const
{
    QStringList ids;
    if (m_store) {
        for (const Message &m : list)
            if (!m.isLocalOnly && m.localExtension.isEmpty() && !m.messageClientId.isEmpty())
                ids << m.messageClientId;
    }
    const QHash<QString, QString> stored = ids.isEmpty() ? QHash<QString, QString>() : m_store->extensions(ids);
    for (Message &m : list) {
        m.isSelf = m.senderId == m_id;
        if (m.sendingState == SendingState::Unknown)
            m.sendingState = SendingState::Succeeded;
        if (!m.isLocalOnly && m.localExtension.isEmpty())
            m.localExtension = stored.value(m.messageClientId);
    }
    return list;
}

} // namespace im::detail
