/*
 * Declares the IM operations as overridable coroutines and the IM events as Qt signals, so that
 * code above it depends on neither a live client nor a network. Requests go down through the
 * virtual calls and come back as im::Result values; news from the other side arrives through the
 * signals, which a subclass has to emit. Most calls default to a failure, while reconnectNow()
 * does nothing and keptTeam() returns none. The class holds no state of its own.
 */
#pragma once

// The seam between NimService and the IM SDK: the SDK's events as signals and its calls
// as virtual coroutines. NimSdkClient binds it to im::Client; tests drive a subclass.
// Calls not overridden answer "not initialised", so a partial stand-in stays safe.

#include <im_enums.h>
#include <im_result.h>
#include <im_types.h>

#include <QMap>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Coroutine parameters are taken by value on purpose, and overrides must keep them so: a reference
// to a caller's temporary could dangle after the first suspension. A new call needs a default in
// the .cpp file if it is not pure or defined inline.
class NimSdk : public QObject {
    Q_OBJECT
public:
    using TokenProvider = std::function<QCoro::Task<QString>(QString accountId)>;

    // Given a parent, the object is deleted along with it, by the usual QObject rule.
    explicit NimSdk(QObject *parent = nullptr) : QObject(parent) {}
    ~NimSdk() override = default;

    // Set-up and login
    virtual QCoro::Task<im::Result<>> initialize(im::InitOptions options);
    // Dynamic-token login in force mode; the SDK asks provider at every login and reconnect.
    virtual QCoro::Task<im::Result<>> login(QString accountId, TokenProvider provider);
    // The network came back: a link waiting to reconnect tries at once.
    virtual void reconnectNow() {}
    // Asks for the state at this moment; loginStatusChanged reports later changes.
    virtual QCoro::Task<im::Result<im::LoginStatus>> getLoginStatus();
    // Takes no account id: there is one login per object.
    virtual QCoro::Task<im::Result<>> logout();

    // Conversations
    virtual QCoro::Task<im::Result<im::ConversationListResult>> getConversationList(int offset, int limit);
    virtual QCoro::Task<im::Result<im::Conversation>> getConversation(QString conversationId);
    virtual QCoro::Task<im::Result<im::Conversation>> createConversation(QString conversationId);
    // clearMessage travels with the request, so deleting the conversation entry and clearing its
    // messages are separate choices.
    virtual QCoro::Task<im::Result<>> deleteConversation(QString conversationId, bool clearMessage);
    // Takes a list of ids, so several conversations can be marked as read in one call.
    virtual QCoro::Task<im::Result<>> clearUnreadCountByIds(QStringList conversationIds);
    virtual QCoro::Task<im::Result<>> stickTopConversation(QString conversationId, bool stickTop);
    // A team needs its type beside its id, here and in the team calls below; the one-to-one
    // variant makes do with the account id and has its own mode enum.
    virtual QCoro::Task<im::Result<>> setTeamMessageMuteMode(QString teamId, im::TeamType type, im::TeamMessageMuteMode mode);
    virtual QCoro::Task<im::Result<>> setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode);

    // Messages
    virtual QCoro::Task<im::Result<im::Message>> createTextMessage(QString text);
    // Both parameters are strings, so the compiler will not notice if they are swapped: the text
    // comes first, the attachment second.
    virtual QCoro::Task<im::Result<im::Message>> createCustomMessage(QString text, QString rawAttachment);
    virtual QCoro::Task<im::Result<im::Message>> createTipMessage(QString text);
    // Yields a new message made from the given one; like the other create calls it takes no
    // conversation, which is named when sending.
    virtual QCoro::Task<im::Result<im::Message>> createForwardMessage(im::Message message);
    // The message comes first and the conversation second, the reverse of how NimFileMessageSender
    // calls NimService::sendMessage().
    virtual QCoro::Task<im::Result<im::SendResult>> sendMessage(im::Message message, QString conversationId);
    virtual QCoro::Task<im::Result<>> revokeMessage(im::Message message);
    virtual QCoro::Task<im::Result<>> deleteMessage(im::Message message);
    virtual QCoro::Task<im::Result<>> clearHistoryMessage(im::ClearHistoryMessageOption option);
    virtual QCoro::Task<im::Result<QList<im::Message>>> getMessageList(im::MessageListOption option);
    // Unlike the create calls, this one needs the conversation and a creation time from the
    // caller, as no sending step follows to supply them.
    virtual QCoro::Task<im::Result<im::Message>> insertMessageToLocal(im::Message message, QString conversationId, qint64 createTime);
    virtual QCoro::Task<im::Result<im::Message>> updateLocalMessage(im::Message message, im::UpdateLocalMessageParams params);

    // Teams
    virtual QCoro::Task<im::Result<im::Team>> getTeamInfo(QString teamId, im::TeamType type);
    // Reads members according to an option, whereas getTeamMemberListByIds() below is for members
    // whose ids are already known.
    virtual QCoro::Task<im::Result<im::TeamMemberListResult>> getTeamMemberList(QString teamId, im::TeamType type,
                                                                                im::TeamMemberQueryOption option);
    // Gives a plain list, so a caller should match members by their ids and not count on one entry
    // per id asked for.
    virtual QCoro::Task<im::Result<QList<im::TeamMember>>> getTeamMemberListByIds(QString teamId, im::TeamType type,
                                                                                 QStringList accountIds);
    // A team the account is in, as the device keeps it, at once; none when not kept.
    virtual std::optional<im::KeptTeam> keptTeam(const QString &teamId) const;

    // Users, friends and presence
    virtual QCoro::Task<im::Result<QList<im::User>>> getUserList(QStringList accountIds);
    // The answer is a map from string to bool inside a Result; check for success first, since a
    // failed call says nothing about blocking.
    virtual QCoro::Task<im::Result<QMap<QString, bool>>> checkBlock(QStringList accountIds);
    virtual QCoro::Task<im::Result<QMap<QString, bool>>> checkFriend(QStringList accountIds);
    virtual QCoro::Task<im::Result<QStringList>> subscribeUserStatus(im::SubscribeUserStatusOption option);
    // Has its own option type, distinct from the one for subscribing.
    virtual QCoro::Task<im::Result<QStringList>> unsubscribeUserStatus(im::UnsubscribeUserStatusOption option);

