/*
 * Gives callers one object for contact, team and group-creation requests. The request methods are
 * plain functions, not coroutines: each passes its arguments on and returns the task that the API
 * layer made. Nothing is cached, checked or translated here, so results and failures reach the
 * caller as the API reports them.
 */
#include "repository/contact_repository.h"

#include "api/group_api.h"

ContactRepository &ContactRepository::instance()
{
    // Built on the first call; C++ makes the initialisation of a local static thread-safe.
    static ContactRepository r;
    return r;
}

QCoro::Task<Result<QString>> ContactRepository::sendFriendRequest(QString accid)
{
    // The parameter is taken by value and moved on, so the caller's string need not outlive the
    // request.
    return ContactApi::sendFriendRequest(std::move(accid));
}

QCoro::Task<Result<std::optional<QJsonObject>>> ContactRepository::searchByVanityNumber(QString vanityNumber)
{
    return ContactApi::searchByVanityNumber(std::move(vanityNumber));
}

QCoro::Task<Result<QList<FriendItem>>> ContactRepository::getAllFriends()
{
    return ContactApi::getAllFriends();
}

QCoro::Task<Result<FriendListPage>> ContactRepository::getFriendList(std::optional<QString> cursor)
{
    // An empty cursor is forwarded as it is; what it selects is decided in ContactApi.
    return ContactApi::getFriendList(std::move(cursor));
}

QCoro::Task<Result<FriendRequestPage>> ContactRepository::getFriendRequests(int page)
{
    return ContactApi::getFriendRequests(page);
}

QCoro::Task<Result<int>> ContactRepository::getUnreadRequestCount()
{
    return ContactApi::getUnreadRequestCount();
}

QCoro::Task<Result<Unit>> ContactRepository::markNotificationSeen()
{
    return ContactApi::markNotificationSeen();
}

QCoro::Task<Result<Unit>> ContactRepository::handleFriendRequest(qint64 requestId)
{
    return ContactApi::handleFriendRequest(requestId);
}

QCoro::Task<Result<Unit>> ContactRepository::deleteFriendRequest(qint64 requestId)
{
    return ContactApi::deleteFriendRequest(requestId);
}

QCoro::Task<Result<std::optional<TeamInfo>>> ContactRepository::getTeamInfo()
{
    return ContactApi::getTeamInfo();
}

QCoro::Task<Result<Unit>> ContactRepository::inviteTeamMember(QString accid)
{
    return ContactApi::inviteTeamMember(std::move(accid));
}

QCoro::Task<Result<Unit>> ContactRepository::removeTeamMember(QString accid)
{
    return ContactApi::removeTeamMember(std::move(accid));
}

QCoro::Task<Result<Unit>> ContactRepository::leaveTeam()
{
    return ContactApi::leaveTeam();
}

QCoro::Task<Result<QList<QJsonObject>>> ContactRepository::searchMerchantByVanityNumber(QString vanityNumber)
{
    return ContactApi::searchMerchantByVanityNumber(std::move(vanityNumber));
}

QCoro::Task<Result<QString>> ContactRepository::createGroup(QString name, int groupType, QStringList memberAccids)
{
    // The one request here that goes to GroupApi. groupType is passed through without a range
    // check, and an empty member list is not rejected.
    return GroupApi::createGroup(std::move(name), groupType, std::move(memberAccids));
}
