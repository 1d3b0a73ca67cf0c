#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace im {

namespace detail {
class Core;
}

// Read side of teams. Teams are created and changed by the backend.
class TeamService : public QObject {
    Q_OBJECT
public:
    explicit TeamService(detail::Core &core, QObject *parent = nullptr);

    QCoro::Task<Result<Team>> getTeamInfo(QString teamId, TeamType teamType);
    QCoro::Task<Result<QList<Team>>> getJoinedTeamList();
    QCoro::Task<Result<TeamMemberListResult>> getTeamMemberList(QString teamId, TeamType teamType,
                                                                TeamMemberQueryOption option);
    QCoro::Task<Result<QList<TeamMember>>> getTeamMemberListByIds(QString teamId, TeamType teamType,
                                                                  QStringList accountIds);
    // A team the account is in as this device keeps it, answered at once (no round trip, no
    // wait); none where the device does not keep it (not synced yet, or not the account's).
    std::optional<KeptTeam> keptTeam(const QString &teamId) const;

signals:
    void syncStarted();
    void syncFinished();
    void syncFailed(const im::Error &error);
    void teamCreated(const im::Team &team);
    void teamDismissed(const im::Team &team);
    void teamJoined(const im::Team &team);
    void teamLeft(const im::Team &team, bool isKicked);
    void teamInfoUpdated(const im::Team &team);
    void teamMemberJoined(const QList<im::TeamMember> &members);
    void teamMemberKicked(const QString &operatorAccountId, const QList<im::TeamMember> &members);
    void teamMemberLeft(const QList<im::TeamMember> &members);
    void teamMemberInfoUpdated(const QList<im::TeamMember> &members);
    void receiveTeamJoinActionInfo(const im::TeamJoinActionInfo &info);

private:
    detail::Core &m_core;
};

} // namespace im
