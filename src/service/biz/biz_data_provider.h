/*
 * Passes calls on to the part that owns the data and keeps no record of its own. Requests go down
 * into a part, which asks the backend or the IM through m_ctx, edits its record and reports the
 * change on a stream of m_ctx; the getters then read that record back. IM events take the same way
 * in, through the on... handlers. For the single instance the order is configure, then instance,
 * then init. Group and order data meet in GroupCache, which passes order fields found on a team to
 * OrderCache.
 */
#pragma once

// The client's single in-memory business data cache: IM users, teams and conversations
// merged with backend profiles, order summaries, mentions and friend, block and online
// state. Every change is announced on a stream that carries the changed key.
//
// A thin facade over its parts (users, presence, groups, orders, the conversation
// summary loader and the handler of NimService's events), which share one context. Views
// receive records as shared pointers to const; only the cache changes them.

#include "api/nim/nim_service.h"
#include "domain/entities/order_detail.h"
#include "domain/entities/user.h"
#include "service/biz/biz_context.h"
#include "service/biz/biz_data_models.h"
#include "service/biz/conversation_summary_loader.h"
#include "service/biz/group_cache.h"
#include "service/biz/nim_event_handler.h"
#include "service/biz/order_cache.h"
#include "service/biz/presence_subscriptions.h"
#include "service/biz/user_cache.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Besides the single instance, a provider can be built directly with its own service and ports, as
// a test does. Each provider has its own m_ctx, so records and streams are not shared between two
// of them.
class BizDataProvider {
public:
    // These constants repeat the values of the parts that apply them, so a limit is changed in the
    // part and follows here.
    static constexpr qint64 kUserFreshMs = UserCache::kFreshMs;
    // Applies to a team whose profile carries an order number; other teams use kGroupFreshMs.
    // GroupCache::isExpired makes the choice.
    static constexpr qint64 kOrderGroupFreshMs = GroupCache::kOrderGroupFreshMs;
    static constexpr qint64 kGroupFreshMs = GroupCache::kFreshMs;
    static constexpr qint64 kActiveTidsFreshMs = OrderCache::kActiveTidsFreshMs;
    static constexpr qint64 kCoalesceMs = UserCache::kCoalesceMs;
    static constexpr qint64 kActiveTidsCoalesceMs = OrderCache::kActiveTidsCoalesceMs;
    static constexpr qint64 kCoalesceMaxWaitMs = UserCache::kCoalesceMaxWaitMs;
    static constexpr int kUserBatchLimit = UserCache::kBatchLimit;
    static constexpr int kOnlineLruSize = PresenceSubscriptions::kLruSize;
    // The page size of a single member query: preloadGroupManagers asks for one page, so managers
    // beyond this number are not preloaded.
    static constexpr int kManagerPreloadLimit = GroupCache::kManagerPreloadLimit;

    static BizDataProvider &instance();
    // The ports the single instance uses; call before its first use.
    static void configure(BizBackend backend, BizSession session);
    // The production ports: the backend endpoint classes and AuthService.
    static void configureDefaults();

    BizDataProvider(NimService &nim, BizBackend backend, BizSession session);
    ~BizDataProvider();
    // Not copyable, since the parts are wired to their neighbours: m_summaries holds references to
    // m_ctx, m_users and m_groups, and a copied one would go on using those of the source object.
    BizDataProvider(const BizDataProvider &) = delete;
    BizDataProvider &operator=(const BizDataProvider &) = delete;

    // The parts call a port without testing whether it is set (fetchGroupFromBiz calls
    // getGroupByTid directly), so what is stored here has to be callable.
    void setBackend(BizBackend backend) { m_ctx.backend = BizBackend::completed(std::move(backend)); }
    void setSession(BizSession session) { m_ctx.session = std::move(session); }

    // ---- lifecycle
    void init() { m_nimEvents.init(); }
    // Work already waiting on the network is not stopped by dropping the records. The coroutines
    // of GroupCache and of the summary loader take a guard before they wait and test it
    // afterwards, before they write.
    void clear();
    bool isInitialized() const { return m_nimEvents.isInitialized(); }
    // While this is true, GroupCache drops backend profiles and takes no team from the device.
    bool isCleared() const { return m_ctx.cleared; }
    std::size_t subscriptionCount() const { return m_nimEvents.subscriptionCount(); }

