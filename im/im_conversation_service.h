#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace im {

namespace detail {
class Core;
}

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
    detail::Core &m_core;
};

} // namespace im
