#pragma once

// NimSdk bound to our IM SDK's facade.

#include "api/nim/nim_sdk.h"

#include <memory>

namespace im {
class Client;
}

class NimSdkClient : public NimSdk {
    Q_OBJECT
public:
    // Uses `client` (not owned) or, without one, a client of its own.
    explicit NimSdkClient(im::Client *client = nullptr, QObject *parent = nullptr);
    ~NimSdkClient() override;

    im::Client &client() const { return *m_client; }

    QCoro::Task<im::Result<>> initialize(im::InitOptions options) override;
    QCoro::Task<im::Result<>> login(QString accountId, TokenProvider provider) override;
    void reconnectNow() override;
    QCoro::Task<im::Result<im::LoginStatus>> getLoginStatus() override;
    QCoro::Task<im::Result<>> logout() override;

    QCoro::Task<im::Result<im::ConversationListResult>> getConversationList(int offset, int limit) override;
    QCoro::Task<im::Result<im::Conversation>> getConversation(QString conversationId) override;
    QCoro::Task<im::Result<im::Conversation>> createConversation(QString conversationId) override;
    QCoro::Task<im::Result<>> deleteConversation(QString conversationId, bool clearMessage) override;
    QCoro::Task<im::Result<>> clearUnreadCountByIds(QStringList conversationIds) override;
    QCoro::Task<im::Result<>> stickTopConversation(QString conversationId, bool stickTop) override;
    QCoro::Task<im::Result<>> setTeamMessageMuteMode(QString teamId, im::TeamType type, im::TeamMessageMuteMode mode) override;
    QCoro::Task<im::Result<>> setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode) override;

    QCoro::Task<im::Result<im::Message>> createTextMessage(QString text) override;
    QCoro::Task<im::Result<im::Message>> createCustomMessage(QString text, QString rawAttachment) override;
    QCoro::Task<im::Result<im::Message>> createTipMessage(QString text) override;
    QCoro::Task<im::Result<im::Message>> createForwardMessage(im::Message message) override;
    QCoro::Task<im::Result<im::SendResult>> sendMessage(im::Message message, QString conversationId) override;
    QCoro::Task<im::Result<>> revokeMessage(im::Message message) override;
    QCoro::Task<im::Result<>> deleteMessage(im::Message message) override;
    QCoro::Task<im::Result<>> clearHistoryMessage(im::ClearHistoryMessageOption option) override;
    QCoro::Task<im::Result<QList<im::Message>>> getMessageList(im::MessageListOption option) override;
    QCoro::Task<im::Result<im::Message>> insertMessageToLocal(im::Message message, QString conversationId, qint64 createTime) override;
    QCoro::Task<im::Result<im::Message>> updateLocalMessage(im::Message message, im::UpdateLocalMessageParams params) override;

    QCoro::Task<im::Result<im::Team>> getTeamInfo(QString teamId, im::TeamType type) override;
    QCoro::Task<im::Result<im::TeamMemberListResult>> getTeamMemberList(QString teamId, im::TeamType type,
                                                                        im::TeamMemberQueryOption option) override;
    QCoro::Task<im::Result<QList<im::TeamMember>>> getTeamMemberListByIds(QString teamId, im::TeamType type,
                                                                         QStringList accountIds) override;
    std::optional<im::KeptTeam> keptTeam(const QString &teamId) const override;

    QCoro::Task<im::Result<QList<im::User>>> getUserList(QStringList accountIds) override;
    QCoro::Task<im::Result<QMap<QString, bool>>> checkBlock(QStringList accountIds) override;
    QCoro::Task<im::Result<QMap<QString, bool>>> checkFriend(QStringList accountIds) override;
    QCoro::Task<im::Result<QStringList>> subscribeUserStatus(im::SubscribeUserStatusOption option) override;
    QCoro::Task<im::Result<QStringList>> unsubscribeUserStatus(im::UnsubscribeUserStatusOption option) override;

private:
    void forwardEvents();

    std::unique_ptr<im::Client> m_own;
    im::Client *m_client = nullptr;
};
