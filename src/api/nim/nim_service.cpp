#include "api/nim/nim_service.h"

#include "build_config.h"

#include <im_client.h>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <stdexcept>

namespace {

QString failureText(int code, const QString &details)
{
    return QString::number(code) + QLatin1Char(' ') + details;
}

} // namespace

QString conversationSyncStatusText(ConversationSyncStatus s)
{
    static const char *names[] = {"unknown", "started", "finished", "failed"};
    return QStringLiteral("ConversationSyncStatus.") + QLatin1String(names[int(s)]);
}

QString conversationListUpdatedTypeText(ConversationListUpdatedType t)
{
    static const char *names[] = {"create", "delete", "update"};
    return QStringLiteral("ConversationListUpdatedType.") + QLatin1String(names[int(t)]);
}

NimService &NimService::instance()
{
    static NimService *service = new NimService();
    return *service;
}

im::InitOptions NimService::defaultInitOptions()
{
    im::InitOptions o;
    o.appKey = QString::fromUtf8(build_config::kImAppKey);
    o.enableFcs = true;
    o.basicOption.useHttps = true;
    o.basicOption.useHttpdns = true;
    o.basicOption.logReserveDays = 30;
    o.basicOption.sdkLogLevel = im::LogLevel::App;
    o.basicOption.disableAppNap = true;
    o.basicOption.enableCloudConversation = true;
    o.basicOption.reduceUnreadOnMessageRecall = false;
    // The IM endpoint shares the backend's host: http(s)://host -> ws(s)://host/im.
    QUrl url(QString::fromUtf8(build_config::kBackendHost));
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/im"));
    o.linkOption.serverUrl = url;
    return o;
}

NimService::NimService(NimUploader uploader) : NimService(std::make_unique<im::Client>(), nullptr, std::move(uploader)) {}

NimService::NimService(im::Client &sdk, NimUploader uploader) : NimService(nullptr, &sdk, std::move(uploader)) {}

NimService::NimService(std::unique_ptr<im::Client> own, im::Client *sdk, NimUploader uploader)
    : m_own(std::move(own)), m_sdk(sdk ? sdk : m_own.get()), m_uploader(std::move(uploader)),
      m_initOptions(defaultInitOptions())
{
    // The SDK's own presence events, passed through for the whole run (not tied to a login).
    auto *presence = &m_sdk->subscriptionService();
    m_userStatusSub = QObject::connect(presence, &im::SubscriptionService::userStatusChanged, presence,
                                       [this](const QList<im::UserStatus> &s) { m_userStatusChanged.publish(s); });
}

NimService::~NimService()
{
    *m_alive = false;
    clearStatusAndSubscription();
    QObject::disconnect(m_userStatusSub);
}

// ---------------------------------------------------------------- streams

