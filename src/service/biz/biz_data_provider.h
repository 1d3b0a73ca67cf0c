#pragma once

// The client's single in-memory business data cache: IM users, teams and conversations
// merged with backend profiles, order summaries, mentions and friend, block and online
// state. Every change is announced on a stream that carries the changed key.

#include "api/nim/nim_completer.h"
#include "api/nim/nim_service.h"
#include "domain/entities/order_detail.h"
#include "domain/entities/user.h"
#include "service/biz/biz_data_models.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The backend calls of the cache. Answers carry the envelope's raw "data"; the cache
// decodes them itself so that a wrongly typed answer is logged and changes nothing.
struct BizBackend {
    // GET /user/profile/accid/{accid}
    std::function<QCoro::Task<Result<QJsonValue>>(QString accid)> getUserProfile;
    // POST /users/batch-profile {"accids": [...]}: an object keyed by account id
    std::function<QCoro::Task<Result<QJsonValue>>(QStringList accids)> batchProfile;
    // GET /groups/tid/{tid}
    std::function<QCoro::Task<Result<QJsonValue>>(QString tid)> getGroupByTid;
    // GET /orders/active-conversations: a list of objects with "tid"
    std::function<QCoro::Task<Result<QJsonValue>>()> getActiveConversations;
    // GET /friends/requests/unread-count
    std::function<QCoro::Task<Result<int>>()> getUnreadRequestCount;
    // POST /notifications/mark-seen {"type": "friend_request"}
    std::function<QCoro::Task<Result<Unit>>()> markFriendRequestsSeen;
};

// What the cache needs of the sign-in state.
struct BizSession {
    std::function<std::optional<User>()> currentUser;
    // Started, not awaited.
    std::function<void(User)> updateUser;
    std::function<void()> forceLogoutWithBan;
};

// A debounce that still runs at the latest maxWaitMs after the first poke of a burst.
class BizCoalescer {
public:
    void poke(qint64 delayMs, qint64 maxWaitMs, std::function<void()> fire);
    void cancel();
    bool isPending() const { return m_timer.isActive(); }

private:
    void arm(qint64 now);

    utils::Timer m_timer;
    qint64 m_firstAt = 0;
    qint64 m_due = 0;       // when the burst's work runs
    qint64 m_armedFor = 0;  // when the timer wakes up
    std::function<void()> m_fire;
};

class BizDataProvider {
public:
    static constexpr qint64 kUserFreshMs = 300'000;
    static constexpr qint64 kOrderGroupFreshMs = 30'000;
    static constexpr qint64 kGroupFreshMs = 300'000;
    static constexpr qint64 kActiveTidsFreshMs = 3'600'000;
    static constexpr qint64 kCoalesceMs = 200;
    static constexpr qint64 kActiveTidsCoalesceMs = 350;
    static constexpr qint64 kCoalesceMaxWaitMs = 1'000;
    static constexpr int kUserBatchLimit = 200;
    static constexpr int kOnlineLruSize = 5;
    static constexpr int kManagerPreloadLimit = 200;

    static BizDataProvider &instance();
    // The ports the single instance uses; call before its first use.
    static void configure(BizBackend backend, BizSession session);
    // The production ports: the backend endpoint classes and AuthService.
    static void configureDefaults();

    BizDataProvider(NimService &nim, BizBackend backend, BizSession session);
    ~BizDataProvider();
    BizDataProvider(const BizDataProvider &) = delete;
    BizDataProvider &operator=(const BizDataProvider &) = delete;

    void setBackend(BizBackend backend) { m_backend = std::move(backend); }
    void setSession(BizSession session) { m_session = std::move(session); }

    // ---- lifecycle
    void init();
    void clear();
    bool isInitialized() const { return m_initialized; }
    bool isCleared() const { return m_cleared; }
    std::size_t subscriptionCount() const { return m_subscriptions.size(); }

    // ---- change streams
    utils::Stream<QString> onUserUpdated() const { return m_userUpdated.stream(); }
    utils::Stream<QString> onGroupUpdated() const { return m_groupUpdated.stream(); }
    utils::Stream<QString> onOrderUpdated() const { return m_orderUpdated.stream(); }
    utils::Stream<QString> onMentionUpdated() const { return m_mentionUpdated.stream(); }
    utils::Stream<Unit> onActiveTidsUpdated() const { return m_activeTidsUpdated.stream(); }
    utils::Stream<Unit> onFriendListChanged() const { return m_friendListChanged.stream(); }
    utils::Stream<int> onFriendRequestUnreadUpdated() const { return m_friendRequestUnread.stream(); }

