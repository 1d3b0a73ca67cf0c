#include "service/biz/biz_data_provider.h"

#include "utils/app_constants.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kLog = QStringLiteral("[BizDataProvider] ");

qint64 nowMs() { return utils::Clock::instance().nowMs(); }

bool nonEmpty(const std::optional<QString> &s) { return s && !s->isEmpty(); }

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

BizBackend &configuredBackend()
{
    static BizBackend b;
    return b;
}

BizSession &configuredSession()
{
    static BizSession s;
    return s;
}

template <class T>
QCoro::Task<Result<T>> notConfigured()
{
    co_return Result<T>::failure(QStringLiteral("backend not configured"));
}

// Fills the ports a caller left empty with ones that answer a failure.
BizBackend completed(BizBackend b)
{
    if (!b.getUserProfile)
        b.getUserProfile = [](QString) { return notConfigured<QJsonValue>(); };
    if (!b.batchProfile)
        b.batchProfile = [](QStringList) { return notConfigured<QJsonValue>(); };
    if (!b.getGroupByTid)
        b.getGroupByTid = [](QString) { return notConfigured<QJsonValue>(); };
    if (!b.getActiveConversations)
        b.getActiveConversations = [] { return notConfigured<QJsonValue>(); };
    if (!b.getUnreadRequestCount)
        b.getUnreadRequestCount = [] { return notConfigured<int>(); };
    if (!b.markFriendRequestsSeen)
        b.markFriendRequestsSeen = [] { return notConfigured<Unit>(); };
    return b;
}

QList<QStringList> chunks(const QStringList &ids, int size)
{
    QList<QStringList> out;
    for (int i = 0; i < ids.size(); i += size)
        out << ids.mid(i, size);
    return out;
}

} // namespace

// ---------------------------------------------------------------- coalescing timer

void BizCoalescer::poke(qint64 delayMs, qint64 maxWaitMs, std::function<void()> fire)
{
    const qint64 now = nowMs();
    const bool pending = m_timer.isActive();
    if (!pending)
        m_firstAt = now;
    m_due = std::min(now + delayMs, m_firstAt + maxWaitMs);
    m_fire = std::move(fire);
    // Within a burst only the deadline moves: re-arming a timer per call is what made
    // bursts of cards slow. A timer that wakes before the deadline sleeps again.
    if (pending && m_armedFor <= m_due)
        return;
    arm(now);
}

void BizCoalescer::arm(qint64 now)
{
    m_armedFor = m_due;
    m_timer.start(std::max<qint64>(0, m_due - now), [this] {
        const qint64 t = nowMs();
        if (t < m_due) {
            arm(t);
            return;
        }
        auto fire = std::exchange(m_fire, nullptr);
        if (fire)
            fire();
    });
}

void BizCoalescer::cancel()
{
    m_timer.stop();
    m_fire = nullptr;
}

// ---------------------------------------------------------------- lifecycle

BizDataProvider &BizDataProvider::instance()
{
    static BizDataProvider *p = new BizDataProvider(NimService::instance(), configuredBackend(), configuredSession());
    return *p;
}

void BizDataProvider::configure(BizBackend backend, BizSession session)
{
    configuredBackend() = std::move(backend);
    configuredSession() = std::move(session);
}

BizDataProvider::BizDataProvider(NimService &nim, BizBackend backend, BizSession session)
    : m_nim(nim), m_backend(completed(std::move(backend))), m_session(std::move(session))
{
}

BizDataProvider::~BizDataProvider() { m_alive.kill(); }

QCoro::Task<> BizDataProvider::detach(const char *what, QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QString::fromLatin1(what) + " error: " + errorText(e);
    } catch (...) {
        qWarning().noquote() << kLog + QString::fromLatin1(what) + " error";
    }
}

void BizDataProvider::init()
{
    qDebug().noquote() << kLog + "init() called, _initialized=" + (m_initialized ? "true" : "false");
    if (m_initialized)
        return;
    m_initialized = true;
    m_cleared = false;
    qDebug().noquote() << kLog + "setting up subscriptions...";

    // Every handler catches its own failures so one bad event never ends a subscription.
    auto safe = [](const char *name, auto fn) {
        return [name, fn](const auto &v) {
            try {
                fn(v);
            } catch (const std::exception &e) {
                qWarning().noquote() << kLog + QString::fromLatin1(name) + " error: " + errorText(e);
            } catch (...) {
                qWarning().noquote() << kLog + QString::fromLatin1(name) + " error";
            }
        };
    };
    auto &s = m_subscriptions;
    s += m_nim.userInfoChanged().listen(safe("_onNimUserChanged", [this](const QList<im::User> &v) { onNimUserChanged(v); }));
    s += m_nim.teamInfoUpdated().listen(safe("_onNimTeamChanged", [this](const QList<im::Team> &v) { onNimTeamChanged(v); }));
    s += m_nim.teamMemberJoined().listen(
        safe("_onNimTeamMemberJoined", [this](const QList<im::TeamMember> &v) { onNimTeamMemberJoined(v); }));
    s += m_nim.teamMemberLeft().listen(safe("_onNimTeamMemberLeft", [this](const QList<im::TeamMember> &v) { onNimTeamMemberLeft(v); }));
    s += m_nim.teamMemberKicked().listen(
        safe("_onNimTeamMemberKicked", [this](const QList<im::TeamMember> &v) { onNimTeamMemberKicked(v); }));
    s += m_nim.teamMemberInfoUpdated().listen(
        safe("_onNimTeamMemberInfoUpdated", [this](const QList<im::TeamMember> &v) { onNimTeamMemberInfoUpdated(v); }));
    s += m_nim.teamDismissed().listen(safe("_onNimTeamDismissed", [this](const im::Team &v) { onNimTeamDismissed(v); }));
    s += m_nim.teamLeft().listen(safe("_onNimTeamLeft", [this](const im::TeamLeftResult &v) { onNimTeamLeft(v); }));
    s += m_nim.teamJoinActionInfo().listen(safe("_onNimTeamJoinActionInfo", [](const im::TeamJoinActionInfo &v) {
        qDebug().noquote() << "Team join action info: " + v.teamId;
    }));
    s += m_nim.friendInfoChanged().listen(safe("_onNimFriendChanged", [this](const QList<im::Friend> &v) { onNimFriendChanged(v); }));
    s += m_nim.friendshipChanged().listen(safe("_onFriendshipChanged", [this](const QString &v) { onFriendshipChanged(v); }));
    s += m_nim.blockListAdded().listen(safe("_onBlockListAdded", [this](const im::User &v) { onBlockListAdded(v); }));
    s += m_nim.blockListRemoved().listen(safe("_onBlockListRemoved", [this](const QString &v) { onBlockListRemoved(v); }));
    s += m_nim.onUserStatusChanged().listen(
        safe("_onUserStatusChanged", [this](const QList<im::UserStatus> &v) { onUserStatusChanged(v); }));
    qDebug().noquote() << kLog + "subscribing to messageAdd...";
    s += m_nim.messageAdd().listen(safe("_onReceiveMessages", [this](const QList<im::Message> &v) { onReceiveMessages(v); }));
    qDebug().noquote() << kLog + "messageAdd subscription added, total subscriptions: " + QString::number(s.size());
    s += m_nim.friendAddApplication().listen(safe("friendAddApplication", [this](const im::FriendAddApplication &) {
        ++m_friendRequestUnreadCount;
        m_friendRequestUnread.publish(m_friendRequestUnreadCount);
    }));
    s += m_nim.customNotificationStream().listen(
        safe("_onCustomNotification", [this](const im::CustomNotification &v) { onCustomNotification(v); }));
}

