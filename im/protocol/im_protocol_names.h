#pragma once

// The names on the IM wire, shared by the SDK and the devserver's IM service so that the two
// sides cannot drift apart. Header only: the devserver sees this folder, not the SDK.
#include <QLatin1String>

namespace im::protocol {

// Requests the client sends ("op").
namespace request {
inline constexpr QLatin1String kPing{"ping"};
inline constexpr QLatin1String kLogin{"login"};
inline constexpr QLatin1String kLogout{"logout"};
inline constexpr QLatin1String kSyncData{"sync.data"};
inline constexpr QLatin1String kSyncConversations{"sync.conversations"};
inline constexpr QLatin1String kSyncInbox{"sync.inbox"};
inline constexpr QLatin1String kSyncTeams{"sync.teams"};
inline constexpr QLatin1String kMessageSend{"message.send"};
inline constexpr QLatin1String kMessageHistory{"message.history"};
inline constexpr QLatin1String kMessageRevoke{"message.revoke"};
inline constexpr QLatin1String kMessageDelete{"message.delete"};
inline constexpr QLatin1String kMessageClearHistory{"message.clearHistory"};
inline constexpr QLatin1String kConversationCreate{"conversation.create"};
inline constexpr QLatin1String kConversationDelete{"conversation.delete"};
inline constexpr QLatin1String kConversationClearUnread{"conversation.clearUnread"};
inline constexpr QLatin1String kConversationStickTop{"conversation.stickTop"};
inline constexpr QLatin1String kConversationMute{"conversation.mute"};
inline constexpr QLatin1String kTeamInfo{"team.info"};
inline constexpr QLatin1String kTeamJoined{"team.joined"};
inline constexpr QLatin1String kTeamMembers{"team.members"};
inline constexpr QLatin1String kTeamMembersByIds{"team.membersByIds"};
inline constexpr QLatin1String kUserList{"user.list"};
inline constexpr QLatin1String kUserBlockList{"user.blockList"};
inline constexpr QLatin1String kUserCheckBlock{"user.checkBlock"};
inline constexpr QLatin1String kFriendCheck{"friend.check"};
inline constexpr QLatin1String kFriendList{"friend.list"};
inline constexpr QLatin1String kSubscriptionSubscribe{"subscription.subscribe"};
inline constexpr QLatin1String kSubscriptionUnsubscribe{"subscription.unsubscribe"};
} // namespace request

// Events the service pushes ("event"), live or replayed from the inbox.
namespace event {
inline constexpr QLatin1String kKicked{"kicked"};
inline constexpr QLatin1String kMessageReceived{"message.received"};
inline constexpr QLatin1String kMessageRevoked{"message.revoked"};
inline constexpr QLatin1String kMessageDeleted{"message.deleted"};
inline constexpr QLatin1String kMessageHistoryCleared{"message.historyCleared"};
inline constexpr QLatin1String kConversationCreated{"conversation.created"};
inline constexpr QLatin1String kConversationChanged{"conversation.changed"};
inline constexpr QLatin1String kConversationDeleted{"conversation.deleted"};
inline constexpr QLatin1String kTeamCreated{"team.created"};
inline constexpr QLatin1String kTeamJoined{"team.joined"};
inline constexpr QLatin1String kTeamUpdated{"team.updated"};
inline constexpr QLatin1String kTeamDismissed{"team.dismissed"};
inline constexpr QLatin1String kTeamLeft{"team.left"};
inline constexpr QLatin1String kTeamMemberJoined{"team.memberJoined"};
inline constexpr QLatin1String kTeamMemberLeft{"team.memberLeft"};
inline constexpr QLatin1String kTeamMemberUpdated{"team.memberUpdated"};
inline constexpr QLatin1String kTeamMemberKicked{"team.memberKicked"};
inline constexpr QLatin1String kUserProfileChanged{"user.profileChanged"};
inline constexpr QLatin1String kUserBlockAdded{"user.blockAdded"};
inline constexpr QLatin1String kUserBlockRemoved{"user.blockRemoved"};
inline constexpr QLatin1String kFriendAdded{"friend.added"};
inline constexpr QLatin1String kFriendDeleted{"friend.deleted"};
inline constexpr QLatin1String kFriendApplication{"friend.application"};
inline constexpr QLatin1String kPresence{"presence"};
inline constexpr QLatin1String kNotificationCustom{"notification.custom"};
inline constexpr QLatin1String kNotificationBroadcast{"notification.broadcast"};
// An entry of the inbox that the receiving device itself caused: only its number, so the
// device sees no gap in its events.
inline constexpr QLatin1String kSeen{"inbox.seen"};
} // namespace event

} // namespace im::protocol
