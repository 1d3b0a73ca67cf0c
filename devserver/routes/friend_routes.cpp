/*
 * Serves the friend side of the contact API: listing friends, finding a user by number, sending a
 * friend request, and listing, accepting or removing requests. No table here holds friendships as
 * such: friendList derives them from friend_requests rows with status 1, so accepting a request is
 * what makes two users friends. The handlers are plain functions taking the server and the parsed
 * request; registerFriendRoutes binds them to paths after creating the table that deleteRequest
 * writes and requestList reads. Expiry is worked out from the creation time at each check, not
 * stored. registerContactRoutes at the end starts these routes together with the other contact
 * groups.
 */
#include "routes/contact_routes.h"

#include "im/cache_sync.h"
#include "routes/contact_route_helpers.h"
#include "stores/database.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;
using namespace contact_routes;

// The page bounds are hard limits: a larger limit or page_size is refused with badRequest, not cut
// down to the bound.
constexpr int kMaxFriendPage = 10000;
constexpr int kMaxRequestPage = 100;
// Compared with QString::size(), which counts UTF-16 units, so an emoji outside the basic plane
// uses up two of the 100.
constexpr int kMaxMessageLength = 100;
// 30 days come to 2,592,000 seconds; the LL suffix makes the product 64-bit, like the epoch
// differences it is compared with.
constexpr qint64 kRequestLifetimeSecs = 30LL * 24 * 60 * 60;

// Separate codes let a client tell the refusals apart: sendRequest answers with the first three,
// handleRequest with the last two.
constexpr int kSelfRequest = 1301;
constexpr int kAlreadyFriends = 1302;
constexpr int kDuplicateRequest = 1303;
constexpr int kRequestExpired = 1304;
constexpr int kRequestHandled = 1305;

// Creates the table if it is absent and keeps existing rows, so it can run at each start; a
// failure is logged with the SQL error.
bool migrateTables(DevServer &server)
{
    // A request removed from one party's list stays in the other party's list.
    QSqlQuery q(server.db());
    // The composite key allows one row per request and party, which is what lets deleteRequest
    // repeat its insert without effect.
    if (q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS friend_request_hidden ("
                              " request_id INTEGER NOT NULL,"
                              " accid TEXT NOT NULL,"
                              " PRIMARY KEY (request_id, accid))")))
        return true;
    qWarning().noquote() << "[devserver] friend tables:" << q.lastError().text();
    return false;
}

// A friend_requests row copied out of its query, so the handlers can go on checking it after that
// query object is gone.
struct RequestRow {
    qint64 id = 0;
    QString from;
    QString to;
    QString message;
    // 0 is the value hasPendingRequest looks for, 1 the value friendList reads as a friendship.
    int status = 0;
    QString createdAt;
};

// Gives nullopt both when the query fails and when no row has this id, so callers answer "not
// found" in either case.
std::optional<RequestRow> requestById(DevServer &server, qint64 id)
{
    QSqlQuery q(server.db());
    if (!execSql(q,
                 QStringLiteral("SELECT id, from_accid, to_accid, message, status, created_at FROM friend_requests"
                                " WHERE id = ?"),
                 {id})
        || !q.next())
        return std::nullopt;
    return RequestRow{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                      q.value(3).toString(),   q.value(4).toInt(),    q.value(5).toString()};
}

// Only a pending row can expire, and one whose created_at does not parse counts as not expired.
// The comparison is strict: at an age of exactly 2,592,000 seconds the request can still be
// accepted, one second later it cannot.
bool isExpired(DevServer &server, const RequestRow &row)
{
    const QDateTime created = QDateTime::fromString(row.createdAt, Qt::ISODate);
    return row.status == friend_request_store::kPending && created.isValid()
           && server.nowSecs() - created.toSecsSinceEpoch() > kRequestLifetimeSecs;
}

// Looks in one direction only, from sender to recipient, so two users may each have a request
// pending with the other. handleRequest has to cope with both of them being accepted.
bool hasPendingRequest(DevServer &server, const QString &from, const QString &to)
{
    QSqlQuery q(server.db());
    // Only the newest pending row is examined. An expired row keeps status 0, so the age test is
    // what lets a user ask again after, say, 31 days.
    return execSql(q,
                   QStringLiteral("SELECT created_at FROM friend_requests WHERE from_accid = ? AND to_accid = ?"
                                  " AND status = 0 ORDER BY id DESC"),
                   {from, to})
           && q.next()
           && server.nowSecs() - QDateTime::fromString(q.value(0).toString(), Qt::ISODate).toSecsSinceEpoch()
                  <= kRequestLifetimeSecs;
}