void BizDataProvider::clear()
{
    m_cleared = true;
    // Every load started before this point drops its result.
    ++m_generation;

    m_users.clear();
    m_groups.clear();
    m_orders.clear();
    m_orderDetails.clear();
    m_mentions.clear();
    m_summaryInFlight.clear();
    m_convCache.clear();
    m_convCacheOrder.clear();
    m_friendResolved.clear();
    m_blockResolved.clear();
    m_friendChecking.clear();
    m_blockChecking.clear();
    m_friendAnswers.clear();
    m_onlineSubscribed.clear();
    m_onlineSubscribing.clear();
    m_onlineUnsubscribing.clear();
    m_onlineLru.clear();
    m_lastOrderCardTime.clear();

    m_activeTids = QSet<QString>();
    m_activeTidsLoadedAt = 0;
    m_activeTidsLoading = false;
    m_activeTidsTimer.cancel();
    m_activeTidsReloadPending = false;
    m_friendRequestUnreadCount = 0;

    m_subscriptions.clear();
    m_initialized = false;

    m_userLoading.clear();
    m_groupLoading.clear();

    const auto userWaiters = std::exchange(m_userWaiters, {});
    const auto groupWaiters = std::exchange(m_groupWaiters, {});
    const auto managerPreloads = std::exchange(m_managerPreloads, {});
    for (auto w : userWaiters)
        w.fail(std::runtime_error("BizDataProvider cleared"));
    for (auto w : groupWaiters)
        w.fail(std::runtime_error("BizDataProvider cleared"));
    for (auto w : managerPreloads)
        w.complete({});

    m_ensureUsersTimer.cancel();
    m_summaryTimer.cancel();
    m_pendingUserIds.clear();
    m_pendingConversationIds.clear();
}

// ---------------------------------------------------------------- conversation ids and lookups

std::optional<ConversationCachItem> BizDataProvider::getConvCacheItem(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return std::nullopt;
    const auto it = m_convCache.constFind(conversationId);
    if (it != m_convCache.constEnd())
        return *it;
    auto item = ConversationCachItem::parse(conversationId);
    if (!item)
        return std::nullopt;
    m_convCache.insert(conversationId, *item);
    m_convCacheOrder << conversationId;
    return item;
}

std::optional<QString> BizDataProvider::findTeamConversationIdByTid(const QString &teamId) const
{
    const QString own = ownAccountId();
    if (own.isEmpty() || teamId.isEmpty())
        return std::nullopt;
    const QString prefix = own + QLatin1Char('|');
    for (const auto &key : m_convCacheOrder) {
        const auto &item = m_convCache[key];
        if (item.isTeam() && item.targetId == teamId && key.startsWith(prefix))
            return key;
    }
    return own + QStringLiteral("|2|") + teamId;
}