utils::Stream<QList<im::User>> NimService::userInfoChanged() const { return m_contactEvents.userInfoChanged(); }
utils::Stream<QList<im::Message>> NimService::messageAdd() const { return m_messageAdd.stream(); }
utils::Stream<QList<im::Message>> NimService::messageUpdate() const { return m_messageUpdate.stream(); }
utils::Stream<QList<im::RevokeNotification>> NimService::messageRevokeStream() const { return m_messageRevoke.stream(); }
utils::Stream<QList<im::DeletedNotification>> NimService::messageDelete() const { return m_messageDelete.stream(); }
utils::Stream<QList<im::ClearHistoryNotification>> NimService::messageClearHistory() const { return m_messageClearHistory.stream(); }
utils::Stream<std::optional<QString>> NimService::currentConversationIdChanged() const { return m_currentConversationId.stream(); }
utils::Stream<ConversationSyncStatus> NimService::conversationSyncStatusStream() const { return m_conversationSyncStatusSubject.stream(); }
utils::Stream<ConversationListUpdatedEvent> NimService::conversationUpdatesStream() const { return m_conversationUpdates.stream(); }
utils::Stream<int> NimService::totalUnreadCountStream() const { return m_totalUnread.stream(); }
utils::Stream<QList<im::Team>> NimService::teamInfoUpdated() const { return m_contactEvents.teamInfoUpdated(); }
utils::Stream<QList<im::TeamMember>> NimService::teamMemberJoined() const { return m_contactEvents.teamMemberJoined(); }
utils::Stream<QList<im::TeamMember>> NimService::teamMemberLeft() const { return m_contactEvents.teamMemberLeft(); }
utils::Stream<QList<im::TeamMember>> NimService::teamMemberKicked() const { return m_contactEvents.teamMemberKicked(); }
utils::Stream<QList<im::TeamMember>> NimService::teamMemberInfoUpdated() const { return m_contactEvents.teamMemberInfoUpdated(); }
utils::Stream<im::Team> NimService::teamDismissed() const { return m_contactEvents.teamDismissed(); }
utils::Stream<im::TeamLeftResult> NimService::teamLeft() const { return m_contactEvents.teamLeft(); }
utils::Stream<im::TeamJoinActionInfo> NimService::teamJoinActionInfo() const { return m_contactEvents.teamJoinActionInfo(); }
utils::Stream<QList<im::Friend>> NimService::friendInfoChanged() const { return m_contactEvents.friendInfoChanged(); }
utils::Stream<QString> NimService::friendshipChanged() const { return m_contactEvents.friendshipChanged(); }
utils::Stream<im::FriendAddApplication> NimService::friendAddApplication() const { return m_contactEvents.friendAddApplication(); }
utils::Stream<im::CustomNotification> NimService::customNotificationStream() const { return m_customNotification.stream(); }
utils::Stream<im::User> NimService::blockListAdded() const { return m_contactEvents.blockListAdded(); }
utils::Stream<QString> NimService::blockListRemoved() const { return m_contactEvents.blockListRemoved(); }
utils::Stream<im::KickedOfflineDetail> NimService::onKickedOffline() const { return m_kickedOffline.stream(); }
utils::Stream<im::ConnectStatus> NimService::onConnectStatus() const { return m_connectStatus.stream(); }
utils::Stream<im::DataSyncState> NimService::onDataSyncState() const { return m_dataSyncState.stream(); }
utils::Stream<QList<im::UserStatus>> NimService::onUserStatusChanged() const { return m_userStatusChanged.stream(); }
utils::Stream<bool> NimService::appUpdateBroadcast() const { return m_appUpdateBroadcast.stream(); }

// ---------------------------------------------------------------- set-up and login

QCoro::Task<bool> NimService::initSDK()
{
    try {
        const auto r = co_await initialize(m_initOptions);
        if (r.isSuccess()) {
            qDebug().noquote() << "云信初始化成功";
            co_return true;
        }
        co_return false;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("云信初始化失败: ") + QString::fromUtf8(e.what());
        co_return false;
    } catch (...) {
        qWarning().noquote() << "云信初始化失败: unknown error";
        co_return false;
    }
}

// One initialisation at a time: a caller arriving while one runs shares its outcome.
QCoro::Task<bool> NimService::ensureInitialized()
{
    if (m_initialized)
        co_return true;
    if (m_initInFlight) {
        auto shared = *m_initInFlight;
        co_return co_await shared.wait();
    }
    utils::Completer<bool> completer;
    m_initInFlight = completer;
    const bool ok = co_await initSDK();
    m_initialized = ok;
    m_initInFlight.reset();
    completer.complete(ok);
    co_return ok;
}

QCoro::Task<> NimService::preInitSDK()
{
    if (m_initialized)
        co_return;
    co_await ensureInitialized();
}

