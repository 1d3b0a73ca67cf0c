#include "api/nim/nim_sdk_client.h"

#include <im_client.h>

NimSdkClient::NimSdkClient(im::Client *client, QObject *parent) : NimSdk(parent)
{
    if (!client) {
        m_own = std::make_unique<im::Client>();
        client = m_own.get();
    }
    m_client = client;
    forwardEvents();
}

NimSdkClient::~NimSdkClient() = default;

void NimSdkClient::forwardEvents()
{
    auto &login = m_client->loginService();
    connect(&login, &im::LoginService::loginStatusChanged, this, &NimSdk::loginStatusChanged);
    connect(&login, &im::LoginService::kickedOffline, this, &NimSdk::kickedOffline);
    connect(&login, &im::LoginService::connectStatusChanged, this, &NimSdk::connectStatusChanged);
    connect(&login, &im::LoginService::dataSync, this, &NimSdk::dataSync);

    auto &conv = m_client->conversationService();
    connect(&conv, &im::ConversationService::syncStarted, this, &NimSdk::conversationSyncStarted);
    connect(&conv, &im::ConversationService::syncFinished, this, &NimSdk::conversationSyncFinished);
    connect(&conv, &im::ConversationService::syncFailed, this, [this](const im::Error &) { emit conversationSyncFailed(); });
    connect(&conv, &im::ConversationService::conversationCreated, this, &NimSdk::conversationCreated);
    connect(&conv, &im::ConversationService::conversationDeleted, this, &NimSdk::conversationsDeleted);
    connect(&conv, &im::ConversationService::conversationChanged, this, &NimSdk::conversationsChanged);
    connect(&conv, &im::ConversationService::totalUnreadCountChanged, this, &NimSdk::totalUnreadCountChanged);

    auto &msg = m_client->messageService();
    connect(&msg, &im::MessageService::clearHistoryNotifications, this, &NimSdk::clearHistoryNotifications);
    connect(&msg, &im::MessageService::messageDeletedNotifications, this, &NimSdk::messageDeletedNotifications);
    connect(&msg, &im::MessageService::messageRevokeNotifications, this, &NimSdk::messageRevokeNotifications);
    connect(&msg, &im::MessageService::messagesReceived, this, &NimSdk::messagesReceived);
    connect(&msg, &im::MessageService::receiveMessagesModified, this, &NimSdk::receivedMessagesModified);
    connect(&msg, &im::MessageService::sendMessageStatus, this, &NimSdk::sendMessageStatus);
    connect(&msg, &im::MessageService::sendMessageProgress, this, &NimSdk::sendMessageProgress);

    auto &team = m_client->teamService();
    connect(&team, &im::TeamService::syncStarted, this, &NimSdk::teamSyncStarted);
    connect(&team, &im::TeamService::syncFinished, this, &NimSdk::teamSyncFinished);
    connect(&team, &im::TeamService::syncFailed, this, [this](const im::Error &) { emit teamSyncFailed(); });
    connect(&team, &im::TeamService::teamCreated, this, &NimSdk::teamCreated);
    connect(&team, &im::TeamService::teamJoined, this, &NimSdk::teamJoined);
    connect(&team, &im::TeamService::teamInfoUpdated, this, &NimSdk::teamInfoUpdated);
    connect(&team, &im::TeamService::teamDismissed, this, &NimSdk::teamDismissed);
    connect(&team, &im::TeamService::teamLeft, this, &NimSdk::teamLeft);
    connect(&team, &im::TeamService::teamMemberJoined, this, &NimSdk::teamMemberJoined);
    connect(&team, &im::TeamService::teamMemberLeft, this, &NimSdk::teamMemberLeft);
    connect(&team, &im::TeamService::teamMemberKicked, this, &NimSdk::teamMemberKicked);
    connect(&team, &im::TeamService::teamMemberInfoUpdated, this, &NimSdk::teamMemberInfoUpdated);
    connect(&team, &im::TeamService::receiveTeamJoinActionInfo, this, &NimSdk::teamJoinActionReceived);

    auto &user = m_client->userService();
    connect(&user, &im::UserService::blockListAdded, this, &NimSdk::blockListAdded);
    connect(&user, &im::UserService::blockListRemoved, this, &NimSdk::blockListRemoved);
    connect(&user, &im::UserService::userProfileChanged, this, &NimSdk::userProfileChanged);

    auto &fr = m_client->friendService();
    connect(&fr, &im::FriendService::friendAddApplication, this, &NimSdk::friendAddApplication);
    connect(&fr, &im::FriendService::friendAddRejected, this, &NimSdk::friendAddRejected);
    connect(&fr, &im::FriendService::friendAdded, this, &NimSdk::friendAdded);
    connect(&fr, &im::FriendService::friendDeleted, this, &NimSdk::friendDeleted);
    connect(&fr, &im::FriendService::friendInfoChanged, this, &NimSdk::friendInfoChanged);

    auto &notes = m_client->notificationService();
    connect(&notes, &im::NotificationService::customNotificationsReceived, this, &NimSdk::customNotificationsReceived);
    connect(&notes, &im::NotificationService::broadcastNotificationsReceived, this, &NimSdk::broadcastNotificationsReceived);

    connect(&m_client->subscriptionService(), &im::SubscriptionService::userStatusChanged, this, &NimSdk::userStatusChanged);
}

