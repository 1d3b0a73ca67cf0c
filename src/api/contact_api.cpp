/*
 * Turns contact, friend-request and merchant-team operations into single HTTP calls on the shared
 * ApiClient. The functions keep no state and are not coroutines: each builds its path, query or
 * body and hands back the task it gets from ApiClient. Reads pass a decoder that makes a typed
 * result from the JSON payload, and decoders differ in what a missing payload means: none, an
 * empty list, zero, or no special case.
 */
#include "api/contact_api.h"

#include "api/http_client.h"
#include "utils/json_reader.h"
#include "utils/ordered_json.h"

#include <QJsonArray>

// Tells "nothing found" apart from a malformed answer: an absent payload gives none, and anything
// else has to pass requireObject. GroupApi::searchUser uses the same decoder.
std::optional<QJsonObject> ContactApi::objectOrNone(const QJsonValue &payload)
{
    if (json::JsonReader::isAbsent(payload))
        return std::nullopt;
    return json::requireObject(payload);
}

// Shared by getAllFriends and getFriendList, so both decode friends alike. It has no branch for an
// absent payload, which goes to JsonReader as it is.
QList<FriendItem> ContactApi::friendsOf(const QJsonValue &payload)
{
    const json::JsonReader r(payload, QStringLiteral("data"));
    const QJsonArray arr = r.arrayOr(QStringLiteral("friends"));
    QList<FriendItem> out;
    out.reserve(arr.size());
    for (const QJsonValue &v : arr)
        out.append(FriendItem::fromJson(v));
    return out;
}

QCoro::Task<Result<QString>> ContactApi::sendFriendRequest(QString accid)
{
    OrderedJson body;
    body.add(QStringLiteral("to_accid"), accid);
    // The decoder ignores its argument, so a change in the payload cannot turn a sent request into
    // a failure.
    return HttpClient::instance().api().post<QString>(QStringLiteral("/friends/request"), body,
                                                      [](const QJsonValue &) { return QStringLiteral("好友申请已发送"); });
}

QCoro::Task<Result<std::optional<QJsonObject>>> ContactApi::searchByVanityNumber(QString vanityNumber)
{
    return HttpClient::instance().api().get<std::optional<QJsonObject>>(
        QStringLiteral("/friends/search"), &ContactApi::objectOrNone,
        {{QStringLiteral("vanity_number"), vanityNumber}});
}

QCoro::Task<Result<QList<FriendItem>>> ContactApi::getAllFriends()
{
    // Same endpoint as getFriendList, asked once with limit 10000 and no cursor. friendsOf reads
    // just the friends, so has_more and next_cursor go unread.
    return HttpClient::instance().api().get<QList<FriendItem>>(QStringLiteral("/friends/list"), &ContactApi::friendsOf,
                                                               {{QStringLiteral("limit"), kAllFriendsLimit}});
}

QCoro::Task<Result<FriendListPage>> ContactApi::getFriendList(std::optional<QString> cursor)
{
    QueryParams query{{QStringLiteral("limit"), kFriendPageSize}};
    // The first page goes out with limit=30 alone; a later one adds the cursor, for example
    // limit=30 and cursor=abc. A cursor that is present but empty is still sent.
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    return HttpClient::instance().api().get<FriendListPage>(
        QStringLiteral("/friends/list"),
        [](const QJsonValue &v) {
            const json::JsonReader r(v, QStringLiteral("data"));
            FriendListPage page;
            // friendsOf makes its own reader from the same payload, while r serves the paging
            // fields beside the list. A missing has_more reads as false, which tells the caller to
            // stop.
            page.items = friendsOf(v);
            page.hasMore = r.boolOr(QStringLiteral("has_more"), false);
            page.nextCursor = r.optionalString(QStringLiteral("next_cursor"));
            return page;
        },
        query);
}

QCoro::Task<Result<FriendRequestPage>> ContactApi::getFriendRequests(int page)
{
    return HttpClient::instance().api().get<FriendRequestPage>(
        QStringLiteral("/friends/requests"),
        [](const QJsonValue &v) {
            const json::JsonReader r(v, QStringLiteral("data"));
            FriendRequestPage p;
            const QJsonArray list = r.arrayOr(QStringLiteral("list"));
            p.items.reserve(list.size());
            for (const QJsonValue &item : list)
                p.items.append(FriendRequestItem::fromJson(item));
            // The total comes from the answer and is not counted from the items, so an answer
            // without it gives 0 even when the list holds entries.
            p.total = r.integerOr<int>(QStringLiteral("total"), 0);
            return p;
        },
        {{QStringLiteral("page"), page}, {QStringLiteral("page_size"), kRequestPageSize}});
}

