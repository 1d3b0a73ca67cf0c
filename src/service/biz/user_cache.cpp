/*
 * Merges what the backend and the IM service know about a user into one record per account and
 * announces each change. Profiles come from single loads, which share a running request, or from
 * coalesced batches; IM names, avatars, friendship and block answers arrive by query or by push.
 * Friend and block answers are also kept outside the records, so they can arrive before a record
 * exists. Coroutines take a session guard before they wait and drop their result if clear() has
 * run meanwhile. Code that edits a record calls changed() afterwards, or listeners learn nothing
 * of it.
 */
#include "service/biz/user_cache.h"

#include <QDebug>
#include <QJsonObject>

using biz::errorText;
using biz::kLog;
using biz::nonEmpty;
using biz::nowMs;

namespace {

// Keeps the order and leaves the rest in the last chunk: 5 ids with size 2 give 2, 2 and 1. The
// size must be positive, or the loop would not advance.
QList<QStringList> chunks(const QStringList &ids, int size)
{
    QList<QStringList> out;
    for (int i = 0; i < ids.size(); i += size)
        out << ids.mid(i, size);
    return out;
}

} // namespace

void UserCache::clear()
{
    m_users.clear();
    m_friendResolved.clear();
    m_blockResolved.clear();
    m_friendChecking.clear();
    m_blockChecking.clear();
    m_friendAnswers.clear();
    m_blocked.clear();
    // Callers still waiting for a shared load receive an exception here. Loads already running go
    // on, but their guards keep them from writing into the emptied cache.
    m_loads.clear();
    m_ensureUsersTimer.cancel();
    m_pendingUserIds.clear();
    m_nimAskedWithoutProfile.clear();
}

// Gets or creates the record and does not announce it; that is left to the caller. A friend answer
// that came earlier is copied into a new record.
std::shared_ptr<MergedUserInfo> UserCache::record(const QString &accountId)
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

void UserCache::changed(MergedUserInfo &user)
{
    // Touched before the announcement, so a listener that reads the record at once finds it
    // already marked as changed.
    user.touch();
    announce(user.accountId);
}

// A record exactly kFreshMs old still counts as fresh.
bool UserCache::isExpired(const MergedUserInfo &u) const { return nowMs() - u.lastFetchedAt > kFreshMs; }

bool UserCache::needsProfile(const QString &accountId) const
{
    const auto u = m_users.value(accountId);
    // isStale is not looked at here, unlike in loadUser(). A stale record with a recent profile is
    // therefore not picked up by batches, only by a single load.
    return !u || !u->profile || u->lastFetchedAt <= 0 || isExpired(*u);
}

// ---------------------------------------------------------------- backend profiles

QCoro::Task<std::shared_ptr<const MergedUserInfo>> UserCache::loadUser(QString accountId, bool force)
{
    // The cached record is returned only if it has a profile, is not marked stale and is not
    // expired. Anything else, or force, goes to the shared load.
    if (auto u = m_users.value(accountId); !force && u && u->profile && !u->isStale && u->lastFetchedAt > 0 && !isExpired(*u))
        co_return u;
    std::function<QCoro::Task<>(QString)> fetch = [this](QString id) { return fetchUserFromBiz(std::move(id)); };
    std::function<std::shared_ptr<const MergedUserInfo>(const QString &)> lookup = [this](const QString &id) { return get(id); };
    // If this account is already loading, run() waits for that fetch and ignores the functions
    // passed here. That holds for a forced call too.
    co_return co_await m_loads.run(accountId, m_ctx, std::move(fetch), std::move(lookup), "loadUser");
}

QCoro::Task<> UserCache::fetchUserFromBiz(QString accountId)
{
    const BizContext::Guard g = m_ctx.guard();
    const Result<QJsonValue> r = co_await m_ctx.backend.getUserProfile(accountId);
    // A failed or wrongly shaped answer leaves the record alone and does not throw. The shared
    // load thus retries only when the request itself throws, and otherwise answers whatever is
    // cached, or an empty record.
    if (!g.ok() || m_ctx.cleared || !r.isSuccess() || !r.data().isObject())
        co_return;
    UserProfileData profile;
    try {
        profile = UserProfileData::fromJson(r.data());
    } catch (const std::exception &e) {
        // Swallowed on purpose of the retry: decoding the same kind of answer again after a second
        // would gain nothing, so the caller gets the cached record.
        biz::warn(kLog + "user profile decode error: accid=" + accountId + ", " + errorText(e));
        co_return;
    }
    auto u = record(accountId);
    u->profile = profile;
    u->lastFetchedAt = nowMs();
    u->isStale = false;
    changed(*u);
}

