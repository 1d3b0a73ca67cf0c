#pragma once

// Per-account device store (SQLite): messages inserted only on this device, local
// extensions of cloud messages and the event cursor of this device.

#include "im_types.h"

#include <QHash>
#include <QSqlDatabase>
#include <QStringList>
#include <QString>

namespace im::detail {

class LocalStore {
public:
    // One file per account below `dataDir`; empty `dataDir` keeps it in memory.
    LocalStore(const QString &dataDir, const QString &account);
    ~LocalStore();
    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

    bool isOpen() const { return m_open; }

    void putLocalMessage(const Message &m);
    bool updateLocalMessage(const QString &clientId, const QString &localExtension, Message *updated);
    // Newest first (Desc) or oldest first, strictly beyond the anchor when given.
    QList<Message> localMessages(const QString &conversationId, qint64 begin, qint64 end, int limit, bool asc,
                                 std::optional<std::pair<qint64, QString>> anchor) const;
    std::optional<Message> newestLocal(const QString &conversationId) const;
    void removeConversation(const QString &conversationId);
    void removeLocalMessage(const QString &clientId);

    void setExtension(const QString &clientId, const QString &localExtension);
    QString extension(const QString &clientId) const;
    // The stored extensions of many messages in one query (a history page).
    QHash<QString, QString> extensions(const QStringList &clientIds) const;

    qint64 cursor() const;
    void setCursor(qint64 cursor);

private:
    QSqlDatabase db() const;
    QString m_name;
    bool m_open = false;
};

} // namespace im::detail
