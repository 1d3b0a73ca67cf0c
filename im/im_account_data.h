#pragma once

// What the client holds of the signed-in account: its device store and the synchronised copy of
// its conversations with their unread total. Opened at a login, closed when the session ends; the
// services, the sync and the events read and write it.

#include "im_conversation_store.h"
#include "im_local_store.h"
#include "im_scheduler.h"
#include "im_types.h"

#include <QString>

#include <memory>

namespace im::detail {

class AccountData {
public:
    AccountData() = default;
    AccountData(const AccountData &) = delete;
    AccountData &operator=(const AccountData &) = delete;

    // The account's copy starts empty, its store opened below `dataDir` (the scheduler times its
    // batched writes).
    void open(const QString &accountId, const QString &dataDir, std::shared_ptr<Scheduler> scheduler);
    void close();
    bool isOpen() const { return !m_id.isEmpty(); }
    const QString &id() const { return m_id; }
    // None while no account is open.
    LocalStore *store() const { return m_store.get(); }

    ConversationStore &conversations() { return m_conversations; }
    const ConversationStore &conversations() const { return m_conversations; }
    // The record with the device's newest local message when that is newer than the cloud one.
    Conversation withLocal(Conversation c) const;
    // The ids in list order, sorted once per change of the conversations or the device store;
    // the pages of one list read slice the same snapshot (ids only, the records stay in the map).
    const QStringList &sortedConversationIds() const;
    // The copy's unread total as last counted (-1 until the first count of the session).
    int totalUnread() const { return m_totalUnread; }
    void setTotalUnread(int total) { m_totalUnread = total; }

    // Own, with the sending state known and the stored local extension.
    Message prepare(Message m) const;
    // prepare() for a whole page, reading the stored extensions in one query.
    QList<Message> prepareAll(QList<Message> list) const;

private:
    QString m_id;
    std::unique_ptr<LocalStore> m_store;
    ConversationStore m_conversations;
    int m_totalUnread = -1;
};

} // namespace im::detail