void UserCache::ensureUsers(const QStringList &accountIds)
{
    if (accountIds.isEmpty())
        return;
    for (const auto &id : accountIds)
        if (!m_pendingUserIds.contains(id))
            m_pendingUserIds << id;
    // Calls close together end up in one flush; the maximum wait keeps a steady stream of calls
    // from postponing it forever.
    m_ensureUsersTimer.poke(kCoalesceMs, kCoalesceMaxWaitMs, [this] { flushEnsureUsers(); });
}

void UserCache::flushEnsureUsers()
{
    if (m_pendingUserIds.isEmpty())
        return;
    // The list is emptied before the work starts, so ids added from now on belong to the next
    // flush.
    const QStringList pending = std::exchange(m_pendingUserIds, {});
    QStringList keep;
    // Checked again because a profile may have arrived while the timer was running.
    for (const auto &id : pending)
        if (needsProfile(id))
            keep << id;
    if (!keep.isEmpty())
        biz::detach("preloadUsers", preloadUsers(keep));
}

QCoro::Task<> UserCache::preloadUsers(QStringList accountIds)
{
    QStringList keep;
    for (const auto &id : accountIds)
        if (!id.isEmpty() && needsProfile(id) && !keep.contains(id))
            keep << id;
    if (keep.isEmpty())
        co_return;
    const BizContext::Guard g = m_ctx.guard();
    // Bounded requests: a big team is read in several batches.
    for (const QStringList &batch : chunks(keep, kBatchLimit)) {
        try {
            const Result<QJsonValue> r = co_await m_ctx.backend.batchProfile(batch);
            if (!g.ok() || m_ctx.cleared)
                co_return;
            // Only this batch is skipped. Its records keep their old fetch time, so their ids
            // still count as needing a profile. An exception, in contrast, ends the remaining
            // batches as well.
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
            QStringList withoutProfile;
            for (const auto &id : batch) {
                auto u = record(id);
                // An id missing from the answer keeps the profile it had, yet is stamped as
                // fetched like the others.
                if (decoded.contains(id))
                    u->profile = decoded.value(id);
                u->lastFetchedAt = now;
                u->isStale = false;
                changed(*u);
                if (!u->profile && !u->nimName && !m_nimAskedWithoutProfile.contains(id))
                    withoutProfile << id;
            }
            // An account the backend has no profile of (the system account) is named by its
            // IM record; asked once per session, so a sender shown on many rows asks no more.
            if (!withoutProfile.isEmpty()) {
                // Marked before the wait, so another preload running meanwhile does not ask for
                // the same accounts.
                for (const auto &id : std::as_const(withoutProfile))
                    m_nimAskedWithoutProfile.insert(id);
                co_await fetchNimUserList(withoutProfile);
                if (!g.ok() || m_ctx.cleared)
                    co_return;
            }
        } catch (const std::exception &e) {
            biz::warn(kLog + "preloadUsers error: " + errorText(e));
            co_return;
        }
    }
}

void UserCache::updateUserFromBiz(const QString &accountId, const UserProfileData &profile)
{
    // Takes a profile the caller already has, without a request, and counts it as a fresh fetch.
    if (m_ctx.cleared)
        return;
    auto u = record(accountId);
    u->profile = profile;
    u->lastFetchedAt = nowMs();
    u->isStale = false;
    changed(*u);
}

// ---------------------------------------------------------------- IM user data

bool UserCache::mergeNimUser(const QString &accountId, const std::optional<QString> &name, const std::optional<QString> &avatar,
                             const std::optional<QString> &sign)
{
    if (m_ctx.cleared)
        return false;
    auto u = record(accountId);
    bool filled = false;
    // Fills gaps only. A field that already holds a value stays, even if that value is "", and an
    // empty new value is ignored. The result tells the caller whether to announce a change.
    auto fill = [&filled](std::optional<QString> &field, const std::optional<QString> &value) {
        if (nonEmpty(value) && !field) {
            field = value;
            filled = true;
        }
    };
    fill(u->nimName, name);
    fill(u->nimAvatar, avatar);
    fill(u->nimSign, sign);
    return filled;
}