// Returns an empty object for an unknown account; requestList relies on that to send null in its
// place.
QJsonObject partyJson(DevServer &server, const QString &accid)
{
    const auto user = user_store::byAccid(server.db(), accid);
    if (!user)
        return {};
    QJsonObject o;
    o.insert(QStringLiteral("id"), user->id);
    o.insert(QStringLiteral("accid"), user->accid);
    o.insert(QStringLiteral("nickname"), user->nickname);
    o.insert(QStringLiteral("avatar"), user->avatar ? QJsonValue(*user->avatar) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("role"), user->role);
    o.insert(QStringLiteral("vanity_number"), user->vanityNumber);
    return o;
}

// The sort key of a friend: letters first in order, "#" last, then the nickname.
QString sortKey(const UserRecord &u)
{
    const QString initial = u.nameInitial.isEmpty() ? QStringLiteral("#") : u.nameInitial;
    // U+FFFF sorts after any letter, which puts the "#" group last. The tab separates the parts,
    // so "B" with nickname "Bob" gives "B\tBob" and is ordered by initial before nickname.
    return (initial == QLatin1String("#") ? QStringLiteral("\uffff") : initial) + QLatin1Char('\t') + u.nickname;
}

// ---- friends

ApiReply friendList(DevServer &server, const ApiRequest &req)
{
    const auto limit = pageNumber(req.queryValue(QStringLiteral("limit")), 30);
    const QString cursorText = req.queryValue(QStringLiteral("cursor"));
    // The cursor is an offset written as text, as handed out in next_cursor; without one the list
    // starts at 0.
    const auto offset = cursorText.isEmpty() ? std::optional<int>(0) : pageNumber(cursorText, 0);
    if (!limit || *limit < 1 || *limit > kMaxFriendPage || !offset)
        return badRequest();
    const QString me = req.session->accid;
    QSqlQuery q(server.db());
    // The CASE picks whichever party is not the caller, since a friendship counts no matter who
    // sent the request. All three placeholders take the caller's accid.
    if (!execSql(q,
                 QStringLiteral("SELECT id, CASE WHEN from_accid = ? THEN to_accid ELSE from_accid END"
                                " FROM friend_requests WHERE status = 1 AND (from_accid = ? OR to_accid = ?)"
                                " ORDER BY id"),
                 {me, me, me}))
        return serverError();
    struct Entry {
        qint64 id;
        UserRecord user;
    };
    QList<Entry> entries;
    // Two users who accepted each other's requests have two rows with status 1. The set keeps the
    // first, which has the lowest id because of ORDER BY, and that id is the one reported for the
    // friend.
    QSet<QString> seen;
    while (q.next()) {
        const QString other = q.value(1).toString();
        if (seen.contains(other))
            continue;
        if (const auto user = user_store::byAccid(server.db(), other)) {
            seen.insert(other);
            entries.append({q.value(0).toLongLong(), *user});
        }
    }
    // Sorting needs user records, so it happens here and not in SQL, over all friends before the
    // page is cut. Being stable, it leaves equal keys in request order, which keeps page borders
    // steady between calls.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return sortKey(a.user) < sortKey(b.user); });
    QJsonArray friends;
    // With 45 friends and limit 30, offset 0 gives end 30, has_more true and next_cursor "30"; the
    // next call gives end 45, has_more false and a null cursor. An offset beyond the list makes
    // end smaller than i, so the page is empty.
    const int end = std::min<int>(entries.size(), *offset + *limit);
    for (int i = *offset; i < end; ++i) {
        const UserRecord &u = entries[i].user;
        QJsonObject o;
        o.insert(QStringLiteral("id"), entries[i].id);
        o.insert(QStringLiteral("accid"), u.accid);
        o.insert(QStringLiteral("nickname"), u.nickname);
        o.insert(QStringLiteral("avatar"), u.avatar ? QJsonValue(*u.avatar) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("alias"), QStringLiteral(""));
        o.insert(QStringLiteral("role"), u.role);
        o.insert(QStringLiteral("vanity_number"), u.vanityNumber);
        o.insert(QStringLiteral("name_initial"), u.nameInitial.isEmpty() ? QStringLiteral("#") : u.nameInitial);
        friends.append(o);
    }
    const bool more = end < entries.size();
    QJsonObject data{{QStringLiteral("friends"), friends}, {QStringLiteral("has_more"), more}};
    data.insert(QStringLiteral("next_cursor"), more ? QJsonValue(QString::number(end)) : QJsonValue(QJsonValue::Null));
    return ApiReply::ok(data);
}

