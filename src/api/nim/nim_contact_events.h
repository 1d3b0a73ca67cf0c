/*
 * Offers contact events as typed streams, fed by signal handlers that connect() installs on the
 * SDK's services. Each event kind has a private subject, and a public accessor hands out its
 * stream, so followers can listen but not publish. The subjects belong to the object and not to a
 * connection: connect() and disconnect() change where events come from and leave the subjects in
 * place.
 */
#pragma once

// The team, user and friend events of the IM SDK, republished as streams for the caches
// and screens that follow them (through NimService).

#include "utils/stream.h"

#include <im_types.h>

#include <QList>
#include <QMetaObject>

namespace im {
// Forward declarations are enough, as the services appear here just as references; users of this
// header need not include the SDK's client header.
class Client;
class FriendService;
class TeamService;
class UserService;
} // namespace im

class NimContactEvents {
public:
    // Connects to the signals of the SDK's services (an earlier connection is dropped first).
    void connect(im::Client &sdk);
    // May be called repeatedly or before connect(): with no connections held it does nothing.
    void disconnect();

    utils::Stream<QList<im::User>> userInfoChanged() const { return m_userInfoChanged.stream(); }
    // Also carries teams just created or joined, as lists of one.
    utils::Stream<QList<im::Team>> teamInfoUpdated() const { return m_teamInfoUpdated.stream(); }
    utils::Stream<QList<im::TeamMember>> teamMemberJoined() const { return m_teamMemberJoined.stream(); }
    utils::Stream<QList<im::TeamMember>> teamMemberLeft() const { return m_teamMemberLeft.stream(); }
    utils::Stream<QList<im::TeamMember>> teamMemberKicked() const { return m_teamMemberKicked.stream(); }
    utils::Stream<QList<im::TeamMember>> teamMemberInfoUpdated() const { return m_teamMemberInfoUpdated.stream(); }
    utils::Stream<im::Team> teamDismissed() const { return m_teamDismissed.stream(); }
    // Concerns the account's own departure; other members leaving come through teamMemberLeft and
    // teamMemberKicked.
    utils::Stream<im::TeamLeftResult> teamLeft() const { return m_teamLeft.stream(); }
    utils::Stream<im::TeamJoinActionInfo> teamJoinActionInfo() const { return m_teamJoinActionInfo.stream(); }
    utils::Stream<QList<im::Friend>> friendInfoChanged() const { return m_friendInfoChanged.stream(); }
    // Gives the account id for both a new and a deleted friend, without saying which, so a
    // follower has to look up the present state.
    utils::Stream<QString> friendshipChanged() const { return m_friendshipChanged.stream(); }
    utils::Stream<im::FriendAddApplication> friendAddApplication() const { return m_friendAddApplication.stream(); }
    utils::Stream<im::User> blockListAdded() const { return m_blockListAdded.stream(); }
    utils::Stream<QString> blockListRemoved() const { return m_blockListRemoved.stream(); }

private:
    void connectTeams(im::TeamService &team);
    void connectUsers(im::UserService &user);
    void connectFriends(im::FriendService &friends);

    // Handles for the connections of the three services together, kept so that disconnect() can
    // undo them in one pass.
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