QCoro::Task<bool> NimService::loginSDK(QString accountId, TokenGetter tokenGetter)
{
    if (accountId.trimmed().isEmpty()) {
        qDebug().noquote() << "accid is empty";
        co_return false;
    }
    if (m_loggedIn) {
        qDebug().noquote() << "已经登录";
        co_return true;
    }
    if (m_initialized)
        qDebug().noquote() << "已经初始化";
    else
        co_await ensureInitialized();
    if (!m_initialized) {
        qDebug().noquote() << "初始化失败";
        co_return false;
    }

    clearStatusAndSubscription();
    qDebug().noquote() << "注册登录、连接、会话、消息、群组、用户信息监听";
    registerLoginEvent();
    registerConnectEvent();
    registerConversationEvent();
    registerMessageEvent();
    m_contactEvents.connect(*m_sdk);
    registerNotifications();

    // The token is handed to the SDK unchanged and never logged.
    SdkTokenProvider provider = [tokenGetter](QString) -> QCoro::Task<QString> {
        if (!tokenGetter)
            co_return QString();
        co_return co_await tokenGetter();
    };
    const auto login = co_await this->login(accountId, provider);
    if (!login.isSuccess()) {
        qWarning().noquote() << QStringLiteral("NIM V2 Login Failed: ") + failureText(login.code, login.errorDetails);
        co_return false;
    }
    const auto status = co_await getLoginStatus();
    m_loggedIn = status.isSuccess() && status.data && *status.data == im::LoginStatus::LoggedIn;
    if (m_loggedIn)
        qDebug().noquote() << "NIM V2 Login Success";
    co_return m_loggedIn;
}

QCoro::Task<> NimService::logoutSDK()
{
    if (!m_initialized || !m_loggedIn)
        co_return;
    try {
        co_await logout();
    } catch (...) {
        // a failed logout changes nothing for the client
    }
    clearStatusAndSubscription();
}

void NimService::loadLibrariesAhead() { im::Client::loadLibrariesAhead(); }

void NimService::reconnectNow() { m_sdk->reconnectNow(); }

QCoro::Task<im::Result<>> NimService::initialize(im::InitOptions options) { co_return co_await m_sdk->initialize(options); }

QCoro::Task<im::Result<>> NimService::login(QString accountId, SdkTokenProvider provider)
{
    im::LoginOption o;
    o.forceMode = true;
    o.authType = im::AuthType::DynamicToken;
    o.tokenProvider = std::move(provider);
    co_return co_await m_sdk->loginService().login(accountId, QString(), o);
}

QCoro::Task<im::Result<im::LoginStatus>> NimService::getLoginStatus() { co_return co_await m_sdk->loginService().getLoginStatus(); }

QCoro::Task<im::Result<>> NimService::logout() { co_return co_await m_sdk->loginService().logout(); }

void NimService::clearStatusAndSubscription()
{
    qDebug().noquote() << "清理IM注册: _clearStatusAndSubscription";
    m_loggedIn = false;
    for (auto &group : m_groups) {
        for (const auto &c : group)
            QObject::disconnect(c);
        group.clear();
    }
    m_contactEvents.disconnect();
    if (m_customSub)
        QObject::disconnect(m_customSub);
    if (m_broadcastSub)
        QObject::disconnect(m_broadcastSub);
    m_customSub = {};
    m_broadcastSub = {};
}

// ---------------------------------------------------------------- listener groups

void NimService::registerLoginEvent()
{
    auto *s = &m_sdk->loginService();
    auto &g = m_groups[Login];
    g << QObject::connect(s, &im::LoginService::loginStatusChanged, s, [](im::LoginStatus st) {
        qDebug().noquote() << "nim login status: " + QString::number(int(st));
    });
    g << QObject::connect(s, &im::LoginService::kickedOffline, s,
                          [this](const im::KickedOfflineDetail &d) { m_kickedOffline.publish(d); });
}

void NimService::registerConnectEvent()
{
    auto *s = &m_sdk->loginService();
    auto &g = m_groups[Connection];
    g << QObject::connect(s, &im::LoginService::connectStatusChanged, s, [this](im::ConnectStatus st) { m_connectStatus.publish(st); });
    g << QObject::connect(s, &im::LoginService::dataSync, s, [this](const im::DataSyncDetail &d) { handleDataSync(d); });
}