    // ---- change streams
    utils::Stream<QString> onUserUpdated() const { return m_ctx.userUpdated.stream(); }
    // Carries a team id, not a conversation id; findTeamConversationIdByTid leads from one to the
    // other.
    utils::Stream<QString> onGroupUpdated() const { return m_ctx.groupUpdated.stream(); }
    utils::Stream<QString> onOrderUpdated() const { return m_ctx.orderUpdated.stream(); }
    // Every "order" card applied to a team conversation (its id), whether or not it changed the
    // cached summary: a "reviewed" card keeps the status but the order changed.
    utils::Stream<QString> onOrderCard() const { return m_ctx.orderCardArrived.stream(); }
    utils::Stream<QString> onMentionUpdated() const { return m_ctx.mentionUpdated.stream(); }
    utils::Stream<Unit> onActiveTidsUpdated() const { return m_ctx.activeTidsUpdated.stream(); }
    utils::Stream<Unit> onFriendListChanged() const { return m_ctx.friendListChanged.stream(); }
    utils::Stream<int> onFriendRequestUnreadUpdated() const { return m_ctx.friendRequestUnread.stream(); }

    // ---- conversation ids and lookups (never fetch, never emit)
    std::optional<ConversationCachItem> getConvCacheItem(const QString &conversationId) { return m_ctx.conversations.item(conversationId); }
    // The id depends on the signed-in account as well as on the team. None has to be expected:
    // GroupCache then leaves the order summary alone.
    std::optional<QString> findTeamConversationIdByTid(const QString &teamId) const
    {
        return m_ctx.conversations.teamConversationId(m_ctx.ownAccountId(), teamId);
    }
    std::shared_ptr<const MergedUserInfo> getUser(const QString &accountId) const { return m_users.get(accountId); }
    // Keyed by the team id, while orders and mentions are keyed by the conversation id. For a team
    // conversation the targetId of getConvCacheItem is the key to use here. Test the pointer for
    // null, as a team may have no record yet.
    std::shared_ptr<const MergedGroupInfo> getGroup(const QString &teamId) const { return m_groups.get(teamId); }
    std::shared_ptr<const MergedOrderInfo> getOrder(const QString &conversationId) const { return m_orders.get(conversationId); }
    std::shared_ptr<const MentionReminder> getMention(const QString &conversationId) const { return m_nimEvents.mention(conversationId); }
    bool hasMention(const QString &conversationId) const { return m_nimEvents.hasMention(conversationId); }
    QStringList conversationsMentionedBy(const QString &senderId) const { return m_nimEvents.mentionsBy(senderId); }
    std::optional<OrderDetail> getOrderDetailByNo(const QString &orderNo) const { return m_orders.detailByNo(orderNo); }

