/*
 * Builds one record per team from the backend profile, the IM's team info and own role, IM events
 * and local edits. loadGroup returns a fresh record or asks the backend; fetchGroupFromBiz then
 * starts fetchNimTeamInfo, which goes on to the user's role and, if asked, the managers. Records
 * live in m_groups, are edited in place and are announced afterwards. A coroutine must test its
 * guard after a wait and look the record up again, as clear may have emptied the map meanwhile.
 */
#include "service/biz/group_cache.h"

#include "service/biz/order_cache.h"
#include "service/biz/user_cache.h"

#include <QDebug>

#include <algorithm>
#include <utility>

using biz::errorText;
using biz::kLog;
using biz::nonEmpty;
using biz::nowMs;

void GroupCache::clear()
{
    m_groups.clear();
    m_loads.clear();
    // The map is emptied before the completers run, because a waiter that resumes may start a new
    // preload and insert into it during the loop. Waiters get an empty list now instead of an
    // answer to a request made before the clear.
    const auto managerPreloads = std::exchange(m_managerPreloads, {});
    for (auto w : managerPreloads)
        w.complete({});
}

// Creates the record when there is none. Code that must not bring a team into being uses
// m_groups.value instead and tests for null.
std::shared_ptr<MergedGroupInfo> GroupCache::record(const QString &teamId)
{
    auto &slot = m_groups[teamId];
    if (!slot)
        slot = std::make_shared<MergedGroupInfo>(teamId);
    return slot;
}

// Call this after the last field is written, since a listener may read the record as soon as it is
// announced.
void GroupCache::changed(MergedGroupInfo &group)
{
    group.touch();
    announce(group.teamId);
}

bool GroupCache::isExpired(const MergedGroupInfo &g) const
{
    // A record exactly one period old still counts as fresh. lastFetchedAt moves on a backend
    // profile and on updateGroupField, not on IM data.
    const qint64 period = g.profile && nonEmpty(g.profile->orderNo) ? kOrderGroupFreshMs : kFreshMs;
    return nowMs() - g.lastFetchedAt > period;
}

// ---------------------------------------------------------------- loading

QCoro::Task<std::shared_ptr<const MergedGroupInfo>> GroupCache::loadGroup(QString teamId, bool force)
{
    // Having a profile does not prove that the backend answered: applyOwnRole builds one from IM
    // data, but leaves lastFetchedAt alone, so such a record does not pass for newly fetched.
    if (auto gr = m_groups.value(teamId); !force && gr && nonEmpty(gr->nimName) && gr->profile && !gr->isStale && !isExpired(*gr))
        co_return gr;
    // The fetch only fills the cache and returns nothing, so a lookup goes with it to read the
    // record for the callers.
    std::function<QCoro::Task<>(QString)> fetch = [this](QString id) { return fetchGroupFromBiz(std::move(id)); };
    std::function<std::shared_ptr<const MergedGroupInfo>(const QString &)> lookup = [this](const QString &id) { return get(id); };
    co_return co_await m_loads.run(teamId, m_ctx, std::move(fetch), std::move(lookup), "loadGroup");
}

QCoro::Task<> GroupCache::fetchGroupFromBiz(QString teamId)
{
    const BizContext::Guard g = m_ctx.guard();
    const Result<QJsonValue> r = co_await m_ctx.backend.getGroupByTid(teamId);
    if (!g.ok() || m_ctx.cleared)
        co_return;
    if (r.isSuccess() && r.data().isObject()) {
        GroupProfileData profile;
        try {
            profile = GroupProfileData::fromJson(r.data());
        } catch (const std::exception &e) {
            biz::warn(kLog + "group profile decode error: tid=" + teamId + ", " + errorText(e));
            // A profile that cannot be decoded leaves the record as it was and starts no IM fetch.
            co_return;
        }
        updateGroupFromBiz(teamId, profile);
        // Detached, so the caller gets the backend data without waiting for the IM.
        biz::detach("_fetchNimTeamInfo", fetchNimTeamInfo(teamId, true));
        co_return;
    }
    // The backend gave no usable answer, but the record is still created so that the IM fetch has
    // one to fill. lastFetchedAt stays as it is, so this does not count as a fetch.
    auto rec = record(teamId);
    rec->touch();
    biz::detach("_fetchNimTeamInfo", fetchNimTeamInfo(teamId, true));
    announce(teamId);
}

// The profile is replaced whole, including isOwner and isAdmin. When fetchGroupFromBiz is the
// caller, the IM fetch it starts next sets both again from the IM's member record.
void GroupCache::updateGroupFromBiz(const QString &teamId, const GroupProfileData &profile)
{
    if (m_ctx.cleared)
        return;
    auto rec = record(teamId);
    rec->profile = profile;
    rec->lastFetchedAt = nowMs();
    rec->isStale = false;
    changed(*rec);
}