void NimService::registerConversationEvent()
{
    auto *s = &m_sdk->conversationService();
    auto &g = m_groups[Conversation];
    auto setSync = [this](ConversationSyncStatus st, const char *line) {
        qDebug().noquote() << line;
        m_conversationSyncStatus = st;
        m_conversationSyncStatusSubject.publish(st);
    };
    g << QObject::connect(s, &im::ConversationService::syncStarted, s,
                          [setSync] { setSync(ConversationSyncStatus::started, "Conversation onSyncStarted"); });
    g << QObject::connect(s, &im::ConversationService::syncFinished, s,
                          [setSync] { setSync(ConversationSyncStatus::finished, "Conversation onSyncFinished"); });
    g << QObject::connect(s, &im::ConversationService::syncFailed, s,
                          [setSync](const im::Error &) { setSync(ConversationSyncStatus::failed, "Conversation onSyncFailed"); });
    g << QObject::connect(s, &im::ConversationService::conversationCreated, s, [this](const im::Conversation &c) {
        qDebug().noquote() << "Conversation created: " + c.conversationId;
        m_conversationUpdates.publish({ConversationListUpdatedType::create, {c}});
    });
    g << QObject::connect(s, &im::ConversationService::conversationDeleted, s,
                          [this](const QStringList &ids) { handleConversationsDeleted(ids); });
    g << QObject::connect(s, &im::ConversationService::conversationChanged, s, [this](const QList<im::Conversation> &list) {
        if (list.isEmpty())
            return;
        m_conversationUpdates.publish({ConversationListUpdatedType::update, list});
    });
    g << QObject::connect(s, &im::ConversationService::totalUnreadCountChanged, s, [this](int count) { handleTotalUnread(count); });
}

void NimService::registerMessageEvent()
{
    auto *s = &m_sdk->messageService();
    auto &g = m_groups[MessageGroup];
    g << QObject::connect(s, &im::MessageService::clearHistoryNotifications, s, [this](const QList<im::ClearHistoryNotification> &l) {
        qDebug().noquote() << "onClearHistoryNotifications";
        if (!l.isEmpty())
            m_messageClearHistory.publish(l);
    });
    g << QObject::connect(s, &im::MessageService::messageDeletedNotifications, s, [this](const QList<im::DeletedNotification> &l) {
        qDebug().noquote() << "onMessageDeletedNotifications";
        if (!l.isEmpty())
            m_messageDelete.publish(l);
    });
    g << QObject::connect(s, &im::MessageService::messageRevokeNotifications, s, [this](const QList<im::RevokeNotification> &l) {
        qDebug().noquote() << "onMessageRevokeNotifications: " + QString::number(l.size());
        if (!l.isEmpty())
            m_messageRevoke.publish(l);
    });
    g << QObject::connect(s, &im::MessageService::messagesReceived, s, [this](const QList<im::Message> &l) {
        if (!l.isEmpty())
            m_messageAdd.publish(l);
    });
    g << QObject::connect(s, &im::MessageService::receiveMessagesModified, s, [this](const QList<im::Message> &l) {
        qDebug().noquote() << "onReceiveMessagesModified";
        m_messageUpdate.publish(l);
    });
    g << QObject::connect(s, &im::MessageService::sendMessageStatus, s, [this](const im::Message &m) { m_messageAdd.publish({m}); });
    g << QObject::connect(s, &im::MessageService::sendMessageProgress, s,
                          [](const QString &, int) { qDebug().noquote() << "onSendMessageProgress"; });
}

