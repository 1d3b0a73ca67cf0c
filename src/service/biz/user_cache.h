#pragma once

// The user part of the business data cache: merged user records, their backend and IM
// loading, friendship and the block state. Only this part changes user records.

#include "service/biz/biz_context.h"
#include "service/biz/shared_load.h"
#include "utils/coalescer.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

class UserCache {
public:
    static constexpr qint64 kFreshMs = 300'000;
    static constexpr qint64 kCoalesceMs = 200;
    static constexpr qint64 kCoalesceMaxWaitMs = 1'000;
    static constexpr int kBatchLimit = 200;

    explicit UserCache(BizContext &ctx) : m_ctx(ctx) {}

    void clear();

    std::shared_ptr<const MergedUserInfo> get(const QString &accountId) const { return m_users.value(accountId); }
    // The record for changes by the other parts; created when missing.
    std::shared_ptr<MergedUserInfo> record(const QString &accountId);
    // The record for changes, or none when it is not cached.
    std::shared_ptr<MergedUserInfo> find(const QString &accountId) const { return m_users.value(accountId); }
    // Raises the version and announces the account.
    void changed(MergedUserInfo &user);
    void announce(const QString &accountId) { m_ctx.userUpdated.publish(accountId); }

    QCoro::Task<std::shared_ptr<const MergedUserInfo>> loadUser(QString accountId, bool force);
    void ensureUsers(const QStringList &accountIds);
    QCoro::Task<> preloadUsers(QStringList accountIds);
    bool mergeNimUser(const QString &accountId, const std::optional<QString> &name, const std::optional<QString> &avatar,
                      const std::optional<QString> &sign);
    QCoro::Task<> fetchNimUserList(QStringList accountIds);
    void seedCurrentUser(const User &user);
    void updateUserField(const QString &accountId, std::optional<QString> nickname, std::optional<QString> avatar,
                         std::optional<QString> sign);
    void updateUserFromBiz(const QString &accountId, const UserProfileData &profile);

    QCoro::Task<> checkFriendStatus(QStringList accountIds);
    QCoro::Task<> checkBlockStatus(QStringList accountIds);
    // True blocked, false not blocked, none not known yet.
    std::optional<bool> blockState(const QString &accountId) const;
    // Presence as the subscriptions last reported it; none drops it.
    void setOnline(const QString &accountId, std::optional<bool> online);

    QString displayNameFor(const QString &accountId) const;
    std::optional<QString> displayAvatarFor(const QString &accountId) const;
    UserRole roleFor(const QString &accountId) const;
    QString roleTextFor(const QString &accountId) const;
    bool isOfficial(const QString &accountId) const;

    void onNimUserChanged(const QList<im::User> &users);
    void onNimFriendChanged(const QList<im::Friend> &friends);
    void onFriendshipChanged(const QString &accountId);
    void onBlockListAdded(const im::User &user);
    void onBlockListRemoved(const QString &accountId);

private:
    bool isExpired(const MergedUserInfo &u) const;
    bool needsProfile(const QString &accountId) const;
    QCoro::Task<> fetchUserFromBiz(QString accountId);
    QCoro::Task<> checkAndUpdateFriendStatus(QString accountId);
    QCoro::Task<> markFriendsAfterFetch(QStringList accountIds);
    void applyFriendAnswer(const QString &accountId, bool isFriend);
    void applyBlockAnswer(const QString &accountId, bool blocked);
    void reloadUserAfterBlock(const QString &accountId);
    void flushEnsureUsers();

    BizContext &m_ctx;
    QHash<QString, std::shared_ptr<MergedUserInfo>> m_users;
    SharedLoads<MergedUserInfo> m_loads;
    QStringList m_pendingUserIds;
    utils::Coalescer m_ensureUsersTimer;
    QSet<QString> m_friendResolved, m_friendChecking, m_blockResolved, m_blockChecking;
    // Accounts without a backend profile whose IM record was asked for.
    QSet<QString> m_nimAskedWithoutProfile;
    // Friendship answers for accounts not cached yet, applied when their record appears.
    QHash<QString, bool> m_friendAnswers;
    // What the IM service answered or reported last about each account's block state.
    QHash<QString, bool> m_blocked;
};