QCoro::Task<> UserCache::fetchNimUserList(QStringList accountIds)
{
    qDebug().noquote() << "_fetchNimUserList";
    const BizContext::Guard g = m_ctx.guard();
    try {
        const auto r = co_await m_ctx.nim.getUserList(accountIds);
        if (!g.ok())
            co_return;
        // Without a link the question never got an answer, so the once-per-session marks are taken
        // back. Other failures leave them in place.
        if (!biz::imSucceeded(r, "getUserList", accountIds.join(QLatin1Char(',')))) {
            // Not asked after all: the next preload asks again.
            if (biz::notLinked(r.code))
                for (const auto &id : std::as_const(accountIds))
                    m_nimAskedWithoutProfile.remove(id);
            co_return;
        }
        if (!r.data)
            co_return;
        for (const auto &user : *r.data) {
            if (user.accountId.isEmpty())
                continue;
            auto u = record(user.accountId);
            // Collects the result of both steps, so a user is announced once at most, and not at
            // all if nothing new was learned.
            bool any = false;
            if (nonEmpty(user.serverExtension))
                any = u->applyNimExtension(NimUserExtension::fromJson(user.serverExtension));
            if (mergeNimUser(user.accountId, user.name, user.avatar, user.sign))
                any = true;
            if (any)
                changed(*u);
        }
    } catch (const std::exception &e) {
        biz::warn(kLog + "_fetchNimUserList error: " + errorText(e));
    }
}

void UserCache::onNimUserChanged(const QList<im::User> &users)
{
    for (const auto &user : users) {
        if (user.accountId.isEmpty())
            continue;
        auto u = record(user.accountId);
        // A push replaces the values, unlike mergeNimUser(): a name the IM service no longer has
        // is cleared here as well.
        u->nimName = user.name;
        u->nimAvatar = user.avatar;
        u->nimSign = user.sign;
        if (nonEmpty(user.serverExtension))
            u->applyNimExtension(NimUserExtension::fromJson(user.serverExtension));
        changed(*u);
    }
}

// ---------------------------------------------------------------- local edits

void UserCache::seedCurrentUser(const User &user)
{
    auto u = record(user.accid);
    const QString defaultAvatar = QString::fromLatin1(kDefaultAvatarPath);
    u->nimName = user.nickname;
    u->nimSign = user.sign;
    // An empty avatar becomes the default here, while the profile below replaces only a missing
    // one and keeps "".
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
    // The seeded profile is usable at once, but the stale mark makes the next loadUser() fetch the
    // real one despite the recent fetch time.
    u->isStale = true;
    changed(*u);
}

void UserCache::updateUserField(const QString &accountId, std::optional<QString> nickname, std::optional<QString> avatar,
                                std::optional<QString> sign)
{
    // An argument without a value means "leave as is", whereas "" is stored. Accounts without a
    // record are ignored.
    auto u = m_users.value(accountId);
    if (!u)
        return;
    if (nickname)
        u->nimName = nickname;
    if (avatar)
        u->nimAvatar = avatar;
    if (sign)
        u->nimSign = sign;
    // The profile is edited along with the IM fields, so both sources agree. The fetch time stays,
    // since a local edit is not a fetch.
    if (u->profile) {
        UserProfileData::Changes c;
        c.nickname = nickname;
        c.avatar = avatar;
        c.sign = sign;
        u->profile = u->profile->copyWith(c);
    }
    changed(*u);
}

// ---------------------------------------------------------------- friendship

void UserCache::applyFriendAnswer(const QString &accountId, bool isFriend)
{
    // From now on checkFriendStatus() skips this account; later changes come in through the
    // notifications.
    m_friendResolved.insert(accountId);
    if (auto u = m_users.value(accountId)) {
        u->nimIsFriend = isFriend;
        qDebug().noquote() << "user.nimIsFriend: " + u->displayName() + " " + accountId + " " + (isFriend ? "true" : "false");
        changed(*u);
    } else {
        // Kept for when the record appears, so the answer is not lost.
        m_friendAnswers.insert(accountId, isFriend);
    }
}

