#pragma once

// The client's only door to the IM service: the SDK's client, its initialisation and
// dynamic-token login, its events turned into streams, and the one-shot calls. Nothing else
// calls the SDK or listens to it.

#include "utils/completer.h"
#include "api/nim/nim_contact_events.h"
#include "api/nim/nim_conversation_list_reader.h"
#include "api/nim/nim_file_message_sender.h"
#include "utils/stream.h"

#include <im_enums.h>
#include <im_result.h>
#include <im_types.h>

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace im {
class Client;
}

enum class ConversationSyncStatus { unknown, started, finished, failed };
QString conversationSyncStatusText(ConversationSyncStatus s);

enum class ConversationListUpdatedType { create, remove, update };
QString conversationListUpdatedTypeText(ConversationListUpdatedType t);

struct ConversationListUpdatedEvent {
    ConversationListUpdatedType type = ConversationListUpdatedType::update;
    // For `remove`: placeholder records that carry only the deleted ids.
    QList<im::Conversation> conversations;
};

// The calls marked virtual are the SDK calls a test answers in the SDK's place (a subclass);
// each runs one call of the SDK. The SDK's events come from its own service objects.
class NimService {
public:
    using TokenGetter = std::function<QCoro::Task<QString>()>;
    // What the SDK asks at every login and reconnect: a token for the account.
    using SdkTokenProvider = std::function<QCoro::Task<QString>(QString accountId)>;

    static NimService &instance();

    // Over an SDK client of its own.
    explicit NimService(NimUploader uploader = {});
    // Over a client that someone else owns and keeps while this service lives.
    explicit NimService(im::Client &sdk, NimUploader uploader = {});
    virtual ~NimService();
    NimService(const NimService &) = delete;
    NimService &operator=(const NimService &) = delete;

    // The SDK itself, for a test that sets its link up or speaks as one of its services.
    im::Client &sdk() const { return *m_sdk; }
    void setUploader(NimUploader uploader) { m_uploader = std::move(uploader); }

    // ---- set-up and login
    QCoro::Task<> preInitSDK();
    QCoro::Task<bool> loginSDK(QString accountId, TokenGetter tokenGetter);
    QCoro::Task<> logoutSDK();
    bool isInitialized() const { return m_initialized; }
    bool isLoggedIn() const { return m_loggedIn; }
    ConversationSyncStatus conversationSyncStatus() const { return m_conversationSyncStatus; }
    // The application key the SDK is initialised with (a build setting unless replaced).
    void setInitOptions(im::InitOptions options) { m_initOptions = std::move(options); }
    static im::InitOptions defaultInitOptions();
    // What the SDK's initialisation loads on a worker (the TLS backend, the SQLite driver),
    // started earlier by a caller that knows a login comes soon.
    static void loadLibrariesAhead();
    // The network came back: a link waiting to reconnect tries at once.
    void reconnectNow();

    // ---- window state: a conversation counts as open only while the window is visible
    // and not minimised.
    void setWindowVisible(bool visibleAndNotMinimised);
    bool isWindowVisible() const { return m_windowVisible; }
    std::optional<QString> currentConversationId() const;
    // The current conversation when it counts as open, else none.
    std::optional<QString> openConversationId() const;

    // ---- streams (defined out of line: inline, each made every file that includes this one
    // compile its subject's code)
    utils::Stream<QList<im::User>> userInfoChanged() const;
    utils::Stream<QList<im::Message>> messageAdd() const;
    utils::Stream<QList<im::Message>> messageUpdate() const;
    utils::Stream<QList<im::RevokeNotification>> messageRevokeStream() const;
    utils::Stream<QList<im::DeletedNotification>> messageDelete() const;
    utils::Stream<QList<im::ClearHistoryNotification>> messageClearHistory() const;
    utils::Stream<std::optional<QString>> currentConversationIdChanged() const;
    utils::Stream<ConversationSyncStatus> conversationSyncStatusStream() const;
    utils::Stream<ConversationListUpdatedEvent> conversationUpdatesStream() const;
    utils::Stream<int> totalUnreadCountStream() const;
    utils::Stream<QList<im::Team>> teamInfoUpdated() const;
    utils::Stream<QList<im::TeamMember>> teamMemberJoined() const;
    utils::Stream<QList<im::TeamMember>> teamMemberLeft() const;
    utils::Stream<QList<im::TeamMember>> teamMemberKicked() const;
    utils::Stream<QList<im::TeamMember>> teamMemberInfoUpdated() const;
    utils::Stream<im::Team> teamDismissed() const;
    utils::Stream<im::TeamLeftResult> teamLeft() const;
    utils::Stream<im::TeamJoinActionInfo> teamJoinActionInfo() const;
    utils::Stream<QList<im::Friend>> friendInfoChanged() const;
    utils::Stream<QString> friendshipChanged() const;
    utils::Stream<im::FriendAddApplication> friendAddApplication() const;
    utils::Stream<im::CustomNotification> customNotificationStream() const;
    utils::Stream<im::User> blockListAdded() const;
    utils::Stream<QString> blockListRemoved() const;
    utils::Stream<im::KickedOfflineDetail> onKickedOffline() const;
    utils::Stream<im::ConnectStatus> onConnectStatus() const;
    utils::Stream<im::DataSyncState> onDataSyncState() const;
    utils::Stream<QList<im::UserStatus>> onUserStatusChanged() const;
    // A broadcast asked the client to look for a new version ("app_update").
    utils::Stream<bool> appUpdateBroadcast() const;
    // Called (not awaited) for each "app_update" broadcast, e.g. the update service's check.
    void setAppUpdateHandler(std::function<void()> handler) { m_appUpdateHandler = std::move(handler); }

