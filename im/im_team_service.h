#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>

#include <optional>

namespace im {

namespace detail {
class Core;
class EventSignals;
class Sync;
struct Reply;
} // namespace detail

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
    std::optional<KeptTeam> keptTeam(const QString &teamId);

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
    // The sync and the pushed events tell it what they learn of the account's teams; this
    // service keeps them on the device (see TeamStore) and reports them.
    friend class detail::EventSignals;
    friend class detail::Sync;

    // A sync starts: what its main data asks of the teams goes into `mainData` (those changed
    // after the kept ones' cursor). True when the device keeps none yet: they are read whole
    // after the list (beginReadingAll()), and the teams' sync ends there.
    bool beginSync(QJsonObject &mainData);
    // The main data's answer: its teams kept before anyone hears the sync is done.
    void takeMainData(const detail::Reply &r, bool allLater);
    void beginReadingAll();
    // One page of all the teams, kept and written before the next is asked for: the page to
    // ask for next (its "from"); none once the read ended, finished or failed, as reported.
    std::optional<QString> takeAllPage(const detail::Reply &r, const QString &from);
    // A pushed team event (false: not one of this service's): kept, then reported.
    bool takeEvent(const QString &event, const QJsonObject &data);
    // What a team event changes of the kept teams.
    void keepTeams(const QString &event, const QJsonObject &data);

    detail::Core &m_core;
};

} // namespace im