    // ---- users
    QCoro::Task<std::shared_ptr<const MergedUserInfo>> loadUser(QString accountId, bool force = false)
    {
        // The task can go on after the caller has returned, so it is given a string of its own; a
        // reference to the caller's string could dangle once the coroutine is suspended. The other
        // task methods take their arguments by value for the same reason.
        return m_users.loadUser(std::move(accountId), force);
    }
    // Gives the caller nothing to wait for, unlike preloadUsers. GroupCache uses it for the
    // managers it has just listed.
    void ensureUsers(const QStringList &accountIds) { m_users.ensureUsers(accountIds); }
    QCoro::Task<> preloadUsers(QStringList accountIds) { return m_users.preloadUsers(std::move(accountIds)); }
    bool mergeNimUser(const QString &accountId, const std::optional<QString> &name, const std::optional<QString> &avatar,
                      const std::optional<QString> &sign)
    {
        return m_users.mergeNimUser(accountId, name, avatar, sign);
    }
    void seedCurrentUser(const User &user) { m_users.seedCurrentUser(user); }
    void updateUserField(const QString &accountId, std::optional<QString> nickname = std::nullopt,
                         std::optional<QString> avatar = std::nullopt, std::optional<QString> sign = std::nullopt)
    {
        m_users.updateUserField(accountId, std::move(nickname), std::move(avatar), std::move(sign));
    }
    void updateUserFromBiz(const QString &accountId, const UserProfileData &profile) { m_users.updateUserFromBiz(accountId, profile); }
    // The summary loader starts this and checkBlockStatus for the peers of each batch and does not
    // wait for either.
    QCoro::Task<> checkFriendStatus(QStringList accountIds) { return m_users.checkFriendStatus(std::move(accountIds)); }
    QCoro::Task<> checkBlockStatus(QStringList accountIds) { return m_users.checkBlockStatus(std::move(accountIds)); }
    // What checkBlockStatus and the block-list events found: true when the signed-in user
    // blocked the account, false when not, none while unknown.
    std::optional<bool> isBlocked(const QString &accountId) const { return m_users.blockState(accountId); }
    QCoro::Task<> subscribeUserOnlineStatus(QString accountId) { return m_presence.subscribe(std::move(accountId)); }
    QCoro::Task<> unsubscribeCurrentUser(QString accountId) { return m_presence.unsubscribeCurrentUser(std::move(accountId)); }
    bool isUserOnlineSubscribed(const QString &accountId) const { return m_presence.isSubscribed(accountId); }
    QCoro::Task<> clearAllOnlineStatusSubscription() { return m_presence.clearAll(); }
    QString displayNameFor(const QString &accountId) const { return m_users.displayNameFor(accountId); }
    std::optional<QString> displayAvatarFor(const QString &accountId) const { return m_users.displayAvatarFor(accountId); }
    UserRole roleFor(const QString &accountId) const { return m_users.roleFor(accountId); }
    QString roleTextFor(const QString &accountId) const { return m_users.roleTextFor(accountId); }
    bool isOfficial(const QString &accountId) const { return m_users.isOfficial(accountId); }

    // ---- groups
    QCoro::Task<std::shared_ptr<const MergedGroupInfo>> loadGroup(QString teamId, bool force = false)
    {
        // Without force, a record that has an IM name and a profile and is neither stale nor
        // expired comes back with no request. Otherwise the backend is asked and the IM fetch
        // follows on its own, so IM fields may still be missing in the result and arrive with a
        // later group update.
        return m_groups.loadGroup(std::move(teamId), force);
    }
    // Replaces the whole profile, clears the stale mark and starts a new freshness period.
    void updateGroupFromBiz(const QString &teamId, const GroupProfileData &profile) { m_groups.updateGroupFromBiz(teamId, profile); }
    // The members come back as the IM lists them; their user data is asked for but not waited for.
    // An empty list can mean a failed query as well as a team without managers.
    QCoro::Task<QList<im::TeamMember>> preloadGroupManagers(QString teamId) { return m_groups.preloadGroupManagers(std::move(teamId)); }
    // An argument left out keeps its field as it is. Only the cached record changes, with no call
    // to the IM or the backend, and a team without a record is ignored.
    void updateGroupField(const QString &teamId, std::optional<QString> name = std::nullopt,
                          std::optional<QString> announcement = std::nullopt, std::optional<bool> scrolling = std::nullopt)
    {
        m_groups.updateGroupField(teamId, std::move(name), std::move(announcement), scrolling);
    }
    void updateGroupChatBannedMode(const QString &teamId, im::TeamChatBannedMode mode) { m_groups.updateGroupChatBannedMode(teamId, mode); }
    // Clears the membership but not isTeamEffective: the team still exists, the user is just not
    // in it.
    void markGroupMembershipInvalid(const QString &teamId) { m_groups.markGroupMembershipInvalid(teamId); }
    // Team-info lookups so far (benches): asked of the IM, and taken from the device at once.
    GroupCache::Lookups teamLookups() const { return m_groups.lookups(); }

