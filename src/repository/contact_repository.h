/*
 * Declares the process-wide access point for contact requests, whose methods are awaited for a
 * Result.
 */
#pragma once

#include "api/contact_api.h"

#include <QStringList>

// Forwards to ContactApi (and GroupApi.createGroup) with the same Result.
class ContactRepository {
public:
    static ContactRepository &instance();

    QCoro::Task<Result<QString>> sendFriendRequest(QString accid);
    // Success can still carry no object, so callers test the Result first and then the optional
    // inside it.
    QCoro::Task<Result<std::optional<QJsonObject>>> searchByVanityNumber(QString vanityNumber);
    QCoro::Task<Result<QList<FriendItem>>> getAllFriends();
    // Called without an argument, it passes on an empty cursor; later calls can give one
    // explicitly.
    QCoro::Task<Result<FriendListPage>> getFriendList(std::optional<QString> cursor = std::nullopt);
    QCoro::Task<Result<FriendRequestPage>> getFriendRequests(int page);
    QCoro::Task<Result<int>> getUnreadRequestCount();
    QCoro::Task<Result<Unit>> markNotificationSeen();
    QCoro::Task<Result<Unit>> handleFriendRequest(qint64 requestId);
    QCoro::Task<Result<Unit>> deleteFriendRequest(qint64 requestId);
    // As with the vanity number search, an empty optional is a success without a team, not a
    // failure.
    QCoro::Task<Result<std::optional<TeamInfo>>> getTeamInfo();
    QCoro::Task<Result<Unit>> inviteTeamMember(QString accid);
    QCoro::Task<Result<Unit>> removeTeamMember(QString accid);
    QCoro::Task<Result<Unit>> leaveTeam();
    QCoro::Task<Result<QList<QJsonObject>>> searchMerchantByVanityNumber(QString vanityNumber);
    QCoro::Task<Result<QString>> createGroup(QString name, int groupType, QStringList memberAccids);

private:
    // Private, so that other code goes through instance().
    ContactRepository() = default;
};