    // ---- conversations
    // Reads every page; never fails, answers what it has.
    QCoro::Task<QList<im::Conversation>> getConversationList();
    // The same read, telling a complete list from one cut short by a failed page.
    QCoro::Task<NimConversationListResult> getConversationListResult();
    virtual QCoro::Task<im::Result<>> deleteConversation(QString conversationId);
    QCoro::Task<> clearConversationUnreadCount(QString conversationId);
    void setCurrentConversation(std::optional<QString> conversationId);
    virtual QCoro::Task<im::Result<>> setTeamMessageMuteMode(QString teamId, im::TeamMessageMuteMode mode);
    virtual QCoro::Task<im::Result<>> setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode);
    // Pass-throughs for the conversation list and the jump to a conversation.
    virtual QCoro::Task<im::Result<im::Conversation>> getConversation(QString conversationId);
    virtual QCoro::Task<im::Result<im::Conversation>> createConversation(QString conversationId);
    virtual QCoro::Task<im::Result<>> stickTopConversation(QString conversationId, bool stickTop);

    // ---- messages
    virtual QCoro::Task<im::Result<im::SendResult>> sendMessage(QString conversationId, im::Message message);
    virtual QCoro::Task<im::Result<>> revokeMessage(im::Message message);
    virtual QCoro::Task<im::Result<>> deleteMessage(im::Message message);
    virtual QCoro::Task<im::Result<>> clearHistoryMessage(QString conversationId);
    virtual QCoro::Task<im::Result<QList<im::Message>>> getMessageList(im::MessageListOption option);
    virtual QCoro::Task<im::Result<im::Message>> insertMessageToLocal(QString conversationId, qint64 createTime,
                                                                      im::Message message);
    QCoro::Task<im::Result<im::Message>> updateLocalMessage(im::Message message, im::UpdateLocalMessageParams params);
    // Upload, then send as the custom "doc" / "image" message; NimServiceException when the
    // upload fails or the message cannot be built.
    QCoro::Task<im::Result<im::SendResult>> sendCustomFileMessage(QString conversationId, QString filePath);
    QCoro::Task<im::Result<im::SendResult>> sendCustomImageMessage(QString conversationId, QString filePath);
    // Pass-throughs for the message history and composer.
    virtual QCoro::Task<im::Result<im::Message>> createTextMessage(QString text);
    virtual QCoro::Task<im::Result<im::Message>> createCustomMessage(QString text, QString rawAttachment);
    virtual QCoro::Task<im::Result<im::Message>> createTipMessage(QString text);
    QCoro::Task<im::Result<im::Message>> createForwardMessage(im::Message message);

    // The attachments of the custom messages, keys in their fixed order.
    static QString imageAttachmentJson(const NimUploadedFile &f) { return NimFileMessageSender::imageAttachmentJson(f); }
    static QString docAttachmentJson(const NimUploadedFile &f) { return NimFileMessageSender::docAttachmentJson(f); }

    // ---- teams (always the normal team type)
    virtual QCoro::Task<im::Result<im::Team>> getTeamInfo(QString teamId);
    virtual QCoro::Task<im::Result<im::TeamMemberListResult>> getTeamMemberList(QString teamId, im::TeamMemberQueryOption option);
    virtual QCoro::Task<im::Result<QList<im::TeamMember>>> getTeamMemberListByIds(QString teamId, QStringList accountIds);
    // A team the account is in with its own member record, as the device keeps it: at once,
    // never a round trip; none when the device does not keep it.
    virtual std::optional<im::KeptTeam> keptTeam(const QString &teamId);

    // ---- users, friends and presence
    virtual QCoro::Task<im::Result<QList<im::User>>> getUserList(QStringList accountIds);
    virtual QCoro::Task<im::Result<QMap<QString, bool>>> checkBlock(QStringList accountIds);
    virtual QCoro::Task<im::Result<QMap<QString, bool>>> checkFriend(QStringList accountIds);
    virtual QCoro::Task<im::Result<QStringList>> subscribeUserStatus(QStringList accountIds);
    virtual QCoro::Task<im::Result<QStringList>> unsubscribeUserStatus(QStringList accountIds);

