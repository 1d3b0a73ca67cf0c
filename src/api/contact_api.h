/*
 * Declares the stateless calls for friends, friend requests and merchant teams, with the page
 * types that two of them return. Friend lists are paged by a cursor taken from the previous
 * answer, friend requests by a page number. The endpoint calls return a QCoro task to await, while
 * the two decoders at the end are ordinary synchronous functions.
 */
#pragma once

#include "api/request_options.h"
#include "domain/entities/friend_item.h"
#include "domain/entities/friend_request_item.h"
#include "domain/entities/team_info.h"
#include "utils/result.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One cursor page. To read on, pass nextCursor to getFriendList while hasMore is true; both come
// from the backend and are not checked against each other.
struct FriendListPage {
    bool hasMore = false;
    QList<FriendItem> items;
    std::optional<QString> nextCursor;

    bool operator==(const FriendListPage &) const = default;
};

struct FriendRequestPage {
    QList<FriendRequestItem> items;
    // As reported by the answer, 0 when missing; it may differ from items.size().
    int total = 0;

    bool operator==(const FriendRequestPage &) const = default;
};

class ContactApi {
public:
    static constexpr int kAllFriendsLimit = 10000;
    static constexpr int kFriendPageSize = 30;
    static constexpr int kRequestPageSize = 20;

    // Always "好友申请已发送" on success, whatever the payload.
    static QCoro::Task<Result<QString>> sendFriendRequest(QString accid);
    // The user object, or none when there is no such user.
    static QCoro::Task<Result<std::optional<QJsonObject>>> searchByVanityNumber(QString vanityNumber);
    // One request limited to kAllFriendsLimit, with no paging.
    static QCoro::Task<Result<QList<FriendItem>>> getAllFriends();
    // No cursor asks for the first page.
    static QCoro::Task<Result<FriendListPage>> getFriendList(std::optional<QString> cursor = std::nullopt);
    static QCoro::Task<Result<FriendRequestPage>> getFriendRequests(int page);
    static QCoro::Task<Result<int>> getUnreadRequestCount();
    // Always accepts.
    static QCoro::Task<Result<Unit>> handleFriendRequest(qint64 requestId);
    static QCoro::Task<Result<Unit>> deleteFriendRequest(qint64 requestId);
    static QCoro::Task<Result<Unit>> deleteFriend(QString accid);
    static QCoro::Task<Result<Unit>> markNotificationSeen();
    // None when the user has no merchant team.
    static QCoro::Task<Result<std::optional<TeamInfo>>> getTeamInfo();
    static QCoro::Task<Result<Unit>> inviteTeamMember(QString accid);
    static QCoro::Task<Result<Unit>> removeTeamMember(QString accid);
    static QCoro::Task<Result<Unit>> leaveTeam();
    // Empty when the answer has no payload; the objects are passed on without being decoded
    // further.
    static QCoro::Task<Result<QList<QJsonObject>>> searchMerchantByVanityNumber(QString vanityNumber);
    static QCoro::Task<Result<int>> getTeamInviteStatus(qint64 inviteId);
    static QCoro::Task<Result<Unit>> handleTeamInvite(qint64 inviteId, bool accept);

    // Decoders, shared with the repository's callers.
    static std::optional<QJsonObject> objectOrNone(const QJsonValue &payload);
    static QList<FriendItem> friendsOf(const QJsonValue &payload);
};
