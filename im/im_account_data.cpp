/*
 * Holds one account's id, device store, conversation copy and unread total, which open() and
 * close() reset together. Records are completed on their way out with what this device knows:
 * withLocal() does it for conversations, prepare() and prepareAll() for messages. Those work on
 * values, so the synchronised copy stays as it was.
 */
#include "im_account_data.h"

namespace im::detail {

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

Conversation AccountData::withLocal(Conversation c) const
{
    return ConversationStore::withLocal(std::move(c), m_store.get());
}

const QStringList &AccountData::sortedConversationIds() const { return m_conversations.sortedIds(m_store.get()); }

Message AccountData::prepare(Message m) const
{
    m.isSelf = m.senderId == m_id;
    if (m.sendingState == SendingState::Unknown)
        m.sendingState = SendingState::Succeeded;
    // An extension already on the message wins over the stored one.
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
    // ids is filled only when m_store is set, so the empty test also guards this dereference, and
    // a page with nothing to look up costs no query.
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
