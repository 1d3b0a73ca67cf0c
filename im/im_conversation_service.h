#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace im {

class MessageService;

namespace detail {
class Core;
class EventSignals;
class Sync;
class UnreadClears;
} // namespace detail

// Cloud conversations of the signed-in account, read from the copy synchronised at login
// and kept current by the server's events. Mute settings live here too.
class ConversationService : public QObject {
    Q_OBJECT
public:
    explicit ConversationService(detail::Core &core, QObject *parent = nullptr);

    // Pinned first, then by last change, newest first.
    QCoro::Task<Result<ConversationListResult>> getConversationList(int offset, int limit);
    QCoro::Task<Result<Conversation>> getConversation(QString conversationId);
    QCoro::Task<Result<QList<Conversation>>> getConversationListByIds(QStringList conversationIds);
    QCoro::Task<Result<Conversation>> createConversation(QString conversationId);
    QCoro::Task<Result<>> deleteConversation(QString conversationId, bool clearMessage);
    QCoro::Task<Result<>> clearUnreadCountByIds(QStringList conversationIds);
    QCoro::Task<Result<>> stickTopConversation(QString conversationId, bool stickTop);
    QCoro::Task<Result<>> setP2PMessageMuteMode(QString accountId, P2PMessageMuteMode mode);
    QCoro::Task<Result<>> setTeamMessageMuteMode(QString teamId, TeamType teamType, TeamMessageMuteMode mode);
    int totalUnreadCount() const;

signals:
    void syncStarted();
    void syncFinished();
    void syncFailed(const im::Error &error);
    void conversationCreated(const im::Conversation &conversation);
    void conversationDeleted(const QStringList &conversationIds);
    void conversationChanged(const QList<im::Conversation> &conversations);
    // Only when the total really changed.
    void totalUnreadCountChanged(int unreadCount);

private:
    // The parts that learn of a change to the account's conversations tell it here; this
    // service writes it into the copy and reports it.
    friend class MessageService;
    friend class detail::EventSignals;
    friend class detail::Sync;
    friend class detail::UnreadClears;

    // A record the service or this device made or changed; a new one is announced.
    void apply(Conversation c, bool created);
    // Read on this device: the unread counts of those in the copy go to 0, told as changes.
    void markRead(const QStringList &conversationIds);
    // The total counted again, and announced when it changed.
    void countUnread();
    // The device's local messages of it changed: its record is told again.
    void localMessagesChanged(const QString &conversationId);
    // A pushed conversation event (false: not one of this service's).
    bool takeEvent(const QString &event, const QJsonObject &data);

    // The head of the list kept from the last session, before the sync: told as changes.
    void showSnapshot(QList<Conversation> head);
    // A sync reads the list: its pages in order (answered at the copy's write count `stamp`),
    // what they changed told as live changes are, so a list that holds rows of the copy before
    // sees what happened while away; then the records they no longer brought are gone.
    void beginSync();
    void takeSyncPage(QList<Conversation> page, quint64 stamp, bool first);
    void endSyncPages(bool complete);
    // The list is read (or could not be).
    void endSync(std::optional<Error> error);

    detail::Core &m_core;
};

} // namespace im