ApiReply searchFriend(DevServer &server, const ApiRequest &req)
{
    const auto vanity = vanityNumber(req.queryValue(QStringLiteral("vanity_number")));
    if (!vanity)
        return badRequest(QStringLiteral("请输入正确的璞梭号"));
    const auto user = userByVanity(server, *vanity);
    // An unused number is a normal search result: the reply succeeds without a user object.
    if (!user)
        return ApiReply::ok();
    QJsonObject o;
    o.insert(QStringLiteral("accid"), user->accid);
    o.insert(QStringLiteral("nickname"), user->nickname);
    o.insert(QStringLiteral("avatar"), user->avatar ? QJsonValue(*user->avatar) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("vanity_number"), user->vanityNumber);
    o.insert(QStringLiteral("is_friend"), friend_request_store::areFriends(server.db(), req.session->accid, user->accid));
    return ApiReply::ok(o);
}

// The checks run from cheap input tests to database lookups, and the first that fails decides the
// reply. Nothing is stored or notified until all have passed.
ApiReply sendRequest(DevServer &server, const ApiRequest &req)
{
    // A missing to_accid becomes an empty string and is refused below, while a missing message is
    // simply an empty one.
    const QString to = body::text(req.body, QStringLiteral("to_accid")).value_or(QString());
    const QString message = body::text(req.body, QStringLiteral("message")).value_or(QString());
    const QString me = req.session->accid;
    if (to.isEmpty() || message.size() > kMaxMessageLength)
        return badRequest();
    if (!user_store::byAccid(server.db(), to))
        return notFound(QStringLiteral("用户不存在"));
    if (to == me)
        return ApiReply::error(kSelfRequest, QStringLiteral("不能添加自己为好友"));
    if (friend_request_store::areFriends(server.db(), me, to))
        return ApiReply::error(kAlreadyFriends, QStringLiteral("对方已经是你的好友"));
    if (hasPendingRequest(server, me, to))
        return ApiReply::error(kDuplicateRequest, QStringLiteral("已发送过好友申请，请等待对方验证"));
    const auto id = friend_request_store::insert(server.db(), me, to, message);
    if (!id)
        return serverError();
    // The recipient is notified only once the row exists, so a failed insert causes no
    // notification.
    notifyFriendRequest(server, to);
    return ApiReply::ok(QJsonObject{{QStringLiteral("id"), *id}});
}

// ---- requests

ApiReply requestList(DevServer &server, const ApiRequest &req)
{
    const auto page = pageNumber(req.queryValue(QStringLiteral("page")), 1);
    const auto size = pageNumber(req.queryValue(QStringLiteral("page_size")), 20);
    if (!page || *page < 1 || !size || *size < 1 || *size > kMaxRequestPage)
        return badRequest();
    const QString me = req.session->accid;
    // Shared by the count and the page query so that total and list follow the same filter; both
    // must bind the caller's accid three times first. A request the caller has hidden is left out
    // of both.
    const QString where = QStringLiteral(" FROM friend_requests r WHERE (r.from_accid = ? OR r.to_accid = ?)"
                                         " AND NOT EXISTS (SELECT 1 FROM friend_request_hidden h"
                                         " WHERE h.request_id = r.id AND h.accid = ?)");
    QSqlQuery count(server.db());
    if (!execSql(count, QStringLiteral("SELECT COUNT(*)") + where, {me, me, me}) || !count.next())
        return serverError();
    QSqlQuery q(server.db());
    // Page 3 with size 20 skips 40 rows. The qint64 conversion keeps a very large page number from
    // overflowing int in the multiplication.
    if (!execSql(q,
                 QStringLiteral("SELECT r.id, r.from_accid, r.to_accid, r.message, r.status, r.created_at") + where
                     + QStringLiteral(" ORDER BY r.id DESC LIMIT ? OFFSET ?"),
                 {me, me, me, *size, qint64(*page - 1) * *size}))
        return serverError();
    QJsonArray list;
    while (q.next()) {
        const QString from = q.value(1).toString();
        const QString to = q.value(2).toString();
        QJsonObject o;
        o.insert(QStringLiteral("id"), q.value(0).toLongLong());
        const QJsonObject fromUser = partyJson(server, from);
        const QJsonObject toUser = partyJson(server, to);
        o.insert(QStringLiteral("from_user"), fromUser.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(fromUser));
        o.insert(QStringLiteral("to_user"), toUser.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(toUser));
        o.insert(QStringLiteral("message"), q.value(3).toString());
        o.insert(QStringLiteral("status"), q.value(4).toInt());
        o.insert(QStringLiteral("direction"), from == me ? QStringLiteral("sent") : QStringLiteral("received"));
        o.insert(QStringLiteral("created_at"), q.value(5).toString());
        list.append(o);
    }
    return ApiReply::ok(QJsonObject{{QStringLiteral("list"), list}, {QStringLiteral("total"), count.value(0).toInt()}});
}