QCoro::Task<> GroupCache::fetchNimTeamInfo(QString teamId, bool preload)
{
    qDebug().noquote() << "group._fetchNimTeamInfo: " + teamId;
    // Counts requests started, whether or not they succeed.
    ++m_lookups.asked;
    const BizContext::Guard g = m_ctx.guard();
    try {
        const auto r = co_await m_ctx.nim.getTeamInfo(teamId);
        if (!g.ok())
            co_return;
        if (biz::imSucceeded(r, "getTeamInfo", teamId) && r.data) {
            // Looked up after the wait and not created, so a late answer does not bring back a
            // team that has no record.
            if (auto rec = m_groups.value(teamId)) {
                applyNimTeam(*rec, *r.data);
                changed(*rec);
            }
        }
        // A team the account is no longer in has no member record of it, nor managers to ask for.
        if (r.isSuccess() && r.data && !r.data->isValidTeam)
            co_return;
        co_await fetchMyNimRole(teamId);
        if (!g.ok())
            co_return;
        // The lambda drops the member list to make a plain Task<>. It captures nothing, because
        // the temporary lambda ends before its coroutine may; the pointer and the id are kept as
        // parameters.
        if (preload)
            biz::detach("preloadGroupManagers", [](GroupCache *self, QString id) -> QCoro::Task<> {
                co_await self->preloadGroupManagers(id);
            }(this, teamId));
    } catch (const std::exception &e) {
        biz::warn(kLog + "_fetchNimTeamInfo error: " + errorText(e));
    }
}

QCoro::Task<> GroupCache::fetchMyNimRole(QString teamId)
{
    const QString own = m_ctx.ownAccountId();
    if (own.isEmpty())
        co_return;
    const BizContext::Guard g = m_ctx.guard();
    try {
        // Asks for a single account, so the first entry of the answer is the user's own
        // membership.
        const QStringList ids(own);
        const auto r = co_await m_ctx.nim.getTeamMemberListByIds(teamId, ids);
        if (!g.ok() || !biz::imSucceeded(r, "getTeamMemberListByIds", teamId) || !r.data || r.data->isEmpty())
            co_return;
        auto rec = m_groups.value(teamId);
        if (!rec)
            co_return;
        if (applyOwnRole(*rec, r.data->first()))
            changed(*rec);
    } catch (const std::exception &e) {
        biz::warn(kLog + "_fetchMyNimRole error: " + errorText(e));
    }
}

// Runs without waiting, so the record is filled when this returns and no guard is needed. On false
// nothing was changed, and the caller has to fetch the team instead.
bool GroupCache::takeKeptTeam(const QString &teamId)
{
    if (m_ctx.cleared)
        return false;
    const std::optional<im::KeptTeam> kept = m_ctx.nim.keptTeam(teamId);
    if (!kept)
        return false;
    ++m_lookups.kept;
    auto rec = record(teamId);
    applyNimTeam(*rec, kept->team);
    if (kept->ownMember)
        applyOwnRole(*rec, *kept->ownMember);
    changed(*rec);
    return true;
}

// Does not announce the group; the callers do so through changed once the other fields are in. An
// order in the extension is passed on before that.
void GroupCache::applyNimTeam(MergedGroupInfo &rec, const im::Team &t)
{
    rec.nimName = t.name;
    rec.nimAvatar = t.avatar;
    rec.nimAnnouncement = t.announcement;
    rec.memberCount = t.memberCount;
    rec.chatBannedMode = t.chatBannedMode;
    rec.isMember = t.isValidTeam;
    rec.isTeamEffective = t.isEffective;
    updateTeamExtension(rec, t.serverExtension);
    qDebug().noquote() << "group.serverExtension: " + t.name + " " + rec.teamId + " " + t.serverExtension;
}

// Returns whether the record changed, so that fetchMyNimRole announces only real changes. For an
// ordinary member both flags are false: without a profile one is created and the result is true,
// while a profile that already holds false and false gives false.
bool GroupCache::applyOwnRole(MergedGroupInfo &rec, const im::TeamMember &m)
{
    const bool isOwner = m.memberRole == im::TeamMemberRole::Owner;
    const bool isAdmin = m.memberRole == im::TeamMemberRole::Manager;
    if (!rec.profile) {
        GroupProfileData p = rec.profileFromIm(false, 0, std::nullopt);
        p.isOwner = isOwner;
        p.isAdmin = isAdmin;
        rec.profile = p;
        rec.isStale = false;
        return true;
    }
    qDebug().noquote() << "group: " + rec.nimName.value_or(QString()) + " " + rec.teamId + " isOwner: " + (isOwner ? "true" : "false")
                              + "; isAdmin: " + (isAdmin ? "true" : "false");
    if (rec.profile->isOwner == isOwner && rec.profile->isAdmin == isAdmin)
        return false;
    GroupProfileData::Changes c;
    c.isOwner = isOwner;
    c.isAdmin = isAdmin;
    rec.profile = rec.profile->copyWith(c);
    return true;
}

