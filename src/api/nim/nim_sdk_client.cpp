#include "api/nim/nim_sdk_client.h"

#include <im_client.h>

QCoro::Task<im::Result<>> NimSdkClient::initialize(im::InitOptions options) { co_return co_await client().initialize(options); }

QCoro::Task<im::Result<>> NimSdkClient::login(QString accountId, TokenProvider provider)
{
    im::LoginOption o;
    o.forceMode = true;
    o.authType = im::AuthType::DynamicToken;
    o.tokenProvider = std::move(provider);
    co_return co_await client().loginService().login(accountId, QString(), o);
}

QCoro::Task<im::Result<im::LoginStatus>> NimSdkClient::getLoginStatus() { co_return co_await client().loginService().getLoginStatus(); }
QCoro::Task<im::Result<>> NimSdkClient::logout() { co_return co_await client().loginService().logout(); }

QCoro::Task<im::Result<im::ConversationListResult>> NimSdkClient::getConversationList(int offset, int limit)
{
    co_return co_await client().conversationService().getConversationList(offset, limit);
}
QCoro::Task<im::Result<im::Conversation>> NimSdkClient::getConversation(QString id)
{
    co_return co_await client().conversationService().getConversation(id);
}
QCoro::Task<im::Result<im::Conversation>> NimSdkClient::createConversation(QString id)
{
    co_return co_await client().conversationService().createConversation(id);
}
QCoro::Task<im::Result<>> NimSdkClient::deleteConversation(QString id, bool clearMessage)
{
    co_return co_await client().conversationService().deleteConversation(id, clearMessage);
}
QCoro::Task<im::Result<>> NimSdkClient::clearUnreadCountByIds(QStringList ids)
{
    co_return co_await client().conversationService().clearUnreadCountByIds(ids);
}
QCoro::Task<im::Result<>> NimSdkClient::stickTopConversation(QString id, bool stickTop)
{
    co_return co_await client().conversationService().stickTopConversation(id, stickTop);
}
QCoro::Task<im::Result<>> NimSdkClient::setTeamMessageMuteMode(QString teamId, im::TeamType type, im::TeamMessageMuteMode mode)
{
    co_return co_await client().conversationService().setTeamMessageMuteMode(teamId, type, mode);
}
QCoro::Task<im::Result<>> NimSdkClient::setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode)
{
    co_return co_await client().conversationService().setP2PMessageMuteMode(accountId, mode);
}

QCoro::Task<im::Result<im::Message>> NimSdkClient::createTextMessage(QString text)
{
    co_return client().messageService().createTextMessage(text);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::createCustomMessage(QString text, QString raw)
{
    co_return client().messageService().createCustomMessage(text, raw);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::createTipMessage(QString text)
{
    co_return client().messageService().createTipMessage(text);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::createForwardMessage(im::Message message)
{
    co_return client().messageService().createForwardMessage(message);
}
QCoro::Task<im::Result<im::SendResult>> NimSdkClient::sendMessage(im::Message message, QString conversationId)
{
    co_return co_await client().messageService().sendMessage(std::move(message), conversationId);
}
QCoro::Task<im::Result<>> NimSdkClient::revokeMessage(im::Message message)
{
    co_return co_await client().messageService().revokeMessage(std::move(message));
}
QCoro::Task<im::Result<>> NimSdkClient::deleteMessage(im::Message message)
{
    co_return co_await client().messageService().deleteMessage(std::move(message));
}
QCoro::Task<im::Result<>> NimSdkClient::clearHistoryMessage(im::ClearHistoryMessageOption option)
{
    co_return co_await client().messageService().clearHistoryMessage(std::move(option));
}
QCoro::Task<im::Result<QList<im::Message>>> NimSdkClient::getMessageList(im::MessageListOption option)
{
    co_return co_await client().messageService().getMessageList(std::move(option));
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::insertMessageToLocal(im::Message message, QString conversationId, qint64 createTime)
{
    co_return co_await client().messageService().insertMessageToLocal(std::move(message), conversationId, QString(), createTime);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::updateLocalMessage(im::Message message, im::UpdateLocalMessageParams params)
{
    co_return co_await client().messageService().updateLocalMessage(std::move(message), std::move(params));
}

QCoro::Task<im::Result<im::Team>> NimSdkClient::getTeamInfo(QString teamId, im::TeamType type)
{
    co_return co_await client().teamService().getTeamInfo(teamId, type);
}
QCoro::Task<im::Result<im::TeamMemberListResult>> NimSdkClient::getTeamMemberList(QString teamId, im::TeamType type,
                                                                                  im::TeamMemberQueryOption option)
{
    co_return co_await client().teamService().getTeamMemberList(teamId, type, std::move(option));
}
QCoro::Task<im::Result<QList<im::TeamMember>>> NimSdkClient::getTeamMemberListByIds(QString teamId, im::TeamType type, QStringList ids)
{
    co_return co_await client().teamService().getTeamMemberListByIds(teamId, type, ids);
}

QCoro::Task<im::Result<QList<im::User>>> NimSdkClient::getUserList(QStringList ids)
{
    co_return co_await client().userService().getUserList(ids);
}
QCoro::Task<im::Result<QMap<QString, bool>>> NimSdkClient::checkBlock(QStringList ids)
{
    co_return co_await client().userService().checkBlock(ids);
}
QCoro::Task<im::Result<QMap<QString, bool>>> NimSdkClient::checkFriend(QStringList ids)
{
    co_return co_await client().friendService().checkFriend(ids);
}
QCoro::Task<im::Result<QStringList>> NimSdkClient::subscribeUserStatus(im::SubscribeUserStatusOption option)
{
    co_return co_await client().subscriptionService().subscribeUserStatus(std::move(option));
}
QCoro::Task<im::Result<QStringList>> NimSdkClient::unsubscribeUserStatus(im::UnsubscribeUserStatusOption option)
{
    co_return co_await client().subscriptionService().unsubscribeUserStatus(std::move(option));
}

