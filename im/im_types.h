#pragma once

// Records of the IM SDK: conversations, messages, teams, users, friends, presence,
// notifications and the options of calls. Times are milliseconds since the epoch.

#include "im_enums.h"
#include "protocol/im_protocol_limits.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace im {

// The longest text a message may carry, in UTF-16 code units: the service refuses a longer one
// (code::kTextTooLong).
inline constexpr int kMaxTextLength = protocol::kMaxTextLength;

struct Error {
    int code = 0;
    QString desc;
};

// Image or file attachment of native message kinds.
struct FileAttachment {
    QString url;
    QString name;
    qint64 size = 0;
    QString md5;
    QString ext;
    int width = 0;
    int height = 0;
};

struct UpdatedTeamInfo {
    std::optional<QString> name;
    std::optional<QString> intro;
    std::optional<QString> announcement;
    std::optional<QString> avatar;
    std::optional<QString> serverExtension;
    std::optional<TeamChatBannedMode> chatBannedMode;
};

struct TeamNotificationAttachment {
    TeamNotificationType type = TeamNotificationType::Invite;
    QStringList targetIds;
    bool chatBanned = false;
    std::optional<UpdatedTeamInfo> updatedTeamInfo;
};

struct MessageAttachment {
    QString raw;  // custom messages: the JSON text as given
    std::optional<FileAttachment> file;
    std::optional<TeamNotificationAttachment> teamNotification;
};

struct Message {
    QString messageClientId;   // stable from sending to succeeded; the identity for merges
    QString messageServerId;   // set once the server stored it
    QString senderId;
    QString receiverId;        // peer account (P2P) or team id
    QString conversationId;    // "own|type|target"
    ConversationType conversationType = ConversationType::Unknown;
    qint64 createTime = 0;
    bool isSelf = false;       // always set
    SendingState sendingState = SendingState::Unknown;
    MessageType messageType = MessageType::Text;
    QString text;
    MessageAttachment attachment;
    QString serverExtension;   // JSON text, settable before sending
    QString localExtension;    // this device only
    bool isLocalOnly = false;  // inserted on this device, never sent
};

struct MessageRefer {
    QString senderId;
    QString receiverId;
    QString messageClientId;
    QString messageServerId;
    ConversationType conversationType = ConversationType::Unknown;
    QString conversationId;
    qint64 createTime = 0;
};

struct LastMessage {
    MessageRefer messageRefer;
    MessageType messageType = MessageType::Text;
    QString text;
    QString attachmentRaw;
    QString senderName;
    bool revoked = false;
    SendingState sendingState = SendingState::Succeeded;
    qint64 createTime = 0;
};

struct Conversation {
    QString conversationId;
    ConversationType type = ConversationType::Unknown;
    std::optional<QString> name;    // absent and "" differ
    std::optional<QString> avatar;
    bool mute = false;
    bool stickTop = false;
    int unreadCount = 0;
    std::optional<LastMessage> lastMessage;
    QString serverExtension;
    QString localExtension;
    qint64 createTime = 0;
    qint64 updateTime = 0;
};

