#pragma once

// The team, user and friend events of the IM SDK, republished as streams for the caches
// and screens that follow them (through NimService).

#include "utils/stream.h"

#include <im_types.h>

#include <QList>
#include <QMetaObject>

namespace im {
class Client;
class FriendService;
class TeamService;
class UserService;
} // namespace im

class NimContactEvents {
public:
    // Connects to the signals of the SDK's services (an earlier connection is dropped first).
    void connect(im::Client &sdk);
    void disconnect();

    // Out of line: inline, each made every file that includes this one compile its subject's code.
    utils::Stream<QList<im::User>> userInfoChanged() const;
    utils::Stream<QList<im::Team>> teamInfoUpdated() const;
    utils::Stream<QList<im::TeamMember>> teamMemberJoined() const;
    utils::Stream<QList<im::TeamMember>> teamMemberLeft() const;
    utils::Stream<QList<im::TeamMember>> teamMemberKicked() const;
    utils::Stream<QList<im::TeamMember>> teamMemberInfoUpdated() const;
    utils::Stream<im::Team> teamDismissed() const;
    utils::Stream<im::TeamLeftResult> teamLeft() const;
    utils::Stream<im::TeamJoinActionInfo> teamJoinActionInfo() const;
    utils::Stream<QList<im::Friend>> friendInfoChanged() const;
    utils::Stream<QString> friendshipChanged() const;
    utils::Stream<im::FriendAddApplication> friendAddApplication() const;
    utils::Stream<im::User> blockListAdded() const;
    utils::Stream<QString> blockListRemoved() const;

private:
    void connectTeams(im::TeamService &team);
    void connectUsers(im::UserService &user);
    void connectFriends(im::FriendService &friends);

    QList<QMetaObject::Connection> m_connections;
    utils::PublishSubject<QList<im::User>> m_userInfoChanged;
    utils::PublishSubject<QList<im::Team>> m_teamInfoUpdated;
    utils::PublishSubject<QList<im::TeamMember>> m_teamMemberJoined;
    utils::PublishSubject<QList<im::TeamMember>> m_teamMemberLeft;
    utils::PublishSubject<QList<im::TeamMember>> m_teamMemberKicked;
    utils::PublishSubject<QList<im::TeamMember>> m_teamMemberInfoUpdated;
    utils::PublishSubject<im::Team> m_teamDismissed;
    utils::PublishSubject<im::TeamLeftResult> m_teamLeft;
    utils::PublishSubject<im::TeamJoinActionInfo> m_teamJoinActionInfo;
    utils::PublishSubject<QList<im::Friend>> m_friendInfoChanged;
    utils::PublishSubject<QString> m_friendshipChanged;
    utils::PublishSubject<im::FriendAddApplication> m_friendAddApplication;
    utils::PublishSubject<im::User> m_blockListAdded;
    utils::PublishSubject<QString> m_blockListRemoved;
};