std::optional<OrderDetail> BizDataProvider::getOrderDetailByNo(const QString &orderNo) const
{
    if (orderNo.isEmpty())
        return std::nullopt;
    const auto it = m_orderDetails.constFind(orderNo);
    if (it == m_orderDetails.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<User> BizDataProvider::currentUser() const
{
    return m_session.currentUser ? m_session.currentUser() : std::nullopt;
}

QString BizDataProvider::ownAccountId() const
{
    const auto u = currentUser();
    return u ? u->accid : QString();
}

std::shared_ptr<MergedUserInfo> BizDataProvider::userRecord(const QString &accountId)
{
    auto &slot = m_users[accountId];
    if (!slot) {
        slot = std::make_shared<MergedUserInfo>(accountId);
        const auto answer = m_friendAnswers.constFind(accountId);
        if (answer != m_friendAnswers.constEnd())
            slot->nimIsFriend = *answer;
    }
    return slot;
}

std::shared_ptr<MergedGroupInfo> BizDataProvider::groupRecord(const QString &teamId)
{
    auto &slot = m_groups[teamId];
    if (!slot)
        slot = std::make_shared<MergedGroupInfo>(teamId);
    return slot;
}

// ---------------------------------------------------------------- users

bool BizDataProvider::isUserExpired(const MergedUserInfo &u) const { return nowMs() - u.lastFetchedAt > kUserFreshMs; }

bool BizDataProvider::needsProfile(const QString &accountId) const
{
    const auto u = m_users.value(accountId);
    return !u || !u->profile || u->lastFetchedAt <= 0 || isUserExpired(*u);
}

template <class Info, class Profile>
QCoro::Task<std::shared_ptr<Info>> BizDataProvider::loadShared(QString id, QHash<QString, std::shared_ptr<Info>> &cache,
                                                               QSet<QString> &loading,
                                                               QHash<QString, NimCompleter<std::shared_ptr<Info>>> &waiters,
                                                               QCoro::Task<std::optional<Profile>> (BizDataProvider::*fetch)(QString),
                                                               const char *what)
{
    if (loading.contains(id)) {
        auto waiter = waiters.value(id);
        waiters.insert(id, waiter);
        co_return co_await waiter.wait();
    }

    const Guard g = guard();
    loading.insert(id);
    std::exception_ptr failure;
    bool retry = false;
    try {
        co_await (this->*fetch)(id);
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QString::fromLatin1(what) + " failed, retrying: " + errorText(e);
        retry = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (retry && g.ok()) {
        co_await utils::delay(1000);
        if (!g.alive)
            co_return std::make_shared<Info>(id);
        failure = nullptr;
        try {
            co_await (this->*fetch)(id);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!g.alive)
        co_return std::make_shared<Info>(id);
    std::shared_ptr<Info> result = g.ok() ? cache.value(id) : nullptr;
    if (!result)
        result = std::make_shared<Info>(id);
    // After clear() the waiters were already failed and the sets belong to the next session.
    if (g.ok()) {
        auto waiter = waiters.take(id);
        loading.remove(id);
        if (failure)
            waiter.fail(failure);
        else
            waiter.complete(result);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<std::shared_ptr<MergedUserInfo>> BizDataProvider::loadUser(QString accountId, bool force)
{
    if (auto u = m_users.value(accountId);
        !force && u && u->profile && !u->isStale && u->lastFetchedAt > 0 && !isUserExpired(*u))
        co_return u;

    co_return co_await loadShared(accountId, m_users, m_userLoading, m_userWaiters, &BizDataProvider::fetchUserFromBiz,
                                  "loadUser");
}

QCoro::Task<std::optional<UserProfileData>> BizDataProvider::fetchUserFromBiz(QString accountId)
{
    const Guard g = guard();
    const Result<QJsonValue> r = co_await m_backend.getUserProfile(accountId);
    if (!g.ok() || m_cleared || !r.isSuccess() || !r.data().isObject())
        co_return std::nullopt;
    UserProfileData profile;
    try {
        profile = UserProfileData::fromJson(r.data());
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "user profile decode error: accid=" + accountId + ", " + errorText(e);
        co_return std::nullopt;
    }
    auto u = userRecord(accountId);
    u->profile = profile;
    u->lastFetchedAt = nowMs();
    u->isStale = false;
    u->touch();
    emitUser(accountId);
    co_return profile;
}

void BizDataProvider::ensureUsers(const QStringList &accountIds)
{
    if (accountIds.isEmpty())
        return;
    for (const auto &id : accountIds)
        if (!m_pendingUserIds.contains(id))
            m_pendingUserIds << id;
    m_ensureUsersTimer.poke(kCoalesceMs, kCoalesceMaxWaitMs, [this] { flushEnsureUsers(); });
}

void BizDataProvider::flushEnsureUsers()
{
    if (m_pendingUserIds.isEmpty())
        return;
    const QStringList pending = std::exchange(m_pendingUserIds, {});
    QStringList keep;
    for (const auto &id : pending)
        if (needsProfile(id))
            keep << id;
    if (!keep.isEmpty())
        detach("preloadUsers", preloadUsers(keep));
}

QCoro::Task<> BizDataProvider::preloadUsers(QStringList accountIds)
{
    QStringList keep;
    for (const auto &id : accountIds)
        if (!id.isEmpty() && needsProfile(id) && !keep.contains(id))
            keep << id;
    if (keep.isEmpty())
        co_return;
    const Guard g = guard();
    // Bounded requests: a big team is read in several batches.
    for (const QStringList &batch : chunks(keep, kUserBatchLimit)) {
        try {
            const Result<QJsonValue> r = co_await m_backend.batchProfile(batch);
            if (!g.ok() || m_cleared)
                co_return;
            if (!r.isSuccess() || !r.data().isObject())
                continue;
            const QJsonObject answer = r.data().toObject();
            // Decode all first so a wrongly typed answer changes nothing.
            QHash<QString, UserProfileData> decoded;
            for (const auto &id : batch) {
                const QJsonValue v = answer.value(id);
                if (v.isObject())
                    decoded.insert(id, UserProfileData::fromJson(v));
            }
            const qint64 now = nowMs();
            for (const auto &id : batch) {
                auto u = userRecord(id);
                if (decoded.contains(id))
                    u->profile = decoded.value(id);
                u->lastFetchedAt = now;
                u->isStale = false;
                u->touch();
                emitUser(id);
            }
        } catch (const std::exception &e) {
            qWarning().noquote() << kLog + "preloadUsers error: " + errorText(e);
            co_return;
        }
    }
}

bool BizDataProvider::mergeNimUser(const QString &accountId, const std::optional<QString> &name, const std::optional<QString> &avatar,
                                   const std::optional<QString> &sign)
{
    if (m_cleared)
        return false;
    auto u = userRecord(accountId);
    bool changed = false;
    auto fill = [&changed](std::optional<QString> &field, const std::optional<QString> &value) {
        if (nonEmpty(value) && !field) {
            field = value;
            changed = true;
        }
    };
    fill(u->nimName, name);
    fill(u->nimAvatar, avatar);
    fill(u->nimSign, sign);
    return changed;
}

QCoro::Task<> BizDataProvider::fetchNimUserList(QStringList accountIds)
{
    qDebug().noquote() << "_fetchNimUserList";
    const Guard g = guard();
    try {
        const auto r = co_await m_nim.getUserList(accountIds);
        if (!g.ok() || !r.isSuccess() || !r.data)
            co_return;
        for (const auto &user : *r.data) {
            if (user.accountId.isEmpty())
                continue;
            auto u = userRecord(user.accountId);
            bool changed = false;
            if (nonEmpty(user.serverExtension))
                changed = u->applyNimExtension(NimUserExtension::fromJson(user.serverExtension));
            if (mergeNimUser(user.accountId, user.name, user.avatar, user.sign))
                changed = true;
            if (changed) {
                u->touch();
                emitUser(user.accountId);
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "_fetchNimUserList error: " + errorText(e);
    }
}

void BizDataProvider::onNimUserChanged(const QList<im::User> &users)
{
    for (const auto &user : users) {
        if (user.accountId.isEmpty())
            continue;
        auto u = userRecord(user.accountId);
        u->nimName = user.name;
        u->nimAvatar = user.avatar;
        u->nimSign = user.sign;
        if (nonEmpty(user.serverExtension))
            u->applyNimExtension(NimUserExtension::fromJson(user.serverExtension));
        u->touch();
        emitUser(user.accountId);
    }
}

void BizDataProvider::seedCurrentUser(const User &user)
{
    auto u = userRecord(user.accid);
    const QString defaultAvatar = QString::fromLatin1(kDefaultAvatarPath);
    u->nimName = user.nickname;
    u->nimSign = user.sign;
    u->nimAvatar = nonEmpty(user.avatar) ? *user.avatar : defaultAvatar;
    UserProfileData p;
    p.id = user.id;
    p.accid = user.accid;
    p.nickname = user.nickname;
    p.sign = user.sign;
    p.avatar = user.avatar ? *user.avatar : defaultAvatar;
    p.role = user.role;
    p.vanityNumber = user.vanityNumber;
    p.isOnline = true;
    p.balance = 0;
    p.status = std::nullopt;
    u->profile = p;
    u->lastFetchedAt = nowMs();
    u->isStale = true;
    u->touch();
    emitUser(user.accid);
}

void BizDataProvider::updateUserField(const QString &accountId, std::optional<QString> nickname, std::optional<QString> avatar,
                                      std::optional<QString> sign)
{
    auto u = m_users.value(accountId);
    if (!u)
        return;
    if (nickname)
        u->nimName = nickname;
    if (avatar)
        u->nimAvatar = avatar;
    if (sign)
        u->nimSign = sign;
    if (u->profile) {
        UserProfileData::Changes c;
        c.nickname = nickname;
        c.avatar = avatar;
        c.sign = sign;
        u->profile = u->profile->copyWith(c);
    }
    u->touch();
    emitUser(accountId);
}

void BizDataProvider::updateUserFromBiz(const QString &accountId, const UserProfileData &profile)
{
    if (m_cleared)
        return;
    auto u = userRecord(accountId);
    u->profile = profile;
    u->lastFetchedAt = nowMs();
    u->isStale = false;
    u->touch();
    emitUser(accountId);
}

void BizDataProvider::applyFriendAnswer(const QString &accountId, bool isFriend)
{
    m_friendResolved.insert(accountId);
    if (auto u = m_users.value(accountId)) {
        u->nimIsFriend = isFriend;
        qDebug().noquote() << "user.nimIsFriend: " + u->displayName() + " " + accountId + " " + (isFriend ? "true" : "false");
        u->touch();
        emitUser(accountId);
    } else {
        // Kept for when the record appears, so the answer is not lost.
        m_friendAnswers.insert(accountId, isFriend);
    }
}

QCoro::Task<> BizDataProvider::checkFriendStatus(QStringList accountIds)
{
    QStringList keep;
    for (const auto &id : accountIds)
        if (!id.isEmpty() && !m_friendResolved.contains(id) && !m_friendChecking.contains(id) && !keep.contains(id))
            keep << id;
    if (keep.isEmpty())
        co_return;
    for (const auto &id : keep)
        m_friendChecking.insert(id);
    const Guard g = guard();
    try {
        const auto r = co_await m_nim.checkFriend(keep);
        if (g.ok() && r.isSuccess() && r.data)
            for (auto it = r.data->cbegin(); it != r.data->cend(); ++it)
                applyFriendAnswer(it.key(), it.value());
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "checkFriendStatus error: " + errorText(e);
    }
    if (g.ok())
        for (const auto &id : keep)
            m_friendChecking.remove(id);
}

void BizDataProvider::onFriendshipChanged(const QString &accountId)
{
    if (accountId.isEmpty())
        return;
    detach("_checkAndUpdateFriendStatus", checkAndUpdateFriendStatus(accountId));
    m_friendListChanged.publish(Unit{});
}

QCoro::Task<> BizDataProvider::checkAndUpdateFriendStatus(QString accountId)
{
    const Guard g = guard();
    try {
        const QStringList ids(accountId);
        const auto r = co_await m_nim.checkFriend(ids);
        if (g.ok() && r.isSuccess() && r.data)
            applyFriendAnswer(accountId, r.data->value(accountId, false));
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "_checkAndUpdateFriendStatus error: " + errorText(e);
    }
}

void BizDataProvider::onNimFriendChanged(const QList<im::Friend> &friends)
{
    QStringList missing;
    for (const auto &f : friends) {
        if (f.accountId.isEmpty())
            continue;
        m_friendResolved.insert(f.accountId);
        if (auto u = m_users.value(f.accountId)) {
            u->nimIsFriend = true;
            u->touch();
            emitUser(f.accountId);
        } else {
            m_friendAnswers.insert(f.accountId, true);
            missing << f.accountId;
        }
    }
    if (missing.isEmpty())
        return;
    const Guard g = guard();
    detach("_onNimFriendChanged", [](BizDataProvider *self, QStringList ids, Guard g) -> QCoro::Task<> {
        co_await self->fetchNimUserList(ids);
        if (!g.ok())
            co_return;
        for (const auto &id : ids)
            if (auto u = self->m_users.value(id)) {
                u->nimIsFriend = true;
                u->touch();
                self->emitUser(id);
            }
    }(this, missing, g));
}

QCoro::Task<> BizDataProvider::checkBlockStatus(QStringList accountIds)
{
    QStringList keep;
    for (const auto &id : accountIds)
        if (!id.isEmpty() && !m_blockResolved.contains(id) && !m_blockChecking.contains(id) && !keep.contains(id))
            keep << id;
    if (keep.isEmpty())
        co_return;
    for (const auto &id : keep)
        m_blockChecking.insert(id);
    const Guard g = guard();
    try {
        const auto r = co_await m_nim.checkBlock(keep);
        if (g.ok() && r.isSuccess() && r.data) {
            for (auto it = r.data->cbegin(); it != r.data->cend(); ++it) {
                m_blockResolved.insert(it.key());
                if (auto u = m_users.value(it.key())) {
                    u->touch();
                    emitUser(it.key());
                }
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "checkBlockStatus error: " + errorText(e);
    }
    if (g.ok())
        for (const auto &id : keep)
            m_blockChecking.remove(id);
}

void BizDataProvider::onBlockListAdded(const im::User &user)
{
    if (user.accountId.isEmpty())
        return;
    const QString id = user.accountId;
    m_blockResolved.insert(id);
    auto u = userRecord(id);
    u->touch();
    emitUser(id);
    if (u->profile)
        return;
    const Guard g = guard();
    utils::Clock::instance().schedule(500, [this, g, id] {
        if (!g.ok() || m_cleared)
            return;
        auto rec = m_users.value(id);
        if (!rec || !rec->profile)
            reloadUserAfterBlock(id);
    });
}

void BizDataProvider::reloadUserAfterBlock(const QString &accountId)
{
    if (auto u = m_users.value(accountId))
        u->lastFetchedAt = 0;
    [](BizDataProvider *self, QString id) -> QCoro::Task<> {
        try {
            co_await self->loadUser(id);
        } catch (...) {
            // a failed reload is ignored; the next view asks again
        }
    }(this, accountId);
}

void BizDataProvider::onBlockListRemoved(const QString &accountId)
{
    if (accountId.isEmpty())
        return;
    m_blockResolved.insert(accountId);
    if (auto u = m_users.value(accountId)) {
        u->touch();
        emitUser(accountId);
    }
}

void BizDataProvider::onUserStatusChanged(const QList<im::UserStatus> &statuses)
{
    for (const auto &s : statuses) {
        if (s.accountId.isEmpty())
            continue;
        auto u = m_users.value(s.accountId);
        if (!u)
            continue;
        u->nimOnline = s.statusType == int(im::UserStatusType::Online);
        u->touch();
        emitUser(s.accountId);
    }
}

void BizDataProvider::touchOnlineSubscription(const QString &accountId)
{
    m_onlineLru.removeAll(accountId);
    m_onlineLru << accountId;
}

QCoro::Task<> BizDataProvider::subscribeUserOnlineStatus(QString accountId)
{
    if (accountId.isEmpty())
        co_return;
    if (m_onlineSubscribed.contains(accountId)) {
        touchOnlineSubscription(accountId);
        co_return;
    }
    if (m_onlineSubscribing.contains(accountId))
        co_return;
    m_onlineSubscribing.insert(accountId);
    const Guard g = guard();
    try {
        const QStringList ids(accountId);
        const auto r = co_await m_nim.subscribeUserStatus(ids);
        if (g.ok()) {
            if (r.isSuccess() || r.code == im::code::kSubscribeRepeated) {
                if (r.code == im::code::kSubscribeRepeated)
                    qDebug().noquote() << kLog + "subscribe user status repeated, treat as subscribed: accid=" + accountId;
                m_onlineSubscribed.insert(accountId);
                touchOnlineSubscription(accountId);
                trimOnlineSubscriptions();
            } else {
                qWarning().noquote() << kLog + "subscribe user status failed: accid=" + accountId + ", code=" + QString::number(r.code)
                                            + ", details=" + r.errorDetails;
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "subscribeUserOnlineStatus error: " + errorText(e);
    }
    if (g.ok())
        m_onlineSubscribing.remove(accountId);
}

// Without a subscription the last known presence is no longer kept current.
void BizDataProvider::dropPresence(const QString &accountId)
{
    auto u = m_users.value(accountId);
    if (!u || !u->nimOnline)
        return;
    u->nimOnline = std::nullopt;
    u->touch();
    emitUser(accountId);
}

void BizDataProvider::trimOnlineSubscriptions()
{
    QStringList evicted;
    while (m_onlineLru.size() > kOnlineLruSize) {
        const QString oldest = m_onlineLru.takeFirst();
        if (m_onlineSubscribed.remove(oldest))
            evicted << oldest;
    }
    for (const auto &id : evicted) {
        dropPresence(id);
        detach("_unsubscribeUserStatusInternal", unsubscribeUserStatusInternal(id));
    }
}

QCoro::Task<> BizDataProvider::unsubscribeUserStatusInternal(QString accountId)
{
    if (accountId.isEmpty() || m_onlineUnsubscribing.contains(accountId))
        co_return;
    m_onlineUnsubscribing.insert(accountId);
    const Guard g = guard();
    try {
        const QStringList ids(accountId);
        const auto r = co_await m_nim.unsubscribeUserStatus(ids);
        if (r.isSuccess())
            qDebug().noquote() << kLog + "unsubscribed user status: " + accountId;
        else if (r.code == im::code::kUnsubscribeNotSubscribed)
            qDebug().noquote() << kLog + "unsubscribe user status skipped(not subscribed): " + accountId;
        else
            qWarning().noquote() << kLog + "unsubscribe user status failed: accid=" + accountId + ", code=" + QString::number(r.code)
                                        + ", details=" + r.errorDetails;
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "_unsubscribeUserStatusInternal error: " + errorText(e);
    }
    if (g.ok())
        m_onlineUnsubscribing.remove(accountId);
}

QCoro::Task<> BizDataProvider::unsubscribeCurrentUser(QString accountId)
{
    if (accountId.isEmpty())
        co_return;
    m_onlineSubscribed.remove(accountId);
    m_onlineLru.removeAll(accountId);
    dropPresence(accountId);
    co_await unsubscribeUserStatusInternal(accountId);
}

QCoro::Task<> BizDataProvider::clearAllOnlineStatusSubscription()
{
    if (m_onlineSubscribed.isEmpty())
        co_return;
    const QStringList ids(m_onlineSubscribed.cbegin(), m_onlineSubscribed.cend());
    qDebug().noquote() << kLog + "clear: unsubscribing " + QString::number(ids.size()) + " users";
    try {
        const auto r = co_await m_nim.unsubscribeUserStatus(ids);
        if (r.isSuccess())
            qDebug().noquote() << kLog + "clear: successfully unsubscribed all users";
        else
            qWarning().noquote() << kLog + "clear: unsubscribe failed: " + QString::number(r.code);
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "clear: unsubscribe error: " + errorText(e);
    }
}

QString BizDataProvider::displayNameFor(const QString &accountId) const
{
    if (accountId.isEmpty())
        return QString();
    if (auto u = m_users.value(accountId))
        return u->displayName();
    const auto me = currentUser();
    if (me && me->accid == accountId)
        return me->nickname;
    return QString();
}

std::optional<QString> BizDataProvider::displayAvatarFor(const QString &accountId) const
{
    if (accountId.isEmpty())
        return std::nullopt;
    if (auto u = m_users.value(accountId))
        return u->displayAvatar();
    const auto me = currentUser();
    if (me && me->accid == accountId)
        return me->avatar;
    return std::nullopt;
}

UserRole BizDataProvider::roleFor(const QString &accountId) const
{
    auto u = m_users.value(accountId);
    return u && u->profile ? u->profile->role : UserRole::guest;
}

QString BizDataProvider::roleTextFor(const QString &accountId) const
{
    auto u = m_users.value(accountId);
    return u ? u->roleText() : QString();
}

bool BizDataProvider::isOfficial(const QString &accountId) const
{
    const UserRole r = roleFor(accountId);
    return r == UserRole::service || r == UserRole::admin;
}

// ---------------------------------------------------------------- groups

bool BizDataProvider::isGroupExpired(const MergedGroupInfo &g) const
{
    const qint64 period = g.profile && nonEmpty(g.profile->orderNo) ? kOrderGroupFreshMs : kGroupFreshMs;
    return nowMs() - g.lastFetchedAt > period;
}

QCoro::Task<std::shared_ptr<MergedGroupInfo>> BizDataProvider::loadGroup(QString teamId, bool force)
{
    if (auto gr = m_groups.value(teamId);
        !force && gr && nonEmpty(gr->nimName) && gr->profile && !gr->isStale && !isGroupExpired(*gr))
        co_return gr;

    co_return co_await loadShared(teamId, m_groups, m_groupLoading, m_groupWaiters, &BizDataProvider::fetchGroupFromBiz,
                                  "loadGroup");
}

QCoro::Task<std::optional<GroupProfileData>> BizDataProvider::fetchGroupFromBiz(QString teamId)
{
    const Guard g = guard();
    const Result<QJsonValue> r = co_await m_backend.getGroupByTid(teamId);
    if (!g.ok() || m_cleared)
        co_return std::nullopt;
    if (r.isSuccess() && r.data().isObject()) {
        GroupProfileData profile;
        try {
            profile = GroupProfileData::fromJson(r.data());
        } catch (const std::exception &e) {
            qWarning().noquote() << kLog + "group profile decode error: tid=" + teamId + ", " + errorText(e);
            co_return std::nullopt;
        }
        updateGroupFromBiz(teamId, profile);
        detach("_fetchNimTeamInfo", fetchNimTeamInfo(teamId, true));
        co_return profile;
    }
    auto rec = groupRecord(teamId);
    rec->touch();
    detach("_fetchNimTeamInfo", fetchNimTeamInfo(teamId, true));
    emitGroup(teamId);
    co_return std::nullopt;
}

void BizDataProvider::updateGroupFromBiz(const QString &teamId, const GroupProfileData &profile)
{
    if (m_cleared)
        return;
    auto rec = groupRecord(teamId);
    rec->profile = profile;
    rec->lastFetchedAt = nowMs();
    rec->isStale = false;
    rec->touch();
    emitGroup(teamId);
}

QCoro::Task<> BizDataProvider::fetchNimTeamInfo(QString teamId, bool preload)
{
    qDebug().noquote() << "group._fetchNimTeamInfo: " + teamId;
    const Guard g = guard();
    try {
        const auto r = co_await m_nim.getTeamInfo(teamId);
        if (!g.ok())
            co_return;
        if (r.isSuccess() && r.data) {
            if (auto rec = m_groups.value(teamId)) {
                const im::Team &t = *r.data;
                rec->nimName = t.name;
                rec->nimAvatar = t.avatar;
                rec->nimAnnouncement = t.announcement;
                rec->memberCount = t.memberCount;
                rec->chatBannedMode = t.chatBannedMode;
                rec->isMember = t.isValidTeam;
                rec->isTeamEffective = t.isEffective;
                updateTeamExtension(*rec, t.serverExtension);
                qDebug().noquote() << "group.serverExtension: " + t.name + " " + teamId + " " + t.serverExtension;
                rec->touch();
                emitGroup(teamId);
            }
        }
        co_await fetchMyNimRole(teamId);
        if (!g.ok())
            co_return;
        if (preload)
            [](BizDataProvider *self, QString id) -> QCoro::Task<> { co_await self->preloadGroupManagers(id); }(this, teamId);
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "_fetchNimTeamInfo error: " + errorText(e);
    }
}

QCoro::Task<> BizDataProvider::fetchMyNimRole(QString teamId)
{
    const QString own = ownAccountId();
    if (own.isEmpty())
        co_return;
    const Guard g = guard();
    try {
        const QStringList ids(own);
        const auto r = co_await m_nim.getTeamMemberListByIds(teamId, ids);
        if (!g.ok() || !r.isSuccess() || !r.data || r.data->isEmpty())
            co_return;
        auto rec = m_groups.value(teamId);
        if (!rec)
            co_return;
        const im::TeamMember &m = r.data->first();
        const bool isOwner = m.memberRole == im::TeamMemberRole::Owner;
        const bool isAdmin = m.memberRole == im::TeamMemberRole::Manager;
        if (!rec->profile) {
            GroupProfileData p = rec->profileFromIm(false, 0, std::nullopt);
            p.isOwner = isOwner;
            p.isAdmin = isAdmin;
            rec->profile = p;
            rec->isStale = false;
            rec->touch();
            emitGroup(teamId);
            co_return;
        }
        qDebug().noquote() << "group: " + rec->nimName.value_or(QString()) + " " + teamId + " isOwner: " + (isOwner ? "true" : "false")
                                  + "; isAdmin: " + (isAdmin ? "true" : "false");
        if (rec->profile->isOwner != isOwner || rec->profile->isAdmin != isAdmin) {
            GroupProfileData::Changes c;
            c.isOwner = isOwner;
            c.isAdmin = isAdmin;
            rec->profile = rec->profile->copyWith(c);
            rec->touch();
            emitGroup(teamId);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "_fetchMyNimRole error: " + errorText(e);
    }
}

QCoro::Task<QList<im::TeamMember>> BizDataProvider::preloadGroupManagers(QString teamId)
{
    qDebug().noquote() << "preloadGroupManagers";
    if (m_managerPreloads.contains(teamId)) {
        auto running = m_managerPreloads.value(teamId);
        co_return co_await running.wait();
    }
    NimCompleter<QList<im::TeamMember>> mine;
    m_managerPreloads.insert(teamId, mine);
    const Guard g = guard();
    const QList<im::TeamMember> members = co_await doPreloadGroupManagers(teamId);
    if (g.ok()) {
        auto it = m_managerPreloads.find(teamId);
        if (it != m_managerPreloads.end() && it->sameAs(mine))
            m_managerPreloads.erase(it);
    }
    mine.complete(members);
    co_return members;
}

QCoro::Task<QList<im::TeamMember>> BizDataProvider::doPreloadGroupManagers(QString teamId)
{
    const Guard g = guard();
    try {
        im::TeamMemberQueryOption o;
        o.roleQueryType = im::TeamMemberRoleQueryType::Manager;
        o.nextToken = QString();
        o.limit = kManagerPreloadLimit;
        const auto r = co_await m_nim.getTeamMemberList(teamId, o);
        if (!g.ok() || !r.isSuccess() || !r.data)
            co_return {};
        const QList<im::TeamMember> members = r.data->memberList;
        if (members.isEmpty())
            co_return members;
        QStringList ids;
        for (const auto &m : members)
            if (!m.accountId.isEmpty())
                ids << m.accountId;
        ensureUsers(ids);
        co_return members;
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "preloadGroupManagers error: " + errorText(e);
        co_return {};
    }
}

void BizDataProvider::updateTeamExtension(MergedGroupInfo &group, const QString &extension)
{
    qDebug().noquote() << "_updateTeamExtention: " + group.teamId + "; serverExtension: " + extension;
    if (ownAccountId().isEmpty() || extension.isEmpty())
        return;
    const auto conversationId = findTeamConversationIdByTid(group.teamId);
    const NimGroupExtension ext = NimGroupExtension::fromJson(extension);
    group.applyNimExtension(ext);
    if ((ext.orderNo || ext.orderStatus) && conversationId) {
        qDebug().noquote() << "[订单更新] 1 群组扩展包含订单: tid=" + group.teamId + ", orderNo=" + ext.orderNo.value_or("null")
                                  + ", status=" + (ext.orderStatus ? QString::number(*ext.orderStatus) : QStringLiteral("null"));
        upsertOrderSummary(*conversationId, ext.orderNo, ext.orderStatus, true);
    }
}

void BizDataProvider::onNimTeamChanged(const QList<im::Team> &teams)
{
    qDebug().noquote() << "[订单更新] 收到群组变更通知: " + QString::number(teams.size()) + " 个群";
    for (const auto &t : teams) {
        if (t.teamId.isEmpty())
            continue;
        auto rec = groupRecord(t.teamId);
        rec->nimName = t.name;
        rec->nimAvatar = t.avatar;
        rec->nimAnnouncement = t.announcement;
        rec->memberCount = t.memberCount;
        rec->chatBannedMode = t.chatBannedMode;
        updateTeamExtension(*rec, t.serverExtension);
        rec->touch();
        emitGroup(t.teamId);
    }
}

// direction: +1 joined, -1 left or kicked.
void BizDataProvider::onTeamMembership(const QList<im::TeamMember> &members, int direction, bool kicked)
{
    const QString own = ownAccountId();
    QStringList teamIds;
    QHash<QString, int> counts;
    for (const auto &m : members) {
        if (!teamIds.contains(m.teamId))
            teamIds << m.teamId;
        ++counts[m.teamId];
        if (!own.isEmpty() && m.accountId == own && !m.teamId.isEmpty()) {
            auto rec = groupRecord(m.teamId);
            if (direction > 0) {
                rec->isTeamEffective = true;
                rec->isMember = true;
                rec->isStale = true;
            } else {
                rec->isMember = false;
            }
            rec->touch();
        }
    }
    for (const auto &tid : teamIds) {
        auto rec = m_groups.value(tid);
        if (!rec || !rec->memberCount)
            continue;
        rec->memberCount = std::max(0, *rec->memberCount + direction * counts.value(tid));
        if (!kicked && rec->isTeamEffective && rec->isMember)
            rec->isStale = true;
        rec->touch();
    }
    for (const auto &tid : teamIds)
        emitGroup(tid);
}

void BizDataProvider::onNimTeamMemberJoined(const QList<im::TeamMember> &members) { onTeamMembership(members, +1, false); }
void BizDataProvider::onNimTeamMemberLeft(const QList<im::TeamMember> &members) { onTeamMembership(members, -1, false); }
void BizDataProvider::onNimTeamMemberKicked(const QList<im::TeamMember> &members) { onTeamMembership(members, -1, true); }

void BizDataProvider::onNimTeamMemberInfoUpdated(const QList<im::TeamMember> &members)
{
    const QString own = ownAccountId();
    QStringList teamIds;
    for (const auto &m : members) {
        if (!teamIds.contains(m.teamId))
            teamIds << m.teamId;
        auto rec = m_groups.value(m.teamId);
        if (!rec)
            continue;
        if (!own.isEmpty() && m.accountId == own && rec->profile) {
            const bool isOwner = m.memberRole == im::TeamMemberRole::Owner;
            const bool isAdmin = m.memberRole == im::TeamMemberRole::Manager;
            if (rec->profile->isOwner != isOwner || rec->profile->isAdmin != isAdmin) {
                GroupProfileData::Changes c;
                c.isOwner = isOwner;
                c.isAdmin = isAdmin;
                rec->profile = rec->profile->copyWith(c);
                rec->touch();
            }
        }
        rec->isStale = true;
        rec->touch();
    }
    for (const auto &tid : teamIds)
        emitGroup(tid);
}

void BizDataProvider::onNimTeamDismissed(const im::Team &team)
{
    if (team.teamId.isEmpty())
        return;
    auto rec = groupRecord(team.teamId);
    rec->isTeamEffective = false;
    rec->isMember = false;
    rec->touch();
    emitGroup(team.teamId);
}

void BizDataProvider::onNimTeamLeft(const im::TeamLeftResult &result)
{
    if (result.team.teamId.isEmpty())
        return;
    auto rec = groupRecord(result.team.teamId);
    rec->isMember = false;
    rec->touch();
    emitGroup(result.team.teamId);
}

void BizDataProvider::updateGroupField(const QString &teamId, std::optional<QString> name, std::optional<QString> announcement,
                                       std::optional<bool> scrolling)
{
    auto rec = m_groups.value(teamId);
    if (!rec)
        return;
    if (name)
        rec->nimName = name;
    if (announcement)
        rec->nimAnnouncement = announcement;
    if (scrolling) {
        if (!rec->profile) {
            rec->profile = rec->profileFromIm(*scrolling, 0, std::nullopt);
            rec->isStale = false;
        } else {
            GroupProfileData::Changes c;
            c.scrolling = scrolling;
            rec->profile = rec->profile->copyWith(c);
        }
    }
    rec->lastFetchedAt = nowMs();
    rec->touch();
    emitGroup(teamId);
}

void BizDataProvider::updateGroupChatBannedMode(const QString &teamId, im::TeamChatBannedMode mode)
{
    auto rec = m_groups.value(teamId);
    if (!rec)
        return;
    rec->chatBannedMode = mode;
    rec->touch();
    emitGroup(teamId);
}

void BizDataProvider::markGroupMembershipInvalid(const QString &teamId)
{
    auto rec = m_groups.value(teamId);
    if (!rec)
        return;
    rec->isMember = false;
    rec->touch();
    emitGroup(teamId);
}

// ---------------------------------------------------------------- orders

bool BizDataProvider::upsertOrderSummary(const QString &conversationId, std::optional<QString> orderNo, std::optional<int> status,
                                         bool notify)
{
    if (conversationId.isEmpty() || (!orderNo && !status))
        return false;
    auto &slot = m_orders[conversationId];
    if (!slot)
        slot = std::make_shared<MergedOrderInfo>();
    bool changed = false;
    if (orderNo && slot->orderNo != orderNo) {
        slot->orderNo = orderNo;
        changed = true;
    }
    if (status && slot->status != status) {
        slot->status = status;
        changed = true;
    }
    if (!changed)
        return false;
    slot->touch();
    invalidateActiveTids();
    if (notify)
        m_orderUpdated.publish(conversationId);
    return true;
}

void BizDataProvider::upsertOrderDetail(const OrderDetail &detail)
{
    if (detail.orderNo.isEmpty())
        return;
    m_orderDetails.insert(detail.orderNo, detail);
    const auto conversationId = findTeamConversationIdByTid(detail.tid);
    if (conversationId && !conversationId->isEmpty())
        upsertOrderSummary(*conversationId, detail.orderNo, detail.status, true);
}

void BizDataProvider::invalidateActiveTids()
{
    m_activeTidsLoadedAt = 0;
    m_activeTidsTimer.poke(kActiveTidsCoalesceMs, kCoalesceMaxWaitMs,
                           [this] { detach("loadActiveTids", loadActiveTids(true)); });
}

QCoro::Task<> BizDataProvider::loadActiveTids(bool force)
{
    if (m_activeTidsLoading) {
        if (force)
            m_activeTidsReloadPending = true;
        co_return;
    }
    if (!force && m_activeTidsLoadedAt > 0 && nowMs() - m_activeTidsLoadedAt < kActiveTidsFreshMs)
        co_return;
    m_activeTidsLoading = true;
    const Guard g = guard();
    try {
        const Result<QJsonValue> r = co_await m_backend.getActiveConversations();
        // A load of the previous session stores nothing and leaves the new session's flags alone.
        if (!g.ok())
            co_return;
        if (r.isSuccess() && (r.data().isArray() || r.data().isNull())) {
            QSet<QString> tids;
            for (const QJsonValue &el : r.data().toArray()) {
                if (!el.isObject())
                    throw std::runtime_error("active conversation is not an object");
                const QJsonValue tid = el.toObject().value(QLatin1String("tid"));
                if (tid.isUndefined() || tid.isNull())
                    continue;
                if (!tid.isString())
                    throw std::runtime_error("active conversation \"tid\" is not text");
                if (!tid.toString().isEmpty())
                    tids.insert(tid.toString());
            }
            m_activeTids = tids;
            m_activeTidsLoadedAt = nowMs();
            m_activeTidsUpdated.publish(Unit{});
        } else if (r.isSuccess()) {
            qWarning().noquote() << kLog + "loadActiveTids error: answer is not a list";
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "loadActiveTids error: " + errorText(e);
    }
    if (!g.ok())
        co_return;
    m_activeTidsLoading = false;
    if (m_activeTidsReloadPending) {
        m_activeTidsReloadPending = false;
        detach("loadActiveTids", loadActiveTids(true));
    }
}

void BizDataProvider::preloadConversationSummary(const QStringList &conversationIds)
{
    if (conversationIds.isEmpty())
        return;
    for (const auto &id : conversationIds)
        if (!m_pendingConversationIds.contains(id))
            m_pendingConversationIds << id;
    m_summaryTimer.poke(kCoalesceMs, kCoalesceMaxWaitMs, [this] { flushConversationSummary(); });
}

void BizDataProvider::flushConversationSummary()
{
    if (m_pendingConversationIds.isEmpty())
        return;
    detach("_batchLoadConversationSummary", batchLoadConversationSummary(std::exchange(m_pendingConversationIds, {})));
}

QCoro::Task<> BizDataProvider::batchLoadConversationSummary(QStringList conversationIds)
{
    QStringList peers, peersNeedingIm, teamsNeedingIm;
    bool anyTeam = false;
    for (const auto &id : conversationIds) {
        const auto item = getConvCacheItem(id);
        if (!item || item->targetId.isEmpty())
            continue;
        if (item->isP2P()) {
            if (!peers.contains(item->targetId))
                peers << item->targetId;
            auto u = userRecord(item->targetId);
            if (!nonEmpty(u->nimName) || !u->profile)
                peersNeedingIm << item->targetId;
        } else if (item->isTeam()) {
            anyTeam = true;
            auto rec = groupRecord(item->targetId);
            if (!nonEmpty(rec->nimName) || !rec->profile)
                teamsNeedingIm << item->targetId;
        }
    }
    if (peers.isEmpty() && !anyTeam)
        co_return;
    if (!peers.isEmpty()) {
        detach("checkFriendStatus", checkFriendStatus(peers));
        detach("checkBlockStatus", checkBlockStatus(peers));
    }
    QStringList keys, keptPeers, keptTeams;
    for (const auto &p : peersNeedingIm) {
        const QString key = QStringLiteral("p2p:") + p;
        if (!m_summaryInFlight.contains(key) && !keptPeers.contains(p)) {
            m_summaryInFlight.insert(key);
            keys << key;
            keptPeers << p;
        }
    }
    for (const auto &t : teamsNeedingIm) {
        const QString key = QStringLiteral("team:") + t;
        if (!m_summaryInFlight.contains(key) && !keptTeams.contains(t)) {
            m_summaryInFlight.insert(key);
            keys << key;
            keptTeams << t;
        }
    }
    const Guard g = guard();
    try {
        // Started together, then awaited one after the other.
        std::vector<QCoro::Task<>> running;
        if (!keptPeers.isEmpty())
            running.push_back(fetchNimUserList(keptPeers));
        for (const auto &t : keptTeams)
            running.push_back(fetchNimTeamInfo(t, false));
        for (auto &task : running)
            co_await std::move(task);
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "_batchLoadConversationSummary error: " + errorText(e);
    }
    if (g.ok())
        for (const auto &k : keys)
            m_summaryInFlight.remove(k);
}

// ---------------------------------------------------------------- messages and notifications

void BizDataProvider::onReceiveMessages(const QList<im::Message> &messages)
{
    const QString own = ownAccountId();
    for (const auto &m : messages) {
        try {
            if (m.messageType == im::MessageType::Text && !own.isEmpty())
                handleMentionInMessage(m, own);
            if (m.messageType == im::MessageType::Custom && !m.attachment.raw.isEmpty())
                handleCustomCard(m);
        } catch (const std::exception &e) {
            qWarning().noquote() << kLog + "_onReceiveMessages parse error: " + errorText(e);
        }
    }
}

void BizDataProvider::handleCustomCard(const im::Message &m)
{
    const QJsonObject o = nim_json::parseObject(m.attachment.raw);
    const QString type = nim_json::optString(o, "type").value_or(QString());
    const std::optional<QString> action = nim_json::optString(o, "action");
    if (type != QLatin1String("order") && type != QLatin1String("group_setting"))
        return;
    // Backend cards count only when the system account sent them.
    if (!AppConstants::isSystemAccount(m.senderId)) {
        qWarning().noquote() << kLog + "ignored \"" + type + "\" card from " + m.senderId;
        return;
    }
    if (type == QLatin1String("order")) {
        const auto orderNo = nim_json::optString(o, "order_no");
        const auto st = nim_json::optInt(o, "status");
        const std::optional<int> status = st ? std::optional<int>(int(*st)) : std::nullopt;
        qDebug().noquote() << "[订单更新] 1 收到订单消息: orderNo=" + orderNo.value_or("null")
                                  + ", status=" + (status ? QString::number(*status) : QStringLiteral("null"));
        if (m.conversationId.isEmpty())
            return;
        const auto item = getConvCacheItem(m.conversationId);
        if (!item || !item->isTeam())
            return;
        // A card older than the last one applied (late delivery) must not move the order back.
        const auto last = m_lastOrderCardTime.constFind(m.conversationId);
        if (last != m_lastOrderCardTime.constEnd() && m.createTime < *last) {
            qDebug().noquote() << kLog + "ignored an older order card for " + m.conversationId;
            return;
        }
        bool changed = false;
        if (orderNo || status) {
            m_lastOrderCardTime.insert(m.conversationId, m.createTime);
            changed = upsertOrderSummary(m.conversationId, orderNo, status, false);
        }
        if (changed || action == QLatin1String("reviewed")) {
            qDebug().noquote() << "[订单更新] 2 收到订单消息: orderNo=" + orderNo.value_or("null")
                                      + ", status=" + (status ? QString::number(*status) : QStringLiteral("null"));
            m_orderUpdated.publish(m.conversationId);
        }
        return;
    }
    // group_setting
    if (m.conversationId.isEmpty())
        return;
    const auto item = getConvCacheItem(m.conversationId);
    const auto scrolling = nim_json::optBool(o, "scrolling");
    if (item && scrolling)
        updateGroupField(item->targetId, std::nullopt, std::nullopt, scrolling);
}

void BizDataProvider::handleMentionInMessage(const im::Message &m, const QString &own)
{
    if (m.serverExtension.isEmpty())
        return;
    try {
        const QJsonObject o = nim_json::parseObject(m.serverExtension);
        const QJsonValue mentions = o.value(QLatin1String("mentions"));
        const bool atAll = nim_json::optBool(o, "at_all").value_or(false);
        bool mentioned = atAll;
        if (!mentioned && mentions.isArray()) {
            for (const QJsonValue &el : mentions.toArray()) {
                const QJsonValue accid = el.toObject().value(QLatin1String("accid"));
                if (el.isObject() && accid.isString() && accid.toString() == own) {
                    mentioned = true;
                    break;
                }
            }
        } else if (!mentioned && !mentions.isUndefined() && !mentions.isNull()) {
            throw std::runtime_error("\"mentions\" is not a list");
        }
        if (!mentioned)
            return;
        if (m.senderId.isEmpty() || m.senderId == own)
            return;
        if (m.conversationId.isEmpty())
            return;
        auto reminder = std::make_shared<MentionReminder>();
        reminder->senderId = m.senderId;
        reminder->text = m.text;
        reminder->time = m.createTime > 0 ? m.createTime : nowMs();
        reminder->atAll = atAll;
        reminder->messageClientId = m.messageClientId;
        m_mentions.insert(m.conversationId, reminder);
        m_mentionUpdated.publish(m.conversationId);
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "parse mention error: " + errorText(e);
    }
}

void BizDataProvider::clearMentionReminderByConversationId(const QString &conversationId)
{
    if (m_mentions.remove(conversationId) > 0)
        m_mentionUpdated.publish(conversationId);
}

void BizDataProvider::onCustomNotification(const im::CustomNotification &n)
{
    if (n.content.isEmpty())
        return;
    try {
        const QJsonObject o = nim_json::parseObject(n.content);
        const QString type = nim_json::optString(o, "type").value_or(QString());
        static const QStringList kBackendTypes = {"friend_request", "user_banned", "user_verified", "user_role_changed"};
        if (!kBackendTypes.contains(type))
            return;
        // Only the backend (the system account) may ban, verify or change roles.
        if (!AppConstants::isSystemAccount(n.senderId)) {
            qWarning().noquote() << kLog + "ignored \"" + type + "\" notification from " + n.senderId;
            return;
        }
        if (type == QLatin1String("friend_request")) {
            ++m_friendRequestUnreadCount;
            m_friendRequestUnread.publish(m_friendRequestUnreadCount);
        } else if (type == QLatin1String("user_banned")) {
            if (m_session.forceLogoutWithBan)
                m_session.forceLogoutWithBan();
        } else if (type == QLatin1String("user_verified")) {
            handleUserVerified(o);
        } else {
            const auto accid = nim_json::optString(o, "accid");
            const auto role = nim_json::optInt(o, "role");
            if (!accid)
                return;
            if (auto u = m_users.value(*accid)) {
                NimUserExtension ext;
                if (u->profile)
                    ext.id = u->profile->id;
                if (role)
                    ext.role = int(std::clamp<qint64>(*role, -1, 5));
                u->applyNimExtension(ext);
                emitUser(*accid);
            }
            const auto me = currentUser();
            if (me && me->accid == *accid && role && m_session.updateUser) {
                User next = *me;
                next.role = userRoleFromNumber(*role);
                m_session.updateUser(next);
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + "_onCustomNotification error: " + errorText(e);
    }
}

void BizDataProvider::handleUserVerified(const QJsonObject &payload)
{
    const auto me = currentUser();
    if (!me)
        return;
    const auto role = nim_json::optInt(payload, "role");
    User next = *me;
    next.role = role ? userRoleFromNumber(*role) : me->role;
    if (m_session.updateUser)
        m_session.updateUser(next);
}

QCoro::Task<> BizDataProvider::refreshFriendRequestUnread()
{
    const Guard g = guard();
    const Result<int> r = co_await m_backend.getUnreadRequestCount();
    if (!g.ok() || !r.isSuccess())
        co_return;
    m_friendRequestUnreadCount = r.data();
    m_friendRequestUnread.publish(m_friendRequestUnreadCount);
}

void BizDataProvider::markFriendRequestsSeen()
{
    m_friendRequestUnreadCount = 0;
    m_friendRequestUnread.publish(0);
    [](BizBackend backend) -> QCoro::Task<> {
        try {
            co_await backend.markFriendRequestsSeen();
        } catch (...) {
            // the result is not reported
        }
    }(m_backend);
}

void BizDataProvider::notifyFriendListChanged() { m_friendListChanged.publish(Unit{}); }