// Qt types and plain values only (nothing points into the record): lists of tens of
// thousands grow by moving bytes, not by moving each record.
} // namespace im
Q_DECLARE_TYPEINFO(im::MessageRefer, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(im::LastMessage, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(im::Conversation, Q_RELOCATABLE_TYPE);
namespace im {

struct ConversationListResult {
    int offset = 0;           // the offset of the next page
    bool finished = true;
    int total = 0;            // records in the whole list when the page was read (0: not told)
    QList<Conversation> conversationList;
};

struct RevokeNotification {
    MessageRefer messageRefer;
    QString serverExtension;
    QString revokeAccountId;
    QString postscript;
    RevokeType revokeType = RevokeType::Undefined;
};

struct DeletedNotification {
    MessageRefer messageRefer;
    qint64 deleteTime = 0;
    QString serverExtension;
};

struct ClearHistoryNotification {
    QString conversationId;
    qint64 deleteTime = 0;
    QString serverExtension;
};

struct SendResult {
    Message message;
};

struct MessageListOption {
    QString conversationId;
    QList<MessageType> messageTypes;     // empty: every type
    qint64 beginTime = 0;
    qint64 endTime = 0;                  // 0: now
    int limit = 50;
    std::optional<Message> anchorMessage; // strictly older (or newer, ascending) than this one
    QueryDirection direction = QueryDirection::Desc;
    bool strictMode = false;
    bool onlyQueryLocal = false;
};

struct ClearHistoryMessageOption {
    QString conversationId;
    bool deleteRoam = true;
    bool onlineSync = true;
    QString serverExtension;
    ClearHistoryMode clearMode = ClearHistoryMode::All;
};

struct RevokeMessageParams {
    QString postscript;
    QString serverExtension;
};

struct UpdateLocalMessageParams {
    std::optional<QString> localExtension;
};

struct Team {
    QString teamId;
    TeamType teamType = TeamType::Normal;
    QString name;
    QString ownerAccountId;
    int memberLimit = 200;
    int memberCount = 0;
    qint64 createTime = 0;
    qint64 updateTime = 0;
    QString intro;
    QString announcement;
    std::optional<QString> avatar;
    QString serverExtension;   // JSON text written by the backend
    QString customerExtension;
    TeamChatBannedMode chatBannedMode = TeamChatBannedMode::None;
    bool isValidTeam = false;  // the signed-in account is a member
    bool isEffective = true;   // false once dismissed
};

struct TeamMember {
    QString teamId;
    TeamType teamType = TeamType::Normal;
    QString accountId;
    TeamMemberRole memberRole = TeamMemberRole::Normal;
    std::optional<QString> teamNick;
    QString serverExtension;
    qint64 joinTime = 0;
    qint64 updateTime = 0;
    QString invitorAccountId;
    bool inTeam = true;
    bool chatBanned = false;
};

struct TeamMemberQueryOption {
    TeamMemberRoleQueryType roleQueryType = TeamMemberRoleQueryType::All; // Manager includes the owner
    bool onlyChatBanned = false;
    QueryDirection direction = QueryDirection::Desc;
    QString nextToken;   // "" for the first page
    int limit = 100;
};

struct TeamMemberListResult {
    bool finished = true;
    QString nextToken;
    QList<TeamMember> memberList;
};

// A team as the device keeps it, with the signed-in account's own member record when kept.
struct KeptTeam {
    Team team;
    std::optional<TeamMember> ownMember;
};

struct TeamLeftResult {
    Team team;
    bool isKicked = false;
};

struct TeamMemberKickedResult {
    QString operatorAccountId;
    QList<TeamMember> memberList;
};

struct TeamJoinActionInfo {
    TeamJoinActionType actionType = TeamJoinActionType::ApplicationToJoin;
    QString teamId;
    TeamType teamType = TeamType::Normal;
    QString operatorAccountId;
    QString postscript;
    qint64 timestamp = 0;
    TeamJoinActionStatus actionStatus = TeamJoinActionStatus::Init;
};

struct User {
    QString accountId;
    std::optional<QString> name;
    std::optional<QString> avatar;
    std::optional<QString> sign;
    std::optional<QString> email;
    std::optional<QString> mobile;
    std::optional<QString> birthday;
    int gender = 0;
    std::optional<QString> serverExtension; // JSON text written by the backend
    qint64 createTime = 0;
    qint64 updateTime = 0;
};

struct Friend {
    QString accountId;
    std::optional<QString> alias;
    std::optional<QString> serverExtension;
    std::optional<QString> customerExtension;
    qint64 createTime = 0;
    qint64 updateTime = 0;
};

struct FriendAddApplication {
    QString applicantAccountId;
    QString recipientAccountId;
    QString operatorAccountId;
    QString postscript;
    FriendAddApplicationStatus status = FriendAddApplicationStatus::Init;
    qint64 timestamp = 0;
    bool read = false;
};

struct UserStatus {
    QString accountId;
    int statusType = 0;     // 1 online; anything else offline
    ClientType clientType = ClientType::Unknown;
    qint64 publishTime = 0;
    QString extension;
};

struct SubscribeUserStatusOption {
    QStringList accountIds;
    int duration = 60;       // seconds
    bool immediateSync = false;
};

struct UnsubscribeUserStatusOption {
    QStringList accountIds;  // empty: every subscription of this login
};

struct CustomNotification {
    QString senderId;
    QString receiverId;
    ConversationType conversationType = ConversationType::P2P;
    QString content;        // JSON text
    qint64 timestamp = 0;
};

struct BroadcastNotification {
    qint64 id = 0;
    QString senderId;
    QString content;
    qint64 timestamp = 0;
};

struct DataSyncDetail {
    std::optional<DataSyncType> type;
    std::optional<DataSyncState> state;
    std::optional<Error> error;
};

struct KickedOfflineDetail {
    QString accountId;
    KickedOfflineReason reason = KickedOfflineReason::ClientExclusive;
    QString reasonDesc;
    ClientType clientType = ClientType::Unknown;
};

struct LoginClient {
    ClientType type = ClientType::Unknown;
    QString os;
    qint64 timestamp = 0;
    QString clientId;
};

struct BasicOption {
    bool useHttps = true;
    bool useHttpdns = true;
    int logReserveDays = 30;
    LogLevel sdkLogLevel = LogLevel::App;
    bool disableAppNap = true;
    bool enableCloudConversation = true;
    bool reduceUnreadOnMessageRecall = false;
    std::optional<int> customClientType;
    std::optional<QString> customTag;
    std::optional<bool> teamNotificationBadge;
};

// Where the IM service is. Ours: the vendor SDK finds its servers itself.
struct LinkOption {
    QUrl serverUrl;                           // ws://host:port/im
    ClientType clientType = ClientType::PC;   // one login per account and client type
};

struct InitOptions {
    QString appKey;
    bool enableFcs = true;
    std::optional<QString> sdkRootDir;        // the data folder; unset: the app's data location
    BasicOption basicOption;
    LinkOption linkOption;
};

} // namespace im

Q_DECLARE_METATYPE(im::Message)
Q_DECLARE_METATYPE(im::Conversation)
Q_DECLARE_METATYPE(im::Team)
Q_DECLARE_METATYPE(im::TeamMember)
Q_DECLARE_METATYPE(im::User)
Q_DECLARE_METATYPE(im::Friend)
Q_DECLARE_METATYPE(im::UserStatus)
Q_DECLARE_METATYPE(im::DataSyncDetail)
Q_DECLARE_METATYPE(im::KickedOfflineDetail)