    // ---- conversation ids and lookups (never fetch, never emit)
    std::optional<ConversationCachItem> getConvCacheItem(const QString &conversationId);
    std::optional<QString> findTeamConversationIdByTid(const QString &teamId) const;
    std::shared_ptr<MergedUserInfo> getUser(const QString &accountId) const { return m_users.value(accountId); }
    std::shared_ptr<MergedGroupInfo> getGroup(const QString &teamId) const { return m_groups.value(teamId); }
    std::shared_ptr<MergedOrderInfo> getOrder(const QString &conversationId) const { return m_orders.value(conversationId); }
    std::shared_ptr<const MentionReminder> getMention(const QString &conversationId) const { return m_mentions.value(conversationId); }
    bool hasMention(const QString &conversationId) const { return m_mentions.contains(conversationId); }
    std::optional<OrderDetail> getOrderDetailByNo(const QString &orderNo) const;

    // ---- users
    QCoro::Task<std::shared_ptr<MergedUserInfo>> loadUser(QString accountId, bool force = false);
    void ensureUsers(const QStringList &accountIds);
    QCoro::Task<> preloadUsers(QStringList accountIds);
    bool mergeNimUser(const QString &accountId, const std::optional<QString> &name, const std::optional<QString> &avatar,
                      const std::optional<QString> &sign);
    void seedCurrentUser(const User &user);
    void updateUserField(const QString &accountId, std::optional<QString> nickname = std::nullopt,
                         std::optional<QString> avatar = std::nullopt, std::optional<QString> sign = std::nullopt);
    void updateUserFromBiz(const QString &accountId, const UserProfileData &profile);
    QCoro::Task<> checkFriendStatus(QStringList accountIds);
    QCoro::Task<> checkBlockStatus(QStringList accountIds);
    QCoro::Task<> subscribeUserOnlineStatus(QString accountId);
    QCoro::Task<> unsubscribeCurrentUser(QString accountId);
    bool isUserOnlineSubscribed(const QString &accountId) const { return m_onlineSubscribed.contains(accountId); }
    QCoro::Task<> clearAllOnlineStatusSubscription();
    QString displayNameFor(const QString &accountId) const;
    std::optional<QString> displayAvatarFor(const QString &accountId) const;
    UserRole roleFor(const QString &accountId) const;
    QString roleTextFor(const QString &accountId) const;
    bool isOfficial(const QString &accountId) const;

    // ---- groups
    QCoro::Task<std::shared_ptr<MergedGroupInfo>> loadGroup(QString teamId, bool force = false);
    void updateGroupFromBiz(const QString &teamId, const GroupProfileData &profile);
    QCoro::Task<QList<im::TeamMember>> preloadGroupManagers(QString teamId);
    void updateGroupField(const QString &teamId, std::optional<QString> name = std::nullopt,
                          std::optional<QString> announcement = std::nullopt, std::optional<bool> scrolling = std::nullopt);
    void updateGroupChatBannedMode(const QString &teamId, im::TeamChatBannedMode mode);
    void markGroupMembershipInvalid(const QString &teamId);

    // ---- orders
    bool upsertOrderSummary(const QString &conversationId, std::optional<QString> orderNo, std::optional<int> status, bool notify = true);
    void upsertOrderDetail(const OrderDetail &detail);
    void invalidateActiveTids();
    QCoro::Task<> loadActiveTids(bool force = false);
    const QSet<QString> &activeTids() const { return m_activeTids; }
    void preloadConversationSummary(const QStringList &conversationIds);

    // ---- mentions and notifications
    void clearMentionReminderByConversationId(const QString &conversationId);
    QCoro::Task<> refreshFriendRequestUnread();
    void markFriendRequestsSeen();
    void notifyFriendListChanged();
    int friendRequestUnreadCount() const { return m_friendRequestUnreadCount; }

    // IM stream handlers (public so the wiring and tests can feed them directly).
    void onNimUserChanged(const QList<im::User> &users);
    void onNimTeamChanged(const QList<im::Team> &teams);
    void onNimTeamMemberJoined(const QList<im::TeamMember> &members);
    void onNimTeamMemberLeft(const QList<im::TeamMember> &members);
    void onNimTeamMemberKicked(const QList<im::TeamMember> &members);
    void onNimTeamMemberInfoUpdated(const QList<im::TeamMember> &members);
    void onNimTeamDismissed(const im::Team &team);
    void onNimTeamLeft(const im::TeamLeftResult &result);
    void onNimFriendChanged(const QList<im::Friend> &friends);
    void onFriendshipChanged(const QString &accountId);
    void onBlockListAdded(const im::User &user);
    void onBlockListRemoved(const QString &accountId);
    void onUserStatusChanged(const QList<im::UserStatus> &statuses);
    void onReceiveMessages(const QList<im::Message> &messages);
    void onCustomNotification(const im::CustomNotification &notification);

private:
    // Valid while the provider lives and no clear() happened since it was taken.
    struct Guard {
        utils::AliveToken alive;
        quint64 generation;
        const BizDataProvider *self;
        bool ok() const { return bool(alive) && self->m_generation == generation; }
    };
    Guard guard() const { return Guard{m_alive.token(), m_generation, this}; }