void NimService::registerNotifications()
{
    auto *s = &m_sdk->notificationService();
    m_customSub = QObject::connect(s, &im::NotificationService::customNotificationsReceived, s,
                                   [this](const QList<im::CustomNotification> &l) {
                                       for (const auto &n : l)
                                           m_customNotification.publish(n);
                                   });
    m_broadcastSub = QObject::connect(s, &im::NotificationService::broadcastNotificationsReceived, s,
                                      [this](const QList<im::BroadcastNotification> &l) {
                                          for (const auto &n : l)
                                              handleBroadcastNotification(n);
                                      });
}

// ---------------------------------------------------------------- event rules

void NimService::handleDataSync(const im::DataSyncDetail &d)
{
    if (!d.state)
        return;
    if (!d.type || *d.type == im::DataSyncType::Main || *d.type == im::DataSyncType::Unknown) {
        m_dataSyncState.publish(*d.state);
        return;
    }
    qDebug().noquote() << "[NimService] Data sync completed for type " + QString::number(int(*d.type)) + ", ignoring";
}

void NimService::handleTotalUnread(int count)
{
    qDebug().noquote() << "Conversations unread count changed";
    m_totalUnread.publish(count);
    // On every change: the SDK reads it on the device at once and tells the service once per
    // burst, so a stream of messages into the open chat costs one request, not one each.
    clearOpenConversationUnread();
}

void NimService::clearOpenConversationUnread()
{
    const auto open = openConversationId();
    if (!open || open->isEmpty())
        return;
    // Not awaited: the open conversation never keeps unread messages.
    [](NimService *self, QString id) -> QCoro::Task<> {
        try {
            co_await self->clearConversationUnreadCount(id);
        } catch (...) {
        }
    }(this, *open);
}

void NimService::handleConversationsDeleted(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    qDebug().noquote() << "Conversation deleted: " + ids.join(QStringLiteral(", "));
    QList<im::Conversation> placeholders;
    placeholders.reserve(ids.size());
    for (const auto &id : ids) {
        im::Conversation c;
        c.conversationId = id;
        c.type = im::ConversationType::Unknown;
        c.mute = true;
        c.stickTop = true;
        c.createTime = 0;
        c.updateTime = 0;
        placeholders << c;
    }
    m_conversationUpdates.publish({ConversationListUpdatedType::remove, placeholders});
}