QCoro::Task<Result<int>> ContactApi::getUnreadRequestCount()
{
    return HttpClient::instance().api().get<int>(QStringLiteral("/friends/requests/unread-count"),
                                                 [](const QJsonValue &v) {
                                                     if (json::JsonReader::isAbsent(v))
                                                         return 0;
                                                     return json::JsonReader(v, QStringLiteral("data"))
                                                         .integerOr<int>(QStringLiteral("count"), 0);
                                                 });
}

QCoro::Task<Result<Unit>> ContactApi::handleFriendRequest(qint64 requestId)
{
    OrderedJson body;
    body.add(QStringLiteral("accept"), true);
    // Request 42 goes to /friends/requests/42/handle.
    return HttpClient::instance().api().post<Unit>(
        QStringLiteral("/friends/requests/") + QString::number(requestId) + QStringLiteral("/handle"), body);
}

QCoro::Task<Result<Unit>> ContactApi::deleteFriendRequest(qint64 requestId)
{
    return HttpClient::instance().api().del<Unit>(QStringLiteral("/friends/requests/") + QString::number(requestId));
}

QCoro::Task<Result<Unit>> ContactApi::deleteFriend(QString accid)
{
    // An accid is text, so it goes through ApiClient::segment before it joins the path; the
    // numeric request ids above are plain digits and are joined directly.
    return HttpClient::instance().api().del<Unit>(QStringLiteral("/friends/") + ApiClient::segment(accid));
}

QCoro::Task<Result<Unit>> ContactApi::markNotificationSeen()
{
    OrderedJson body;
    body.add(QStringLiteral("type"), QStringLiteral("friend_request"));
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/notifications/mark-seen"), body);
}

QCoro::Task<Result<std::optional<TeamInfo>>> ContactApi::getTeamInfo()
{
    // The lambda names its return type because nullopt and TeamInfo would otherwise be deduced as
    // two different types, which does not compile.
    return HttpClient::instance().api().get<std::optional<TeamInfo>>(
        QStringLiteral("/merchant-team/info"), [](const QJsonValue &v) -> std::optional<TeamInfo> {
            if (json::JsonReader::isAbsent(v))
                return std::nullopt;
            return TeamInfo::fromJson(v);
        });
}

QCoro::Task<Result<Unit>> ContactApi::inviteTeamMember(QString accid)
{
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/merchant-team/invite"), body);
}

QCoro::Task<Result<Unit>> ContactApi::removeTeamMember(QString accid)
{
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/merchant-team/remove"), body);
}

QCoro::Task<Result<Unit>> ContactApi::leaveTeam()
{
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/merchant-team/leave"));
}

QCoro::Task<Result<QList<QJsonObject>>> ContactApi::searchMerchantByVanityNumber(QString vanityNumber)
{
    return HttpClient::instance().api().get<QList<QJsonObject>>(
        QStringLiteral("/merchant-team/search"),
        [](const QJsonValue &v) {
            QList<QJsonObject> out;
            // No payload is read as no match and gives an empty list; any other payload has to
            // pass requireArray.
            if (json::JsonReader::isAbsent(v))
                return out;
            const QJsonArray arr = json::requireArray(v);
            out.reserve(arr.size());
            // The index is needed for the label: the third element is named data[2], so a bad
            // entry can be told from its neighbours.
            for (qsizetype i = 0; i < arr.size(); ++i)
                out.append(json::requireObject(arr.at(i), QStringLiteral("data[%1]").arg(i)));
            return out;
        },
        {{QStringLiteral("vanity_number"), vanityNumber}});
}

QCoro::Task<Result<int>> ContactApi::getTeamInviteStatus(qint64 inviteId)
{
    return HttpClient::instance().api().get<int>(
        QStringLiteral("/merchant-team/invite/status"),
        [](const QJsonValue &v) {
            // Read without a default, since a made-up number could pass for a real status.
            return json::JsonReader(v, QStringLiteral("data")).requiredInteger<int>(QStringLiteral("status"));
        },
        {{QStringLiteral("invite_id"), inviteId}});
}

QCoro::Task<Result<Unit>> ContactApi::handleTeamInvite(qint64 inviteId, bool accept)
{
    OrderedJson body;
    body.add(QStringLiteral("invite_id"), inviteId).add(QStringLiteral("accept"), accept);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/merchant-team/invite/handle"), body);
}