QCoro::Task<> UserCache::checkFriendStatus(QStringList accountIds)
{
    // Drops empty, answered, running and repeated ids, so list views can call this freely with the
    // same accounts.
    QStringList keep;
    for (const auto &id : accountIds)
        if (!id.isEmpty() && !m_friendResolved.contains(id) && !m_friendChecking.contains(id) && !keep.contains(id))
            keep << id;
    if (keep.isEmpty())
        co_return;
    for (const auto &id : keep)
        m_friendChecking.insert(id);
    const BizContext::Guard g = m_ctx.guard();
    try {
        const auto r = co_await m_ctx.nim.checkFriend(keep);
        // Only ids contained in the answer become resolved. One that is left out can be asked
        // again later.
        if (g.ok() && biz::imSucceeded(r, "checkFriend", keep.join(QLatin1Char(','))) && r.data)
            for (auto it = r.data->cbegin(); it != r.data->cend(); ++it)
                applyFriendAnswer(it.key(), it.value());
    } catch (const std::exception &e) {
        biz::warn(kLog + "checkFriendStatus error: " + errorText(e));
    }
    // Also reached after an error, so a failed check does not block the next one.
    if (g.ok())
        for (const auto &id : keep)
            m_friendChecking.remove(id);
}

void UserCache::onFriendshipChanged(const QString &accountId)
{
    if (accountId.isEmpty())
        return;
    // Asks even if the friendship was resolved before, because that answer may now be outdated.
    // The list change is published without waiting for the reply.
    biz::detach("_checkAndUpdateFriendStatus", checkAndUpdateFriendStatus(accountId));
    m_ctx.friendListChanged.publish(Unit{});
}

QCoro::Task<> UserCache::checkAndUpdateFriendStatus(QString accountId)
{
    const BizContext::Guard g = m_ctx.guard();
    try {
        const QStringList ids(accountId);
        const auto r = co_await m_ctx.nim.checkFriend(ids);
        // Here an account missing from a successful answer counts as not a friend.
        if (g.ok() && biz::imSucceeded(r, "checkFriend", accountId) && r.data)
            applyFriendAnswer(accountId, r.data->value(accountId, false));
    } catch (const std::exception &e) {
        biz::warn(kLog + "_checkAndUpdateFriendStatus error: " + errorText(e));
    }
}

void UserCache::onNimFriendChanged(const QList<im::Friend> &friends)
{
    QStringList missing;
    for (const auto &f : friends) {
        if (f.accountId.isEmpty())
            continue;
        m_friendResolved.insert(f.accountId);
        if (auto u = m_users.value(f.accountId)) {
            u->nimIsFriend = true;
            changed(*u);
        } else {
            // Stored before the fetch, so the record gets the right friendship as soon as it is
            // created.
            m_friendAnswers.insert(f.accountId, true);
            missing << f.accountId;
        }
    }
    if (!missing.isEmpty())
        biz::detach("_onNimFriendChanged", markFriendsAfterFetch(missing));
}

QCoro::Task<> UserCache::markFriendsAfterFetch(QStringList accountIds)
{
    const BizContext::Guard g = m_ctx.guard();
    co_await fetchNimUserList(accountIds);
    if (!g.ok())
        co_return;
    // Accounts the IM service did not return still have no record and are skipped; their stored
    // answer waits in m_friendAnswers.
    for (const auto &id : accountIds)
        if (auto u = m_users.value(id)) {
            u->nimIsFriend = true;
            changed(*u);
        }
}

// ---------------------------------------------------------------- block list

std::optional<bool> UserCache::blockState(const QString &accountId) const
{
    const auto it = m_blocked.constFind(accountId);
    // No value means "not known yet", which callers must keep apart from "not blocked".
    if (it == m_blocked.constEnd())
        return std::nullopt;
    return *it;
}

void UserCache::applyBlockAnswer(const QString &accountId, bool blocked)
{
    m_blockResolved.insert(accountId);
    m_blocked.insert(accountId, blocked);
}