Q_SIGNALS:
    // login
    void loginStatusChanged(im::LoginStatus status);
    void kickedOffline(im::KickedOfflineDetail detail);
    // connection
    void connectStatusChanged(im::ConnectStatus status);
    // Separate from connectStatusChanged: being connected and having the data synchronised are two
    // different pieces of news.
    void dataSync(im::DataSyncDetail detail);
    // conversation
    void conversationSyncStarted();
    // Finished and failed are the two possible ends of a started sync; code that shows a busy
    // state should clear it on both.
    void conversationSyncFinished();
    void conversationSyncFailed();
    void conversationCreated(im::Conversation conversation);
    // Carries ids, because the records are gone; conversationsChanged brings whole records that
    // can replace the old ones.
    void conversationsDeleted(QStringList conversationIds);
    void conversationsChanged(QList<im::Conversation> conversations);
    // Reports the count itself and not a difference, so a listener can simply overwrite its value.
    void totalUnreadCountChanged(int count);
    // message
    void clearHistoryNotifications(QList<im::ClearHistoryNotification> notifications);
    void messageDeletedNotifications(QList<im::DeletedNotification> notifications);
    void messageRevokeNotifications(QList<im::RevokeNotification> notifications);
    void messagesReceived(QList<im::Message> messages);
    // Messages already received that have changed: a listener should update its copies instead of
    // appending them as new.
    void receivedMessagesModified(QList<im::Message> messages);
    void sendMessageStatus(im::Message message);
    // Identifies the message by its client id instead of passing the whole message, as
    // sendMessageStatus does.
    void sendMessageProgress(QString messageClientId, int progress);
    // team
    void teamSyncStarted();
    void teamSyncFinished();
    void teamSyncFailed();
    void teamCreated(im::Team team);
    void teamJoined(im::Team team);
    void teamInfoUpdated(im::Team team);
    void teamDismissed(im::Team team);
    // isKicked separates removal by someone else from leaving; both arrive through this one
    // signal.
    void teamLeft(im::Team team, bool isKicked);
    void teamMemberJoined(QList<im::TeamMember> members);
    void teamMemberLeft(QList<im::TeamMember> members);
    // The string comes first and names who did the removing, the list who was removed.
    // NimContactEvents leaves out the first when it republishes the SDK's matching event.
    void teamMemberKicked(QString operatorAccountId, QList<im::TeamMember> members);
    void teamMemberInfoUpdated(QList<im::TeamMember> members);
    // Has a different name from the SDK's own receiveTeamJoinActionInfo, although both carry an
    // im::TeamJoinActionInfo.
    void teamJoinActionReceived(im::TeamJoinActionInfo info);
    // user information
    void blockListAdded(im::User user);
    // Carries an id where blockListAdded carries a user, so listeners need to key their block list
    // by account id.
    void blockListRemoved(QString accountId);
    void userProfileChanged(QList<im::User> users);
    // friend
    void friendAddApplication(im::FriendAddApplication application);
    // Uses the same type as friendAddApplication, so the signal alone tells a rejection from a
    // request.
    void friendAddRejected(im::FriendAddApplication rejection);
    void friendAdded(im::Friend friendInfo);
    // Brings an id and the kind of deletion, not the friend's record; a listener that needs the
    // old record must have kept it.
    void friendDeleted(QString accountId, im::FriendDeletionType deletionType);
    void friendInfoChanged(im::Friend friendInfo);
    // notifications
    void customNotificationsReceived(QList<im::CustomNotification> notifications);
    // Kept apart from customNotificationsReceived, with a payload type of its own.
    void broadcastNotificationsReceived(QList<im::BroadcastNotification> notifications);
    // subscription
    void userStatusChanged(QList<im::UserStatus> statuses);
};