    // ---- orders
    bool upsertOrderSummary(const QString &conversationId, std::optional<QString> orderNo, std::optional<int> status, bool notify = true)
    {
        // Order number and status are independent, so a caller that knows one of them can pass the
        // other as none.
        return m_orders.upsertSummary(conversationId, std::move(orderNo), status, notify);
    }
    void upsertOrderDetail(const OrderDetail &detail) { m_orders.upsertDetail(detail); }
    void invalidateActiveTids() { m_orders.invalidateActiveTids(); }
    QCoro::Task<> loadActiveTids(bool force = false) { return m_orders.loadActiveTids(force); }
    // Returned by reference, so take a copy before a co_await or a call that may reload the set:
    // changing a QSet invalidates iterators over it.
    const QSet<QString> &activeTids() const { return m_orders.activeTids(); }
    // Suited to being called for each row that is shown: settled teams are skipped, and the
    // remaining rows wait a moment to share one batch.
    void preloadConversationSummary(const QStringList &conversationIds) { m_summaries.preload(conversationIds); }

    // ---- mentions and notifications
    void clearMentionReminderByConversationId(const QString &conversationId) { m_nimEvents.clearMention(conversationId); }
    QCoro::Task<> refreshFriendRequestUnread() { return m_nimEvents.refreshFriendRequestUnread(); }
    void markFriendRequestsSeen() { m_nimEvents.markFriendRequestsSeen(); }
    void notifyFriendListChanged() { m_nimEvents.notifyFriendListChanged(); }
    int friendRequestUnreadCount() const { return m_nimEvents.friendRequestUnreadCount(); }

    // IM stream handlers (public so the wiring and tests can feed them directly).
    void onNimUserChanged(const QList<im::User> &users) { m_users.onNimUserChanged(users); }
    void onNimTeamChanged(const QList<im::Team> &teams) { m_groups.onNimTeamChanged(teams); }
    void onNimTeamMemberJoined(const QList<im::TeamMember> &members) { m_groups.onNimTeamMemberJoined(members); }
    void onNimTeamMemberLeft(const QList<im::TeamMember> &members) { m_groups.onNimTeamMemberLeft(members); }
    void onNimTeamMemberKicked(const QList<im::TeamMember> &members) { m_groups.onNimTeamMemberKicked(members); }
    void onNimTeamMemberInfoUpdated(const QList<im::TeamMember> &members) { m_groups.onNimTeamMemberInfoUpdated(members); }
    // Clears both isTeamEffective and isMember, whereas onNimTeamLeft clears isMember alone.
    void onNimTeamDismissed(const im::Team &team) { m_groups.onNimTeamDismissed(team); }
    void onNimTeamLeft(const im::TeamLeftResult &result) { m_groups.onNimTeamLeft(result); }
    void onNimFriendChanged(const QList<im::Friend> &friends) { m_users.onNimFriendChanged(friends); }
    void onFriendshipChanged(const QString &accountId) { m_users.onFriendshipChanged(accountId); }
    void onBlockListAdded(const im::User &user) { m_users.onBlockListAdded(user); }
    void onBlockListRemoved(const QString &accountId) { m_users.onBlockListRemoved(accountId); }
    void onUserStatusChanged(const QList<im::UserStatus> &statuses) { m_presence.onUserStatusChanged(statuses); }
    void onReceiveMessages(const QList<im::Message> &messages) { m_nimEvents.onReceiveMessages(messages); }
    void onCustomNotification(const im::CustomNotification &notification) { m_nimEvents.onCustomNotification(notification); }

private:
    // Has to stay the first member. Members are built in the order of declaration and destroyed in
    // reverse, so the context exists before the parts that use it and outlives them.
    BizContext m_ctx;
    UserCache m_users{m_ctx};
    PresenceSubscriptions m_presence{m_ctx, m_users};
    OrderCache m_orders{m_ctx};
    // Needs m_users to load the managers' user data and m_orders to store order fields from a
    // team's extension, so both are declared above it.
    GroupCache m_groups{m_ctx, m_users, m_orders};
    ConversationSummaryLoader m_summaries{m_ctx, m_users, m_groups};
    // Declared last because it reaches into four other parts; it is therefore destroyed first,
    // while they still exist.
    NimEventHandler m_nimEvents{m_ctx, m_users, m_presence, m_groups, m_orders};
};
