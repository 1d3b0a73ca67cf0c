#pragma once

// Every enumeration of the IM SDK, defined once. Callers use the names; where the
// numbers matter to the client (conversation types, online status, chat-ban mode and the
// order of the connect and data-sync states) they are fixed below.

#include <QtGlobal>

namespace im {

enum class ConversationType { Unknown = 0, P2P = 1, Team = 2, SuperTeam = 3 };

enum class MessageType {
    Invalid = -1,
    Text = 0,
    Image = 1,
    Audio = 2,
    Video = 3,
    Location = 4,
    Notification = 5,
    File = 6,
    Call = 7,
    Tip = 10,
    Robot = 11,
    Custom = 100,
};

enum class SendingState { Unknown = 0, Sending = 1, Succeeded = 2, Failed = 3 };

enum class LoginStatus { LoggedOut = 0, LoggedIn = 1, LoggingIn = 2 };

// Order matters: the client maps these by position.
enum class ConnectStatus { Disconnected = 0, Connected = 1, Connecting = 2, Waiting = 3 };

enum class DataSyncType { Unknown = 0, Main = 1, TeamMember = 2, SuperTeamMember = 3 };

// Order matters: the client maps these by position.
enum class DataSyncState { Waiting = 1, Syncing = 2, Completed = 3 };

enum class AuthType { Default = 0, DynamicToken = 1, ThirdParty = 2 };

enum class ClientType { Unknown = 0, Android = 1, IOS = 2, PC = 4, WindowsPhone = 8, Web = 16, Server = 32, MacOS = 64 };

enum class KickedOfflineReason { ClientExclusive = 1, ByServer = 2, ByClient = 3 };

enum class LoginClientChange { List = 1, Login = 2, Logout = 3 };

enum class TeamType { Invalid = 0, Normal = 1, Super = 2 };

enum class TeamMemberRole { Normal = 0, Owner = 1, Manager = 2 };

enum class TeamMemberRoleQueryType { All = 0, Manager = 1, Normal = 2 };

enum class TeamChatBannedMode { None = 0, BannedNormal = 1, BannedAll = 2 };

enum class TeamJoinActionType { ApplicationToJoin = 0, RejectApplication = 1, InvitationToJoin = 2, RejectInvitation = 3 };

enum class TeamJoinActionStatus { Init = 0, Agreed = 1, Rejected = 2, Expired = 3 };

// Team notification message kinds (the attachment's `type`).
enum class TeamNotificationType {
    Invite = 0,
    Kick = 1,
    Leave = 2,
    UpdateTeamInfo = 3,
    Dismiss = 4,
    ApplyPassed = 5,
    OwnerTransfer = 6,
    AddManager = 7,
    RemoveManager = 8,
    InviteAccepted = 9,
    MemberChatBan = 10,
};

enum class P2PMessageMuteMode { Off = 0, On = 1 };

// On mutes every message of the team for this account.
enum class TeamMessageMuteMode { Off = 0, On = 1, NormalOn = 2 };

enum class QueryDirection { Desc = 0, Asc = 1 };

enum class ClearHistoryMode { All = 0, LocalOnly = 1 };

enum class RevokeType { Undefined = 0, P2PBothway = 1, TeamBothway = 2, SuperTeamBothway = 3, P2POneway = 4, TeamOneway = 5 };

enum class FriendDeletionType { ByMe = 1, ByFriend = 2 };

enum class FriendAddApplicationStatus { Init = 0, Agreed = 1, Rejected = 2, Expired = 3 };

// Online status: 1 is online, everything else counts as offline.
enum class UserStatusType { Unknown = 0, Online = 1, Offline = 2, Disconnected = 3 };

// Log levels of the init options.
enum class LogLevel { Fatal = 1, Error = 2, Warning = 3, App = 5, Pro = 6 };

} // namespace im