void NimService::handleBroadcastNotification(const im::BroadcastNotification &n)
{
    if (n.content.isEmpty())
        return;
    try {
        qDebug().noquote() << QStringLiteral("收到广播消息: ") + n.content;
        QJsonParseError err{};
        const auto doc = QJsonDocument::fromJson(n.content.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError)
            throw std::runtime_error(("FormatException: " + err.errorString()).toStdString());
        if (!doc.isObject())
            throw std::runtime_error("broadcast content is not a JSON object");
        if (doc.object().value(QLatin1String("type")).toString() == QLatin1String("app_update")) {
            m_appUpdateBroadcast.publish(true);
            if (m_appUpdateHandler)
                m_appUpdateHandler();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("处理广播消息失败: ") + QString::fromUtf8(e.what());
    }
}

// ---------------------------------------------------------------- window state

void NimService::setWindowVisible(bool visibleAndNotMinimised)
{
    const bool was = m_windowVisible;
    m_windowVisible = visibleAndNotMinimised;
    // Coming back to the window shows the open conversation, so it is read now.
    if (!was && visibleAndNotMinimised && m_loggedIn)
        clearOpenConversationUnread();
}

std::optional<QString> NimService::currentConversationId() const
{
    return m_currentConversationId.latest().value_or(std::nullopt);
}

std::optional<QString> NimService::openConversationId() const
{
    if (!m_windowVisible)
        return std::nullopt;
    return currentConversationId();
}

// ---------------------------------------------------------------- conversations

QCoro::Task<NimConversationListResult> NimService::getConversationListResult()
{
    co_return co_await NimConversationListReader::read(
        [self = this, alive = std::shared_ptr<const bool>(m_alive)](int offset, int limit) {
            return pageWhileAlive(alive, self, offset, limit);
        });
}

QCoro::Task<im::Result<im::ConversationListResult>> NimService::pageWhileAlive(std::shared_ptr<const bool> alive,
                                                                               NimService *self, int offset, int limit)
{
    if (!*alive)
        co_return im::Result<im::ConversationListResult>::fail(im::code::kNotInitialized, QStringLiteral("IM service gone"));
    co_return co_await self->getConversationPage(offset, limit);
}

QCoro::Task<im::Result<im::ConversationListResult>> NimService::getConversationPage(int offset, int limit)
{
    co_return co_await m_sdk->conversationService().getConversationList(offset, limit);
}

QCoro::Task<QList<im::Conversation>> NimService::getConversationList()
{
    auto r = co_await getConversationListResult();
    co_return r.conversations;
}

QCoro::Task<im::Result<>> NimService::deleteConversation(QString conversationId)
{
    co_return co_await m_sdk->conversationService().deleteConversation(conversationId, true);
}

QCoro::Task<> NimService::clearConversationUnreadCount(QString conversationId)
{
    QStringList ids;
    ids << conversationId;
    const auto r = co_await clearUnreadCountByIds(ids);
    if (!r.isSuccess())
        qWarning().noquote() << "clearConversationUnreadCount failed: " + failureText(r.code, r.errorDetails);
}

QCoro::Task<im::Result<>> NimService::clearUnreadCountByIds(QStringList conversationIds)
{
    co_return co_await m_sdk->conversationService().clearUnreadCountByIds(conversationIds);
}

void NimService::setCurrentConversation(std::optional<QString> conversationId)
{
    m_currentConversationId.publish(conversationId);
}

QCoro::Task<im::Result<>> NimService::setTeamMessageMuteMode(QString teamId, im::TeamMessageMuteMode mode)
{
    co_return co_await m_sdk->conversationService().setTeamMessageMuteMode(teamId, im::TeamType::Normal, mode);
}

QCoro::Task<im::Result<>> NimService::setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode)
{
    co_return co_await m_sdk->conversationService().setP2PMessageMuteMode(accountId, mode);
}

QCoro::Task<im::Result<im::Conversation>> NimService::getConversation(QString conversationId)
{
    co_return co_await m_sdk->conversationService().getConversation(conversationId);
}

QCoro::Task<im::Result<im::Conversation>> NimService::createConversation(QString conversationId)
{
    co_return co_await m_sdk->conversationService().createConversation(conversationId);
}

QCoro::Task<im::Result<>> NimService::stickTopConversation(QString conversationId, bool stickTop)
{
    co_return co_await m_sdk->conversationService().stickTopConversation(conversationId, stickTop);
}

// ---------------------------------------------------------------- messages

QCoro::Task<im::Result<im::SendResult>> NimService::sendMessage(QString conversationId, im::Message message)
{
    co_return co_await m_sdk->messageService().sendMessage(std::move(message), conversationId);
}

QCoro::Task<im::Result<>> NimService::revokeMessage(im::Message message)
{
    co_return co_await m_sdk->messageService().revokeMessage(std::move(message));
}

QCoro::Task<im::Result<>> NimService::deleteMessage(im::Message message)
{
    co_return co_await m_sdk->messageService().deleteMessage(std::move(message));
}

QCoro::Task<im::Result<>> NimService::clearHistoryMessage(QString conversationId)
{
    im::ClearHistoryMessageOption o;
    o.conversationId = conversationId;
    o.deleteRoam = true;
    o.onlineSync = true;
    co_return co_await m_sdk->messageService().clearHistoryMessage(std::move(o));
}

QCoro::Task<im::Result<QList<im::Message>>> NimService::getMessageList(im::MessageListOption option)
{
    co_return co_await m_sdk->messageService().getMessageList(std::move(option));
}