QCoro::Task<QList<im::TeamMember>> GroupCache::preloadGroupManagers(QString teamId)
{
    qDebug().noquote() << "preloadGroupManagers";
    // A second caller for the same team waits for the running request instead of sending another.
    if (m_managerPreloads.contains(teamId)) {
        auto running = m_managerPreloads.value(teamId);
        co_return co_await running.wait();
    }
    utils::Completer<QList<im::TeamMember>> mine;
    m_managerPreloads.insert(teamId, mine);
    const BizContext::Guard g = m_ctx.guard();
    const QList<im::TeamMember> members = co_await doPreloadGroupManagers(teamId);
    if (g.ok()) {
        auto it = m_managerPreloads.find(teamId);
        // Removes only this call's own entry. One that a later call put there must stay, or
        // further callers would not find the request that is running.
        if (it != m_managerPreloads.end() && it->sameAs(mine))
            m_managerPreloads.erase(it);
    }
    // Reached even when the guard has failed, so that no waiter is left hanging. The entry is
    // removed first, so a waiter that asks again starts a new request.
    mine.complete(members);
    co_return members;
}

QCoro::Task<QList<im::TeamMember>> GroupCache::doPreloadGroupManagers(QString teamId)
{
    const BizContext::Guard g = m_ctx.guard();
    try {
        im::TeamMemberQueryOption o;
        o.roleQueryType = im::TeamMemberRoleQueryType::Manager;
        o.nextToken = QString();
        o.limit = kManagerPreloadLimit;
        const auto r = co_await m_ctx.nim.getTeamMemberList(teamId, o);
        // A failure yields an empty list, so callers cannot tell it from a team without managers.
        if (!g.ok() || !biz::imSucceeded(r, "getTeamMemberList", teamId) || !r.data)
            co_return {};
        const QList<im::TeamMember> members = r.data->memberList;
        if (members.isEmpty())
            co_return members;
        QStringList ids;
        for (const auto &m : members)
            if (!m.accountId.isEmpty())
                ids << m.accountId;
        // Only starts the loading of the managers' user data; the list does not wait for it.
        m_users.ensureUsers(ids);
        co_return members;
    } catch (const std::exception &e) {
        biz::warn(kLog + "preloadGroupManagers error: " + errorText(e));
        co_return {};
    }
}

void GroupCache::updateTeamExtension(MergedGroupInfo &group, const QString &extension)
{
    qDebug().noquote() << "_updateTeamExtention: " + group.teamId + "; serverExtension: " + extension;
    const QString own = m_ctx.ownAccountId();
    // Without an own account there is no conversation to attach an order to. An empty extension
    // keeps the values of an earlier one.
    if (own.isEmpty() || extension.isEmpty())
        return;
    const auto conversationId = m_ctx.conversations.teamConversationId(own, group.teamId);
    const NimGroupExtension ext = NimGroupExtension::fromJson(extension);
    group.applyNimExtension(ext);
    // Either field is enough: an extension with only status 3 calls upsertSummary with no number
    // and status 3. Without a conversation id the extension is still applied to the group, but no
    // order is stored.
    if ((ext.orderNo || ext.orderStatus) && conversationId) {
        qDebug().noquote() << "[订单更新] 1 群组扩展包含订单: tid=" + group.teamId + ", orderNo=" + ext.orderNo.value_or("null")
                                  + ", status=" + (ext.orderStatus ? QString::number(*ext.orderStatus) : QStringLiteral("null"));
        m_orders.upsertSummary(*conversationId, ext.orderNo, ext.orderStatus, true);
    }
}

// ---------------------------------------------------------------- IM events

void GroupCache::onNimTeamChanged(const QList<im::Team> &teams)
{
    qDebug().noquote() << "[订单更新] 收到群组变更通知: " + QString::number(teams.size()) + " 个群";
    for (const auto &t : teams) {
        if (t.teamId.isEmpty())
            continue;
        // Creates a record for a team not seen before. Unlike applyNimTeam, this leaves isMember
        // and isTeamEffective alone, so a membership set by another event is not overwritten.
        auto rec = record(t.teamId);
        rec->nimName = t.name;
        rec->nimAvatar = t.avatar;
        rec->nimAnnouncement = t.announcement;
        rec->memberCount = t.memberCount;
        rec->chatBannedMode = t.chatBannedMode;
        updateTeamExtension(*rec, t.serverExtension);
        changed(*rec);
    }
}