// Accepts a request on behalf of its recipient. Status is tested before age, so a request already
// handled is reported as such however old it is.
ApiReply handleRequest(DevServer &server, const ApiRequest &req)
{
    bool ok = false;
    const qint64 id = req.pathArgs.value(0).toLongLong(&ok);
    const auto accept = body::flag(req.body, QStringLiteral("accept"));
    // Requests are only ever accepted; a refusal is not offered.
    if (!ok || !accept || !*accept)
        return badRequest();
    const auto row = requestById(server, id);
    if (!row)
        return notFound(QStringLiteral("好友申请不存在"));
    if (row->to != req.session->accid)
        return forbidden(QStringLiteral("只能处理发给自己的好友申请"));
    if (row->status != friend_request_store::kPending)
        return ApiReply::error(kRequestHandled, QStringLiteral("该好友申请已处理"));
    if (isExpired(server, *row))
        return ApiReply::error(kRequestExpired, QStringLiteral("好友申请已过期"));
    // Must be read before accept(), which itself makes the two friends. If a crossing request was
    // accepted earlier, the IM service already has the pair and addFriend is skipped.
    const bool wereFriends = friend_request_store::areFriends(server.db(), row->from, row->to);
    if (!friend_request_store::accept(server.db(), id))
        return serverError();
    if (!wereFriends)
        server.im().addFriend(row->from, row->to);
    return ApiReply::ok();
}

// Hides the request from the caller's own list only. The friend_requests row stays, so an accepted
// friendship survives and a pending request can still be accepted.
ApiReply deleteRequest(DevServer &server, const ApiRequest &req)
{
    bool ok = false;
    const qint64 id = req.pathArgs.value(0).toLongLong(&ok);
    if (!ok)
        return badRequest();
    const auto row = requestById(server, id);
    const QString me = req.session->accid;
    if (!row)
        return notFound(QStringLiteral("好友申请不存在"));
    if (row->from != me && row->to != me)
        return forbidden(QStringLiteral("无权删除该好友申请"));
    QSqlQuery q(server.db());
    // Removing the same request twice succeeds, as the second insert is ignored.
    if (!execSql(q, QStringLiteral("INSERT OR IGNORE INTO friend_request_hidden (request_id, accid) VALUES (?, ?)"),
                 {id, me}))
        return serverError();
    return ApiReply::ok();
}

} // namespace

// The table is created before the routes are added because two of the handlers query it.
void registerFriendRoutes(DevServer &server)
{
    migrateTables(server);
    DevServer *s = &server;
    // Turns a handler function into the one-argument callable that registerApi takes. It captures
    // the server pointer by value, so the server must outlive the registered routes.
    const auto bind = [s](ApiReply (*fn)(DevServer &, const ApiRequest &)) {
        return [s, fn](const ApiRequest &req) { return fn(*s, req); };
    };
    s->registerApi(M::Get, QStringLiteral("/friends/list"), Auth::Required, bind(friendList));
    s->registerApi(M::Get, QStringLiteral("/friends/search"), Auth::Required, bind(searchFriend));
    s->registerApi(M::Post, QStringLiteral("/friends/request"), Auth::Required, bind(sendRequest));
    s->registerApi(M::Get, QStringLiteral("/friends/requests"), Auth::Required, bind(requestList));
    s->registerApi(M::Post, QStringLiteral("/friends/requests/{id}/handle"), Auth::Required, bind(handleRequest));
    s->registerApi(M::Delete, QStringLiteral("/friends/requests/{id}"), Auth::Required, bind(deleteRequest));
}

} // namespace devserver

namespace devserver {

// Single entry point for the contact API: a new group of contact routes has to be called from here
// to be served.
void registerContactRoutes(DevServer &server)
{
    registerFriendRoutes(server);
    registerGroupRoutes(server);
    registerMerchantTeamRoutes(server);
    registerComplaintRoutes(server);
}

} // namespace devserver
