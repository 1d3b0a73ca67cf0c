#pragma once

// The seam between NimService and the IM SDK's calls: virtual coroutines. NimSdkClient binds
// them to im::Client; tests drive a subclass. Calls not overridden answer "not initialised",
// so a partial stand-in stays safe.

#include <im_enums.h>
#include <im_result.h>
#include <im_types.h>

#include <QMap>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace im {
class Client;
}

class NimSdk {
public:
    using TokenProvider = std::function<QCoro::Task<QString>(QString accountId)>;

    // Over `client` (not owned) or, without one, a client of its own.
    explicit NimSdk(im::Client *client = nullptr);
    virtual ~NimSdk();
    NimSdk(const NimSdk &) = delete;
    NimSdk &operator=(const NimSdk &) = delete;

    // The SDK's events are the signals of its own services: NimService listens there.
    im::Client &client() const { return *m_client; }

    // Set-up and login
    virtual QCoro::Task<im::Result<>> initialize(im::InitOptions options);
    // Dynamic-token login in force mode; the SDK asks provider at every login and reconnect.
    virtual QCoro::Task<im::Result<>> login(QString accountId, TokenProvider provider);
    // The network came back: a link waiting to reconnect tries at once.
    void reconnectNow();
    virtual QCoro::Task<im::Result<im::LoginStatus>> getLoginStatus();
    virtual QCoro::Task<im::Result<>> logout();

    // Conversations
    virtual QCoro::Task<im::Result<im::ConversationListResult>> getConversationList(int offset, int limit);
    virtual QCoro::Task<im::Result<im::Conversation>> getConversation(QString conversationId);
    virtual QCoro::Task<im::Result<im::Conversation>> createConversation(QString conversationId);
    virtual QCoro::Task<im::Result<>> deleteConversation(QString conversationId, bool clearMessage);
    virtual QCoro::Task<im::Result<>> clearUnreadCountByIds(QStringList conversationIds);
    virtual QCoro::Task<im::Result<>> stickTopConversation(QString conversationId, bool stickTop);
    virtual QCoro::Task<im::Result<>> setTeamMessageMuteMode(QString teamId, im::TeamType type, im::TeamMessageMuteMode mode);
    virtual QCoro::Task<im::Result<>> setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode);

    // Messages
    virtual QCoro::Task<im::Result<im::Message>> createTextMessage(QString text);
    virtual QCoro::Task<im::Result<im::Message>> createCustomMessage(QString text, QString rawAttachment);
    virtual QCoro::Task<im::Result<im::Message>> createTipMessage(QString text);
    virtual QCoro::Task<im::Result<im::Message>> createForwardMessage(im::Message message);
    virtual QCoro::Task<im::Result<im::SendResult>> sendMessage(im::Message message, QString conversationId);
    virtual QCoro::Task<im::Result<>> revokeMessage(im::Message message);
    virtual QCoro::Task<im::Result<>> deleteMessage(im::Message message);
    virtual QCoro::Task<im::Result<>> clearHistoryMessage(im::ClearHistoryMessageOption option);
    virtual QCoro::Task<im::Result<QList<im::Message>>> getMessageList(im::MessageListOption option);
    virtual QCoro::Task<im::Result<im::Message>> insertMessageToLocal(im::Message message, QString conversationId, qint64 createTime);
    virtual QCoro::Task<im::Result<im::Message>> updateLocalMessage(im::Message message, im::UpdateLocalMessageParams params);

    // Teams
    virtual QCoro::Task<im::Result<im::Team>> getTeamInfo(QString teamId, im::TeamType type);
    virtual QCoro::Task<im::Result<im::TeamMemberListResult>> getTeamMemberList(QString teamId, im::TeamType type,
                                                                                im::TeamMemberQueryOption option);
    virtual QCoro::Task<im::Result<QList<im::TeamMember>>> getTeamMemberListByIds(QString teamId, im::TeamType type,
                                                                                 QStringList accountIds);

    // Users, friends and presence
    virtual QCoro::Task<im::Result<QList<im::User>>> getUserList(QStringList accountIds);
    virtual QCoro::Task<im::Result<QMap<QString, bool>>> checkBlock(QStringList accountIds);
    virtual QCoro::Task<im::Result<QMap<QString, bool>>> checkFriend(QStringList accountIds);
    virtual QCoro::Task<im::Result<QStringList>> subscribeUserStatus(im::SubscribeUserStatusOption option);
    virtual QCoro::Task<im::Result<QStringList>> unsubscribeUserStatus(im::UnsubscribeUserStatusOption option);

private:
    std::unique_ptr<im::Client> m_own;
    im::Client *m_client = nullptr;
};