    // One fetch per id at a time, later callers wait for it; a thrown fetch is tried once
    // more after 1 s. Users and groups load alike.
    template <class Info, class Profile>
    QCoro::Task<std::shared_ptr<Info>> loadShared(QString id, QHash<QString, std::shared_ptr<Info>> &cache,
                                                  QSet<QString> &loading,
                                                  QHash<QString, NimCompleter<std::shared_ptr<Info>>> &waiters,
                                                  QCoro::Task<std::optional<Profile>> (BizDataProvider::*fetch)(QString),
                                                  const char *what);

    QString ownAccountId() const;
    std::optional<User> currentUser() const;
    std::shared_ptr<MergedUserInfo> userRecord(const QString &accountId);
    std::shared_ptr<MergedGroupInfo> groupRecord(const QString &teamId);
    void emitUser(const QString &accountId) { m_userUpdated.publish(accountId); }
    void emitGroup(const QString &teamId) { m_groupUpdated.publish(teamId); }
    bool isUserExpired(const MergedUserInfo &u) const;
    bool needsProfile(const QString &accountId) const;
    bool isGroupExpired(const MergedGroupInfo &g) const;

    QCoro::Task<std::optional<UserProfileData>> fetchUserFromBiz(QString accountId);
    QCoro::Task<> fetchNimUserList(QStringList accountIds);
    QCoro::Task<> checkAndUpdateFriendStatus(QString accountId);
    void applyFriendAnswer(const QString &accountId, bool isFriend);
    void touchOnlineSubscription(const QString &accountId);
    void trimOnlineSubscriptions();
    void dropPresence(const QString &accountId);
    QCoro::Task<> unsubscribeUserStatusInternal(QString accountId);
    void reloadUserAfterBlock(const QString &accountId);
    void flushEnsureUsers();

    QCoro::Task<std::optional<GroupProfileData>> fetchGroupFromBiz(QString teamId);
    QCoro::Task<> fetchNimTeamInfo(QString teamId, bool preload = true);
    QCoro::Task<> fetchMyNimRole(QString teamId);
    QCoro::Task<QList<im::TeamMember>> doPreloadGroupManagers(QString teamId);
    void updateTeamExtension(MergedGroupInfo &group, const QString &extension);
    void onTeamMembership(const QList<im::TeamMember> &members, int direction, bool kicked);

    void flushConversationSummary();
    QCoro::Task<> batchLoadConversationSummary(QStringList conversationIds);

    void handleMentionInMessage(const im::Message &message, const QString &ownAccountId);
    void handleCustomCard(const im::Message &message);
    void handleUserVerified(const QJsonObject &payload);

    static QCoro::Task<> detach(const char *what, QCoro::Task<> task);

    NimService &m_nim;
    BizBackend m_backend;
    BizSession m_session;
    utils::AliveFlag m_alive;

    bool m_initialized = false;
    bool m_cleared = false;
    quint64 m_generation = 0;
    utils::SubscriptionBag m_subscriptions;

    QHash<QString, std::shared_ptr<MergedUserInfo>> m_users;
    QHash<QString, std::shared_ptr<MergedGroupInfo>> m_groups;
    QHash<QString, std::shared_ptr<MergedOrderInfo>> m_orders;
    QHash<QString, OrderDetail> m_orderDetails;
    QHash<QString, std::shared_ptr<const MentionReminder>> m_mentions;
    QHash<QString, ConversationCachItem> m_convCache;
    QStringList m_convCacheOrder;
    QSet<QString> m_activeTids;
    int m_friendRequestUnreadCount = 0;
    // Message time of the last order card applied per conversation.
    QHash<QString, qint64> m_lastOrderCardTime;

    QSet<QString> m_userLoading;
    QHash<QString, NimCompleter<std::shared_ptr<MergedUserInfo>>> m_userWaiters;
    QStringList m_pendingUserIds;
    BizCoalescer m_ensureUsersTimer;
    QSet<QString> m_friendResolved, m_friendChecking, m_blockResolved, m_blockChecking;
    // Friendship answers for accounts not cached yet, applied when their record appears.
    QHash<QString, bool> m_friendAnswers;
    QSet<QString> m_onlineSubscribed, m_onlineSubscribing, m_onlineUnsubscribing;
    QStringList m_onlineLru;

    QSet<QString> m_groupLoading;
    QHash<QString, NimCompleter<std::shared_ptr<MergedGroupInfo>>> m_groupWaiters;
    QHash<QString, NimCompleter<QList<im::TeamMember>>> m_managerPreloads;

    bool m_activeTidsLoading = false;
    qint64 m_activeTidsLoadedAt = 0;
    BizCoalescer m_activeTidsTimer;
    bool m_activeTidsReloadPending = false;

    QStringList m_pendingConversationIds;
    BizCoalescer m_summaryTimer;
    QSet<QString> m_summaryInFlight;

    utils::PublishSubject<QString> m_userUpdated;
    utils::PublishSubject<QString> m_groupUpdated;
    utils::PublishSubject<QString> m_orderUpdated;
    utils::PublishSubject<QString> m_mentionUpdated;
    utils::PublishSubject<Unit> m_activeTidsUpdated;
    utils::PublishSubject<Unit> m_friendListChanged;
    utils::PublishSubject<int> m_friendRequestUnread;
};