QCoro::Task<> UserCache::checkBlockStatus(QStringList accountIds)
{
    QStringList keep;
    for (const auto &id : accountIds)
        if (!id.isEmpty() && !m_blockResolved.contains(id) && !m_blockChecking.contains(id) && !keep.contains(id))
            keep << id;
    if (keep.isEmpty())
        co_return;
    for (const auto &id : keep)
        m_blockChecking.insert(id);
    const BizContext::Guard g = m_ctx.guard();
    try {
        const auto r = co_await m_ctx.nim.checkBlock(keep);
        if (g.ok() && biz::imSucceeded(r, "checkBlock", keep.join(QLatin1Char(','))) && r.data) {
            for (auto it = r.data->cbegin(); it != r.data->cend(); ++it) {
                applyBlockAnswer(it.key(), it.value());
                // The answer lives outside the record, so the record itself has not changed. It is
                // announced anyway to make views read blockState() again.
                if (auto u = m_users.value(it.key()))
                    changed(*u);
            }
        }
    } catch (const std::exception &e) {
        biz::warn(kLog + "checkBlockStatus error: " + errorText(e));
    }
    if (g.ok())
        for (const auto &id : keep)
            m_blockChecking.remove(id);
}

void UserCache::onBlockListAdded(const im::User &user)
{
    if (user.accountId.isEmpty())
        return;
    const QString id = user.accountId;
    // Stored before changed(), so listeners already see the user as blocked. The record is created
    // if needed, giving the block list something to show.
    applyBlockAnswer(id, true);
    auto u = record(id);
    changed(*u);
    if (u->profile)
        return;
    const BizContext::Guard g = m_ctx.guard();
    // Waits half a second and looks again, since the profile may come in by another path. If the
    // session ends first, nothing happens.
    utils::Clock::instance().schedule(500, [this, g, id] {
        if (!g.ok() || m_ctx.cleared)
            return;
        auto rec = m_users.value(id);
        if (!rec || !rec->profile)
            reloadUserAfterBlock(id);
    });
}

void UserCache::reloadUserAfterBlock(const QString &accountId)
{
    // Fetch time 0 rules out the cached record, so the unforced load below does reach the backend.
    if (auto u = m_users.value(accountId))
        u->lastFetchedAt = 0;
    // The values are passed as parameters, which are copied into the coroutine frame. Captures
    // would belong to the temporary lambda, which is gone once the coroutine first suspends.
    [](UserCache *self, QString id) -> QCoro::Task<> {
        try {
            co_await self->loadUser(id, false);
        } catch (...) {
            // a failed reload is ignored; the next view asks again
        }
    }(this, accountId);
}

void UserCache::onBlockListRemoved(const QString &accountId)
{
    if (accountId.isEmpty())
        return;
    // Stored as a known "false" rather than erased, so checkBlockStatus() does not ask again.
    applyBlockAnswer(accountId, false);
    if (auto u = m_users.value(accountId))
        changed(*u);
}

// ---------------------------------------------------------------- presence

void UserCache::setOnline(const QString &accountId, std::optional<bool> online)
{
    // Creates no record for an unknown account; its presence is dropped. No value for online means
    // the presence is unknown.
    auto u = m_users.value(accountId);
    if (!u)
        return;
    u->nimOnline = online;
    changed(*u);
}

// ---------------------------------------------------------------- lookups

QString UserCache::displayNameFor(const QString &accountId) const
{
    if (accountId.isEmpty())
        return QString();
    if (auto u = m_users.value(accountId))
        return u->displayName();
    // Covers the signed-in user while no record of them exists yet. For others the empty string
    // means the name is unknown.
    const auto me = m_ctx.currentUser();
    if (me && me->accid == accountId)
        return me->nickname;
    return QString();
}

std::optional<QString> UserCache::displayAvatarFor(const QString &accountId) const
{
    if (accountId.isEmpty())
        return std::nullopt;
    if (auto u = m_users.value(accountId))
        return u->displayAvatar();
    const auto me = m_ctx.currentUser();
    if (me && me->accid == accountId)
        return me->avatar;
    return std::nullopt;
}

UserRole UserCache::roleFor(const QString &accountId) const
{
    auto u = m_users.value(accountId);
    // Guest doubles as the answer for users whose profile is not loaded, so it does not prove that
    // the account is a guest.
    return u && u->profile ? u->profile->role : UserRole::guest;
}

QString UserCache::roleTextFor(const QString &accountId) const
{
    auto u = m_users.value(accountId);
    // An unknown user gives an empty text here, not the text of the guest role.
    return u ? u->roleText() : QString();
}

bool UserCache::isOfficial(const QString &accountId) const
{
    // False until the profile is loaded, because roleFor() answers guest until then.
    const UserRole r = roleFor(accountId);
    return r == UserRole::service || r == UserRole::admin;
}