protected:
    // The SDK calls behind the set-up, the login, the paged list read and the unread clear.
    virtual QCoro::Task<im::Result<>> initialize(im::InitOptions options);
    // Dynamic-token login in force mode.
    virtual QCoro::Task<im::Result<>> login(QString accountId, SdkTokenProvider provider);
    virtual QCoro::Task<im::Result<im::LoginStatus>> getLoginStatus();
    virtual QCoro::Task<im::Result<>> logout();
    virtual QCoro::Task<im::Result<im::ConversationListResult>> getConversationPage(int offset, int limit);
    virtual QCoro::Task<im::Result<>> clearUnreadCountByIds(QStringList conversationIds);

private:
    enum Group { Login, Connection, Conversation, MessageGroup, GroupCount };

    QCoro::Task<bool> initSDK();
    QCoro::Task<bool> ensureInitialized();
    void clearStatusAndSubscription();
    void registerLoginEvent();
    void registerConnectEvent();
    void registerConversationEvent();
    void registerMessageEvent();
    void registerNotifications();
    void handleDataSync(const im::DataSyncDetail &detail);
    void handleTotalUnread(int count);
    void handleConversationsDeleted(const QStringList &ids);
    void handleBroadcastNotification(const im::BroadcastNotification &n);
    void clearOpenConversationUnread();
    static QCoro::Task<im::Result<im::ConversationListResult>> pageWhileAlive(std::shared_ptr<const bool> alive,
                                                                              NimService *self, int offset, int limit);
    NimService(std::unique_ptr<im::Client> own, im::Client *sdk, NimUploader uploader);

    std::unique_ptr<im::Client> m_own;
    im::Client *m_sdk = nullptr;
    // False once this service is gone: a read or a send that resumes then stops.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    NimUploader m_uploader;
    im::InitOptions m_initOptions;
    bool m_initialized = false;
    std::optional<utils::Completer<bool>> m_initInFlight;
    bool m_loggedIn = false;
    bool m_windowVisible = true;
    ConversationSyncStatus m_conversationSyncStatus = ConversationSyncStatus::unknown;
    std::function<void()> m_appUpdateHandler;

    std::array<QList<QMetaObject::Connection>, GroupCount> m_groups;
    NimContactEvents m_contactEvents;
    QMetaObject::Connection m_customSub;
    QMetaObject::Connection m_broadcastSub;
    QMetaObject::Connection m_userStatusSub;

    utils::PublishSubject<QList<im::Message>> m_messageAdd;
    utils::PublishSubject<QList<im::Message>> m_messageUpdate;
    utils::PublishSubject<QList<im::RevokeNotification>> m_messageRevoke;
    utils::PublishSubject<QList<im::DeletedNotification>> m_messageDelete;
    utils::PublishSubject<QList<im::ClearHistoryNotification>> m_messageClearHistory;
    utils::ReplaySubject<std::optional<QString>> m_currentConversationId{std::optional<QString>()};
    utils::PublishSubject<ConversationSyncStatus> m_conversationSyncStatusSubject;
    utils::PublishSubject<ConversationListUpdatedEvent> m_conversationUpdates;
    utils::PublishSubject<int> m_totalUnread;
    utils::PublishSubject<im::CustomNotification> m_customNotification;
    utils::PublishSubject<im::KickedOfflineDetail> m_kickedOffline;
    utils::PublishSubject<im::ConnectStatus> m_connectStatus;
    utils::PublishSubject<im::DataSyncState> m_dataSyncState;
    utils::PublishSubject<QList<im::UserStatus>> m_userStatusChanged;
    utils::PublishSubject<bool> m_appUpdateBroadcast;
};