QCoro::Task<im::Result<>> NimSdkClient::initialize(im::InitOptions options) { co_return co_await m_client->initialize(options); }

void NimSdkClient::reconnectNow()
{
    if (m_client)
        m_client->reconnectNow();
}

QCoro::Task<im::Result<>> NimSdkClient::login(QString accountId, TokenProvider provider)
{
    im::LoginOption o;
    o.forceMode = true;
    o.authType = im::AuthType::DynamicToken;
    o.tokenProvider = std::move(provider);
    co_return co_await m_client->loginService().login(accountId, QString(), o);
}

QCoro::Task<im::Result<im::LoginStatus>> NimSdkClient::getLoginStatus() { co_return co_await m_client->loginService().getLoginStatus(); }
QCoro::Task<im::Result<>> NimSdkClient::logout() { co_return co_await m_client->loginService().logout(); }

QCoro::Task<im::Result<im::ConversationListResult>> NimSdkClient::getConversationList(int offset, int limit)
{
    co_return co_await m_client->conversationService().getConversationList(offset, limit);
}
QCoro::Task<im::Result<im::Conversation>> NimSdkClient::getConversation(QString id)
{
    co_return co_await m_client->conversationService().getConversation(id);
}
QCoro::Task<im::Result<im::Conversation>> NimSdkClient::createConversation(QString id)
{
    co_return co_await m_client->conversationService().createConversation(id);
}
QCoro::Task<im::Result<>> NimSdkClient::deleteConversation(QString id, bool clearMessage)
{
    co_return co_await m_client->conversationService().deleteConversation(id, clearMessage);
}
QCoro::Task<im::Result<>> NimSdkClient::clearUnreadCountByIds(QStringList ids)
{
    co_return co_await m_client->conversationService().clearUnreadCountByIds(ids);
}
QCoro::Task<im::Result<>> NimSdkClient::stickTopConversation(QString id, bool stickTop)
{
    co_return co_await m_client->conversationService().stickTopConversation(id, stickTop);
}
QCoro::Task<im::Result<>> NimSdkClient::setTeamMessageMuteMode(QString teamId, im::TeamType type, im::TeamMessageMuteMode mode)
{
    co_return co_await m_client->conversationService().setTeamMessageMuteMode(teamId, type, mode);
}
QCoro::Task<im::Result<>> NimSdkClient::setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode)
{
    co_return co_await m_client->conversationService().setP2PMessageMuteMode(accountId, mode);
}