QCoro::Task<im::Result<im::Message>> NimService::insertMessageToLocal(QString conversationId, qint64 createTime, im::Message message)
{
    co_return co_await m_sdk->messageService().insertMessageToLocal(std::move(message), conversationId, QString(), createTime);
}

QCoro::Task<im::Result<im::Message>> NimService::updateLocalMessage(im::Message message, im::UpdateLocalMessageParams params)
{
    co_return co_await m_sdk->messageService().updateLocalMessage(std::move(message), std::move(params));
}

QCoro::Task<im::Result<im::Message>> NimService::createTextMessage(QString text)
{
    co_return m_sdk->messageService().createTextMessage(text);
}

QCoro::Task<im::Result<im::Message>> NimService::createCustomMessage(QString text, QString rawAttachment)
{
    co_return m_sdk->messageService().createCustomMessage(text, rawAttachment);
}

QCoro::Task<im::Result<im::Message>> NimService::createTipMessage(QString text)
{
    co_return m_sdk->messageService().createTipMessage(text);
}

QCoro::Task<im::Result<im::Message>> NimService::createForwardMessage(im::Message message)
{
    co_return m_sdk->messageService().createForwardMessage(message);
}

QCoro::Task<im::Result<im::SendResult>> NimService::sendCustomFileMessage(QString conversationId, QString filePath)
{
    co_return co_await NimFileMessageSender::send(*this, m_alive, m_uploader, conversationId, filePath, false);
}

QCoro::Task<im::Result<im::SendResult>> NimService::sendCustomImageMessage(QString conversationId, QString filePath)
{
    co_return co_await NimFileMessageSender::send(*this, m_alive, m_uploader, conversationId, filePath, true);
}

// ---------------------------------------------------------------- teams

QCoro::Task<im::Result<im::Team>> NimService::getTeamInfo(QString teamId)
{
    co_return co_await m_sdk->teamService().getTeamInfo(teamId, im::TeamType::Normal);
}

QCoro::Task<im::Result<im::TeamMemberListResult>> NimService::getTeamMemberList(QString teamId, im::TeamMemberQueryOption option)
{
    co_return co_await m_sdk->teamService().getTeamMemberList(teamId, im::TeamType::Normal, std::move(option));
}

QCoro::Task<im::Result<QList<im::TeamMember>>> NimService::getTeamMemberListByIds(QString teamId, QStringList accountIds)
{
    co_return co_await m_sdk->teamService().getTeamMemberListByIds(teamId, im::TeamType::Normal, accountIds);
}

std::optional<im::KeptTeam> NimService::keptTeam(const QString &teamId)
{
    return m_sdk->teamService().keptTeam(teamId);
}

// ---------------------------------------------------------------- users, friends and presence

QCoro::Task<im::Result<QList<im::User>>> NimService::getUserList(QStringList accountIds)
{
    co_return co_await m_sdk->userService().getUserList(accountIds);
}

QCoro::Task<im::Result<QMap<QString, bool>>> NimService::checkBlock(QStringList accountIds)
{
    co_return co_await m_sdk->userService().checkBlock(accountIds);
}

QCoro::Task<im::Result<QMap<QString, bool>>> NimService::checkFriend(QStringList accountIds)
{
    co_return co_await m_sdk->friendService().checkFriend(accountIds);
}

QCoro::Task<im::Result<QStringList>> NimService::subscribeUserStatus(QStringList accountIds)
{
    im::SubscribeUserStatusOption o;
    o.accountIds = accountIds;
    o.duration = 86400;
    o.immediateSync = true;
    co_return co_await m_sdk->subscriptionService().subscribeUserStatus(std::move(o));
}

QCoro::Task<im::Result<QStringList>> NimService::unsubscribeUserStatus(QStringList accountIds)
{
    im::UnsubscribeUserStatusOption o;
    o.accountIds = accountIds;
    co_return co_await m_sdk->subscriptionService().unsubscribeUserStatus(std::move(o));
}
