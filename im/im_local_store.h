#pragma once

// Per-account device store: messages inserted only on this device, local extensions of cloud
// messages, unread clears not yet taken by the service and the teams the account is in (SQLite,
// see StoreDatabase), and beside it two files of their own, the event cursor of this device and
// the snapshot of the head of the conversation list.

#include "im_cursor_file.h"
#include "im_scheduler.h"
#include "im_team_store.h"
#include "im_types.h"

#include <QFuture>
#include <QHash>
#include <QSet>

#include <memory>
#include <optional>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QString>

namespace im::detail {

class StoreDatabase;

class LocalStore {
public:
    // One file per account below `dataDir`; empty `dataDir` keeps it in memory. The scheduler
    // times the batches of the kept teams (none: they are written at the store's end).
    LocalStore(const QString &dataDir, const QString &account, std::shared_ptr<Scheduler> scheduler = {});
    ~LocalStore();
    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

    bool isOpen() const { return m_open; }
    // The account's folder of its files ("": in memory).
    const QString &folder() const { return m_folder; }
    // This device's id, kept below `dataDir` (made at the first call).
    static QString deviceId(const QString &dataDir);

    // Also own messages whose send has no known outcome yet (Sending) or failed (Failed): the
    // user's text stays in the history until the service has it.
    void putLocalMessage(const Message &m);
    std::optional<Message> localMessage(const QString &clientId) const;
    bool updateLocalMessage(const QString &clientId, const QString &localExtension, Message *updated);
    // Newest first (Desc) or oldest first, strictly beyond the anchor when given.
    QList<Message> localMessages(const QString &conversationId, qint64 begin, qint64 end, int limit, bool asc,
                                 std::optional<std::pair<qint64, QString>> anchor) const;
    // Answered from memory: the newest message of every conversation is read in one grouped
    // query at the first call and kept up to date by the writes below.
    std::optional<Message> newestLocal(const QString &conversationId) const;
    // The creation time of that message, without copying it (0: none).
    qint64 newestLocalTime(const QString &conversationId) const;
    // Raised by every write that may change what newestLocal answers.
    quint64 revision() const { return m_revision; }
    void removeConversation(const QString &conversationId);
    void removeLocalMessage(const QString &clientId);

    void setExtension(const QString &clientId, const QString &localExtension);
    QString extension(const QString &clientId) const;
    // The stored extensions of many messages in one query (a history page).
    QHash<QString, QString> extensions(const QStringList &clientIds) const;

    // Unread clears the service did not take before their session ended: conversation id ->
    // the time of the newest message the user had seen there (-1: none known).
    QHash<QString, qint64> unsentClears() const;
    // Added to those kept (a later one of the same conversation in its place).
    void keepUnsentClears(const QHash<QString, qint64> &clears);
    void forgetUnsentClears(const QStringList &conversationIds);

    qint64 cursor() const;
    // Written in place before it returns; the store's end syncs it to the disk.
    void setCursor(qint64 cursor);
    // A cursor kept in memory until saveCursor() or the end of the store.
    void noteCursor(qint64 cursor);
    void saveCursor();

    // The head of the account's conversation list as this device saw it last (in list order),
    // shown at the next sign-in before the sync has read the service's list. Saved on a worker;
    // the store's end waits for it.
    QList<Conversation> conversationSnapshot() const;
    void saveConversationSnapshot(const QList<Conversation> &head);

    TeamStore &teams() { return *m_teams; }
    const TeamStore &teams() const { return *m_teams; }

private:
    // The store in that account folder ("": in memory).
    LocalStore(const QString &folder, std::shared_ptr<Scheduler> scheduler);
    QSqlDatabase db() const;
    void loadNewest() const;
    // Reads one conversation's newest message again (after a removal or an overwrite).
    void reloadNewest(const QString &conversationId);
    void noteStored(const Message &m);
    // Ids of the messages with a stored extension (read once): most messages have none, and
    // they are answered without a query.
    const QSet<QString> &extensionIds() const;
    QString m_folder;
    bool m_open = false;
    mutable std::optional<QHash<QString, Message>> m_newest;
    quint64 m_revision = 0;
    mutable std::optional<QSet<QString>> m_extensionIds;
    std::optional<qint64> m_unsavedCursor;
    // Not a row of the store: it is written with every live event, and a commit per event was
    // most of a received message's cost (one small write in place costs next to nothing).
    CursorFile m_cursorFile;
    // Not a table either: one document replaced whole on a worker, and the store's connection
    // serves the GUI thread only (a worker's own one would wait on its write lock, or hold it).
    QString m_snapshotPath;
    QFuture<void> m_snapshotWrite;
    std::unique_ptr<StoreDatabase> m_db;
    std::unique_ptr<TeamStore> m_teams;
};

} // namespace im::detail
