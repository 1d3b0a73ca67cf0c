#pragma once

// The group part of the business data cache: merged group records, their backend and
// IM loading, the manager preload and the IM team and member events.

#include "service/biz/biz_context.h"
#include "service/biz/shared_load.h"

#include <QHash>

#include <memory>
#include <optional>

class OrderCache;
class UserCache;

class GroupCache {
public:
    static constexpr qint64 kOrderGroupFreshMs = 30'000;
    static constexpr qint64 kFreshMs = 300'000;
    static constexpr int kManagerPreloadLimit = 200;

    GroupCache(BizContext &ctx, UserCache &users, OrderCache &orders) : m_ctx(ctx), m_users(users), m_orders(orders) {}

    void clear();

    std::shared_ptr<const MergedGroupInfo> get(const QString &teamId) const { return m_groups.value(teamId); }
    // The record for changes by the other parts; created when missing.
    std::shared_ptr<MergedGroupInfo> record(const QString &teamId);

    QCoro::Task<std::shared_ptr<const MergedGroupInfo>> loadGroup(QString teamId, bool force);
    void updateGroupFromBiz(const QString &teamId, const GroupProfileData &profile);
    QCoro::Task<QList<im::TeamMember>> preloadGroupManagers(QString teamId);
    void updateGroupField(const QString &teamId, std::optional<QString> name, std::optional<QString> announcement,
                          std::optional<bool> scrolling);
    void updateGroupChatBannedMode(const QString &teamId, im::TeamChatBannedMode mode);
    void markGroupMembershipInvalid(const QString &teamId);
    QCoro::Task<> fetchNimTeamInfo(QString teamId, bool preload);
    // The IM info and own role of a team the device keeps, taken at once (no request, nothing
    // awaited): false when the device does not keep it.
    bool takeKeptTeam(const QString &teamId);

    // Team-info lookups so far: asked of the IM (answered on the device or by the service),
    // and taken from the device at once.
    struct Lookups {
        int asked = 0;
        int kept = 0;
    };
    Lookups lookups() const { return m_lookups; }

    void onNimTeamChanged(const QList<im::Team> &teams);
    void onNimTeamMemberJoined(const QList<im::TeamMember> &members) { onMembership(members, +1, false); }
    void onNimTeamMemberLeft(const QList<im::TeamMember> &members) { onMembership(members, -1, false); }
    void onNimTeamMemberKicked(const QList<im::TeamMember> &members) { onMembership(members, -1, true); }
    void onNimTeamMemberInfoUpdated(const QList<im::TeamMember> &members);
    void onNimTeamDismissed(const im::Team &team);
    void onNimTeamLeft(const im::TeamLeftResult &result);

private:
    void changed(MergedGroupInfo &group);
    void announce(const QString &teamId) { m_ctx.groupUpdated.publish(teamId); }
    bool isExpired(const MergedGroupInfo &g) const;
    QCoro::Task<> fetchGroupFromBiz(QString teamId);
    QCoro::Task<> fetchMyNimRole(QString teamId);
    QCoro::Task<QList<im::TeamMember>> doPreloadGroupManagers(QString teamId);
    void updateTeamExtension(MergedGroupInfo &group, const QString &extension);
    void applyNimTeam(MergedGroupInfo &group, const im::Team &team);
    // The signed-in account's role in the team; true when the record changed.
    bool applyOwnRole(MergedGroupInfo &group, const im::TeamMember &own);
    // direction: +1 joined, -1 left or kicked.
    void onMembership(const QList<im::TeamMember> &members, int direction, bool kicked);

    BizContext &m_ctx;
    UserCache &m_users;
    OrderCache &m_orders;
    QHash<QString, std::shared_ptr<MergedGroupInfo>> m_groups;
    SharedLoads<MergedGroupInfo> m_loads;
    QHash<QString, utils::Completer<QList<im::TeamMember>>> m_managerPreloads;
    Lookups m_lookups;
};