QCoro::Task<im::Result<im::Message>> NimSdkClient::createTextMessage(QString text)
{
    co_return m_client->messageService().createTextMessage(text);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::createCustomMessage(QString text, QString raw)
{
    co_return m_client->messageService().createCustomMessage(text, raw);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::createTipMessage(QString text)
{
    co_return m_client->messageService().createTipMessage(text);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::createForwardMessage(im::Message message)
{
    co_return m_client->messageService().createForwardMessage(message);
}
QCoro::Task<im::Result<im::SendResult>> NimSdkClient::sendMessage(im::Message message, QString conversationId)
{
    co_return co_await m_client->messageService().sendMessage(std::move(message), conversationId);
}
QCoro::Task<im::Result<>> NimSdkClient::revokeMessage(im::Message message)
{
    co_return co_await m_client->messageService().revokeMessage(std::move(message));
}
QCoro::Task<im::Result<>> NimSdkClient::deleteMessage(im::Message message)
{
    co_return co_await m_client->messageService().deleteMessage(std::move(message));
}
QCoro::Task<im::Result<>> NimSdkClient::clearHistoryMessage(im::ClearHistoryMessageOption option)
{
    co_return co_await m_client->messageService().clearHistoryMessage(std::move(option));
}
QCoro::Task<im::Result<QList<im::Message>>> NimSdkClient::getMessageList(im::MessageListOption option)
{
    co_return co_await m_client->messageService().getMessageList(std::move(option));
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::insertMessageToLocal(im::Message message, QString conversationId, qint64 createTime)
{
    co_return co_await m_client->messageService().insertMessageToLocal(std::move(message), conversationId, QString(), createTime);
}
QCoro::Task<im::Result<im::Message>> NimSdkClient::updateLocalMessage(im::Message message, im::UpdateLocalMessageParams params)
{
    co_return co_await m_client->messageService().updateLocalMessage(std::move(message), std::move(params));
}

QCoro::Task<im::Result<im::Team>> NimSdkClient::getTeamInfo(QString teamId, im::TeamType type)
{
    co_return co_await m_client->teamService().getTeamInfo(teamId, type);
}
QCoro::Task<im::Result<im::TeamMemberListResult>> NimSdkClient::getTeamMemberList(QString teamId, im::TeamType type,
                                                                                  im::TeamMemberQueryOption option)
{
    co_return co_await m_client->teamService().getTeamMemberList(teamId, type, std::move(option));
}
QCoro::Task<im::Result<QList<im::TeamMember>>> NimSdkClient::getTeamMemberListByIds(QString teamId, im::TeamType type, QStringList ids)
{
    co_return co_await m_client->teamService().getTeamMemberListByIds(teamId, type, ids);
}
std::optional<im::KeptTeam> NimSdkClient::keptTeam(const QString &teamId) const
{
    return m_client->teamService().keptTeam(teamId);
}

QCoro::Task<im::Result<QList<im::User>>> NimSdkClient::getUserList(QStringList ids)
{
    co_return co_await m_client->userService().getUserList(ids);
}
QCoro::Task<im::Result<QMap<QString, bool>>> NimSdkClient::checkBlock(QStringList ids)
{
    co_return co_await m_client->userService().checkBlock(ids);
}
QCoro::Task<im::Result<QMap<QString, bool>>> NimSdkClient::checkFriend(QStringList ids)
{
    co_return co_await m_client->friendService().checkFriend(ids);
}
QCoro::Task<im::Result<QStringList>> NimSdkClient::subscribeUserStatus(im::SubscribeUserStatusOption option)
{
    co_return co_await m_client->subscriptionService().subscribeUserStatus(std::move(option));
}
QCoro::Task<im::Result<QStringList>> NimSdkClient::unsubscribeUserStatus(im::UnsubscribeUserStatusOption option)
{
    co_return co_await m_client->subscriptionService().unsubscribeUserStatus(std::move(option));
}

#include "moc_nim_sdk_client.cpp"