// direction is 1 for members who joined and -1 for members who went. The first loop handles the
// user's own membership and tallies the members per team; the second applies the tallies.
void GroupCache::onMembership(const QList<im::TeamMember> &members, int direction, bool kicked)
{
    const QString own = m_ctx.ownAccountId();
    QStringList teamIds;
    QHash<QString, int> counts;
    for (const auto &m : members) {
        if (!teamIds.contains(m.teamId))
            teamIds << m.teamId;
        ++counts[m.teamId];
        // The user's own change creates a record if needed, while changes of other members matter
        // only to teams that already have one.
        if (!own.isEmpty() && m.accountId == own && !m.teamId.isEmpty()) {
            auto rec = record(m.teamId);
            if (direction > 0) {
                rec->isTeamEffective = true;
                rec->isMember = true;
                // Makes the next loadGroup ask the backend again even if the record is still
                // within its period.
                rec->isStale = true;
            } else {
                rec->isMember = false;
            }
            rec->touch();
        }
    }
    for (const auto &tid : teamIds) {
        auto rec = m_groups.value(tid);
        // A count that was never loaded stays unset, since there is no base to add to.
        if (!rec || !rec->memberCount)
            continue;
        // With a count of 5 and two members leaving, 5 + (-1 * 2) gives 3. With a count of 1 the
        // sum would be -1, so it is held at 0.
        rec->memberCount = std::max(0, *rec->memberCount + direction * counts.value(tid));
        if (!kicked && rec->isTeamEffective && rec->isMember)
            rec->isStale = true;
        rec->touch();
    }
    // Announced after all records are up to date and once per team: three members joining one team
    // give one announcement. Teams without a record are announced too.
    for (const auto &tid : teamIds)
        announce(tid);
}

void GroupCache::onNimTeamMemberInfoUpdated(const QList<im::TeamMember> &members)
{
    const QString own = m_ctx.ownAccountId();
    QStringList teamIds;
    for (const auto &m : members) {
        if (!teamIds.contains(m.teamId))
            teamIds << m.teamId;
        auto rec = m_groups.value(m.teamId);
        if (!rec)
            continue;
        // Only the user's own role is kept in the profile; for other members the stale mark below
        // is the only effect.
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
        // Set for any member's change, so the next loadGroup fetches the team again.
        rec->isStale = true;
        rec->touch();
    }
    for (const auto &tid : teamIds)
        announce(tid);
}

void GroupCache::onNimTeamDismissed(const im::Team &team)
{
    if (team.teamId.isEmpty())
        return;
    // Created if missing, so that even a team not loaded so far is recorded as gone.
    auto rec = record(team.teamId);
    rec->isTeamEffective = false;
    rec->isMember = false;
    changed(*rec);
}

void GroupCache::onNimTeamLeft(const im::TeamLeftResult &result)
{
    if (result.team.teamId.isEmpty())
        return;
    auto rec = record(result.team.teamId);
    // The team itself goes on without the user, so isTeamEffective is left alone.
    rec->isMember = false;
    changed(*rec);
}

// ---------------------------------------------------------------- local edits

void GroupCache::updateGroupField(const QString &teamId, std::optional<QString> name, std::optional<QString> announcement,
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
            // Scrolling lives in the profile, so one is built from the IM fields when the backend
            // has not supplied any.
            rec->profile = rec->profileFromIm(*scrolling, 0, std::nullopt);
            rec->isStale = false;
        } else {
            GroupProfileData::Changes c;
            c.scrolling = scrolling;
            rec->profile = rec->profile->copyWith(c);
        }
    }
    // Starts a new freshness period, so a loadGroup right after the edit does not fetch because of
    // age; a record marked stale is still fetched.
    rec->lastFetchedAt = nowMs();
    changed(*rec);
}

void GroupCache::updateGroupChatBannedMode(const QString &teamId, im::TeamChatBannedMode mode)
{
    auto rec = m_groups.value(teamId);
    if (!rec)
        return;
    // Holds until the next team info or team event, which overwrites the mode with the IM's value.
    rec->chatBannedMode = mode;
    changed(*rec);
}

void GroupCache::markGroupMembershipInvalid(const QString &teamId)
{
    auto rec = m_groups.value(teamId);
    if (!rec)
        return;
    // The record is kept, so views can still show the team's name; applyNimTeam sets the flag
    // again if the IM reports the team as valid.
    rec->isMember = false;
    changed(*rec);
}
