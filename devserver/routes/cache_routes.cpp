/*
 * Serves user and group profiles, active order teams and friend-request notices, and offers
 * development hooks that create groups, orders and notifications. Handlers are free functions that
 * take the server and the parsed request, read or write through the store namespaces on
 * server.db(), and return an ApiReply. They keep no state of their own between calls. Hooks that
 * touch the IM side validate first, write the stores next and send notices or cards last.
 * registerCacheRoutes migrates the tables before it binds the handlers.
 */
#include "routes/cache_routes.h"

#include "stores/cache_records.h"
#include "im/cache_sync.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "stores/order_store.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

// The application code carried in the reply, separate from the HTTP status 400 that badRequest
// passes beside it.
constexpr int kBadRequest = 1000;
// A batch of 200 is accepted and 201 is refused. The count is taken before duplicates are dropped.
constexpr int kMaxBatch = 200;
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// uses up two of the 64.
constexpr int kMaxNameLength = 64;

ApiReply badRequest(const QString &message = QStringLiteral("请求参数有误"))
{
    return ApiReply::error(kBadRequest, message, 400);
}

ApiReply notFound(const QString &message)
{
    return ApiReply::error(404, message, 404);
}

ApiReply forbidden(const QString &message)
{
    return ApiReply::error(403, message, 403);
}

// The && chain stops at the first store that fails, so the stores after it are not migrated and
// the logged error belongs to the one that failed.
bool migrateTables(DevServer &server)
{
    QString error;
    const QSqlDatabase db = server.db();
    if (group_store::migrate(db, &error) && order_store::migrate(db, &error)
        && friend_request_store::migrate(db, &error))
        return true;
    qWarning().noquote() << "[devserver] cache tables:" << error;
    return false;
}

// ---- backend endpoints ----

ApiReply batchProfile(DevServer &server, const ApiRequest &req)
{
    // A missing key reads as an undefined value, which is not an array, so one test covers both an
    // absent field and a wrong type.
    const QJsonValue accids = body::object(req.body).value(QStringLiteral("accids"));
    if (!accids.isArray())
        return badRequest();
    const QJsonArray list = accids.toArray();
    if (list.size() > kMaxBatch)
        return badRequest(QStringLiteral("一次最多查询%1个用户").arg(kMaxBatch));
    // Looked up once for the whole batch. It is empty when the session's user has no row any more,
    // and balanceVisible then receives a null caller.
    const auto caller = user_store::byId(server.db(), req.session->userId);
    QJsonObject out;
    for (const QJsonValue &v : list) {
        // A single entry that is not a string fails the whole batch, even when profiles were
        // already collected.
        if (!v.isString())
            return badRequest();
        const QString accid = v.toString();
        // The answer is keyed by accid, so ["a", "b", "a"] yields two entries and the second "a"
        // costs no further lookup.
        if (out.contains(accid))
            continue;
        // Unknown accounts are left out of the answer.
        if (const auto user = user_store::byAccid(server.db(), accid))
            out.insert(accid, cache_records::userProfileJson(
                                  server, *user, cache_records::balanceVisible(caller ? &*caller : nullptr, *user)));
    }
    return ApiReply::ok(out);
}

ApiReply userProfile(DevServer &server, const ApiRequest &req)
{
    const auto user = user_store::byAccid(server.db(), req.pathArgs.value(0));
    if (!user)
        return notFound(QStringLiteral("用户不存在"));
    // The same visibility rule as in batchProfile, so that both endpoints agree on who sees a
    // balance.
    const auto caller = user_store::byId(server.db(), req.session->userId);
    return ApiReply::ok(cache_records::userProfileJson(
        server, *user, cache_records::balanceVisible(caller ? &*caller : nullptr, *user)));
}

// Existence is tested before membership: an unknown tid gives 404, a known group the caller does
// not belong to gives 403.
ApiReply groupByTid(DevServer &server, const ApiRequest &req)
{
    const auto group = group_store::byTid(server.db(), req.pathArgs.value(0));
    if (!group)
        return notFound(QStringLiteral("群不存在"));
    if (!group_store::isMember(server.db(), group->tid, req.session->accid))
        return forbidden(QStringLiteral("你不是该群成员"));
    return ApiReply::ok(cache_records::groupProfileJson(server, *group));
}

// Gives one entry for each tid the order store reports for the caller. An entry carries order_no
// and status when a latest order is found, and otherwise just the tid.
ApiReply activeConversations(DevServer &server, const ApiRequest &req)
{
    QJsonArray out;
    for (const QString &tid : order_store::activeTidsFor(server.db(), req.session->accid)) {
        QJsonObject item{{QStringLiteral("tid"), tid}};
        if (const auto order = order_store::latestForTeam(server.db(), tid)) {
            item.insert(QStringLiteral("order_no"), order->orderNo);
            item.insert(QStringLiteral("status"), statusNumber(order->status));
        }
        out.append(item);
    }
    return ApiReply::ok(out);
}

ApiReply unreadRequestCount(DevServer &server, const ApiRequest &req)
{
    return ApiReply::ok(
        QJsonObject{{QStringLiteral("count"), friend_request_store::unreadCount(server.db(), req.session->accid)}});
}

ApiReply markNotificationSeen(DevServer &server, const ApiRequest &req)
{
    // A missing type is refused in the same way as an unknown one, so a notice is not marked seen
    // by accident.
    const auto type = body::text(req.body, QStringLiteral("type"));
    if (!type || *type != QLatin1String("friend_request"))
        return badRequest(QStringLiteral("不支持的通知类型"));
    friend_request_store::markSeen(server.db(), req.session->accid);
    return ApiReply::ok();
}

// ---- /_dev/ hooks ----

QStringList textList(const QJsonValue &v, bool *ok)
{
    // Turns a JSON array into a list in first-seen order without empty or repeated texts: ["a",
    // "", "b", "a"] becomes a, b. An absent or null value counts as an empty list and leaves *ok
    // true.
    QStringList out;
    *ok = v.isUndefined() || v.isNull() || v.isArray();
    // toArray() gives an empty array for any other type, so the loop does not run and *ok keeps
    // the value set above.
    for (const QJsonValue &e : v.toArray()) {
        if (!e.isString()) {
            *ok = false;
            // Later good entries do not set *ok back to true, so one bad entry marks the whole
            // list as bad.
            continue;
        }
        if (!e.toString().isEmpty() && !out.contains(e.toString()))
            out << e.toString();
    }
    return out;
}

ApiReply sendNotification(DevServer &server, const ApiRequest &req)
{
    const QString to = body::text(req.body, QStringLiteral("to")).value_or(QString());
    const QString type = body::text(req.body, QStringLiteral("type")).value_or(QString());
    // The recipient needs an account on the IM service. A row in the user store is not what is
    // tested here.
    if (to.isEmpty() || !server.im().hasAccount(to))
        return notFound(QStringLiteral("账号不存在"));
    // Checked before the type is looked at, so a role of 7 is refused even for a friend_request
    // notice, which does not use it.
    const auto role = body::integer(req.body, QStringLiteral("role"));
    if (role && (*role < 0 || *role > 4))
        return badRequest(QStringLiteral("role 必须是 0 到 4"));
    if (type == QLatin1String("friend_request")) {
        notifyFriendRequest(server, to);
    } else if (type == QLatin1String("user_banned")) {
        notifyUserBanned(server, to);
    } else if (type == QLatin1String("user_verified")) {
        notifyUserVerified(server, to, role ? std::optional<int>(int(*role)) : std::nullopt);
    } else if (type == QLatin1String("user_role_changed")) {
        // The user whose role changed may differ from the recipient. Without an accid the
        // recipient is taken as the subject.
        const QString subject = body::text(req.body, QStringLiteral("accid")).value_or(to);
        std::optional<int> newRole = role ? std::optional<int>(int(*role)) : std::nullopt;
        // Without an explicit role the subject's stored role is announced. The request fails when
        // neither is available.
        if (!newRole) {
            if (const auto user = user_store::byAccid(server.db(), subject))
                newRole = user->role;
        }
        if (!newRole)
            return badRequest(QStringLiteral("需要 role"));
        notifyUserRoleChanged(server, to, subject, *newRole);
    } else {
        return badRequest(QStringLiteral("type 必须是 friend_request、user_banned、user_verified 或 user_role_changed"));
    }
    return ApiReply::ok();
}

ApiReply createFriendRequest(DevServer &server, const ApiRequest &req)
{
    const QString from = body::text(req.body, QStringLiteral("from")).value_or(QString());
    const QString to = body::text(req.body, QStringLiteral("to")).value_or(QString());
    // Both ends must exist before the insert. A request to oneself passes this test and is left to
    // the store, which answers with no id.
    if (!user_store::byAccid(server.db(), from) || !user_store::byAccid(server.db(), to))
        return notFound(QStringLiteral("用户不存在"));
    const auto id = friend_request_store::insert(server.db(), from, to,
                                                 body::text(req.body, QStringLiteral("message")).value_or(QString()));
    if (!id)
        return badRequest(QStringLiteral("不能向自己发送好友申请"));
    // Sent after the insert, so a client that reacts by asking for its unread count can already
    // find the new row.
    notifyFriendRequest(server, to);
    return ApiReply::ok(QJsonObject{{QStringLiteral("id"), *id}});
}

// Reads the order part of a group creation; the message says what does not fit.
std::optional<OrderRecord> orderFrom(DevServer &server, const QJsonObject &o, const QString &owner, QString *message)
{
    OrderRecord order;
    order.orderNo = o.value(QStringLiteral("order_no")).toString();
    if (order_store::byNo(server.db(), order.orderNo)) {
        *message = QStringLiteral("订单号已存在");
        return std::nullopt;
    }
    // The default applies when the field is absent or not a string. An explicit empty string stays
    // empty and does not fall back to the owner.
    order.merchantAccid = o.value(QStringLiteral("merchant_accid")).toString(owner);
    order.playerAccid = o.value(QStringLiteral("player_accid")).toString();
    order.customerServiceAccid = o.value(QStringLiteral("customer_service_accid")).toString();
    // Empty accounts are skipped because an order may lack a player or customer service. A filled
    // one must name a known user.
    for (const QString &accid : {order.merchantAccid, order.playerAccid, order.customerServiceAccid}) {
        if (!accid.isEmpty() && !user_store::byAccid(server.db(), accid)) {
            *message = QStringLiteral("用户不存在: ") + accid;
            return std::nullopt;
        }
    }
    // An absent or null amount takes the fallback text, which goes through the same parser as a
    // supplied value. A value that is present but malformed gives none and is reported, not
    // replaced by the fallback.
    const auto cents = [&](const char *key, const char *fallback) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        return order_store::parseCents(v.isUndefined() || v.isNull() ? QJsonValue(QLatin1String(fallback)) : v);
    };
    const auto amount = cents("amount", "100.00");
    const auto deposit = cents("deposit", "0.00");
    if (!amount || !deposit) {
        *message = QStringLiteral("金额格式不正确");
        return std::nullopt;
    }
    order.amountCents = *amount;
    order.depositCents = *deposit;
    // Defaults to one day from now in local time. A supplied text is taken as it stands, with no
    // check of its format.
    order.deadline = o.value(QStringLiteral("deadline"))
                         .toString(QDateTime::currentDateTime().addDays(1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    order.remark = o.value(QStringLiteral("remark")).toString();
    const QJsonValue status = o.value(QStringLiteral("status"));
    // An absent status means in progress, but an explicit null is refused because it is neither
    // undefined nor a number. toInt(-1) turns a fraction such as 2.5 into -1, which lies outside 0
    // to 6.
    const auto known = status.isUndefined() ? std::optional(OrderStatus::InProgress)
                       : status.isDouble()      ? orderStatusFrom(status.toInt(-1))
                                                : std::nullopt;
    if (!known) {
        *message = QStringLiteral("订单状态必须是 0 到 6");
        return std::nullopt;
    }
    order.status = *known;
    return order;
}

// Every field, including the nested order, is checked before createGroup is called, so a refused
// request leaves nothing behind.
ApiReply createGroupHook(DevServer &server, const ApiRequest &req)
{
    const QJsonObject b = body::object(req.body);
    const QString owner = b.value(QStringLiteral("owner")).toString();
    if (!user_store::byAccid(server.db(), owner))
        return notFound(QStringLiteral("群主不存在"));
    // Each list has its own flag, because textList overwrites the flag it is given and a shared
    // one would lose the first result.
    bool ok = true;
    const QStringList members = textList(b.value(QStringLiteral("members")), &ok);
    bool adminsOk = true;
    const QStringList admins = textList(b.value(QStringLiteral("admins")), &adminsOk);
    if (!ok || !adminsOk)
        return badRequest(QStringLiteral("members 和 admins 必须是账号数组"));
    // An absent name takes the default, while a name of blanks trims to nothing and is refused.
    // The length is measured after trimming.
    const QString name = b.value(QStringLiteral("name")).toString(QStringLiteral("新群聊")).trimmed();
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return badRequest(QStringLiteral("群名称无效"));
    const int groupType = int(body::integer(req.body, QStringLiteral("group_type")).value_or(1));
    if (groupType != 1 && groupType != 2)
        return badRequest(QStringLiteral("group_type 必须是 1 或 2"));

    std::optional<OrderRecord> order;
    const QJsonValue orderValue = b.value(QStringLiteral("order"));
    // Three cases: an object is parsed into an order, an absent or null value means a group
    // without one, and anything else is refused.
    if (orderValue.isObject()) {
        QString message;
        order = orderFrom(server, orderValue.toObject(), owner, &message);
        if (!order)
            return badRequest(message);
    } else if (!orderValue.isUndefined() && !orderValue.isNull()) {
        return badRequest(QStringLiteral("order 必须是对象"));
    }
    NewGroup group;
    group.owner = owner;
    group.name = name;
    group.members = members;
    group.admins = admins;
    group.groupType = groupType;
    group.avatar = b.value(QStringLiteral("avatar")).toString();
    group.announcement = b.value(QStringLiteral("announcement")).toString();
    group.scrolling = b.value(QStringLiteral("scrolling")).toBool(false);
    group.order = order;
    // post_card sits inside the order object. Without an order, toObject() gives an empty object
    // and the value is true.
    group.postCreatedCard = orderValue.toObject().value(QStringLiteral("post_card")).toBool(true);
    QString error;
    const auto created = devserver::createGroup(server, group, &error);
    if (!created) {
        // The kind of failure is read from the start of the error text, so rewording that message
        // in createGroup would turn this 404 into a 500.
        const int code = error.startsWith(QStringLiteral("用户不存在")) ? 404 : 500;
        return ApiReply::error(code, error, code);
    }
    QJsonObject data;
    data.insert(QStringLiteral("tid"), created->tid);
    if (created->order)
        data.insert(QStringLiteral("order"), order_store::detailJson(*created->order));
    // Read back from the store, so the reply shows the group as it was saved and not as it was
    // requested.
    if (const auto saved = group_store::byTid(server.db(), created->tid))
        data.insert(QStringLiteral("group"), cache_records::groupProfileJson(server, *saved));
    return ApiReply::ok(data);
}

ApiReply orderCard(DevServer &server, const ApiRequest &req)
{
    const QString orderNo = body::text(req.body, QStringLiteral("order_no")).value_or(QString());
    const QString action = body::text(req.body, QStringLiteral("action")).value_or(QStringLiteral("modified"));
    if (!isOrderCardAction(action))
        return badRequest(QStringLiteral("未知的订单动作: ") + action);
    if (!order_store::byNo(server.db(), orderNo))
        return notFound(QStringLiteral("订单不存在"));
    // Testing for presence first separates an absent status, which leaves the order alone, from an
    // unusable one such as 9, which is refused before anything is written.
    if (body::has(req.body, QStringLiteral("status"))) {
        const auto number = body::integer(req.body, QStringLiteral("status"));
        const auto status = number ? orderStatusFrom(*number) : std::nullopt;
        if (!status)
            return badRequest(QStringLiteral("订单状态必须是 0 到 6"));
        // postOrderCard is given just the order number, so a new status must be stored before the
        // call for the card to be able to show it.
        order_store::setStatus(server.db(), orderNo, *status);
    }
    const ImSendOutcome sent =
        postOrderCard(server, orderNo, action, body::text(req.body, QStringLiteral("text")).value_or(QString()));
    // When sending fails, the IM code and text are passed on to the caller, and a status stored
    // above stays in place.
    if (sent.code != 0)
        return ApiReply::error(sent.code, sent.error);
    // The order is read again here so that the reply includes a status set by this same request.
    return ApiReply::ok(QJsonObject{{QStringLiteral("message"), sent.message},
                                    {QStringLiteral("order"),
                                     order_store::detailJson(*order_store::byNo(server.db(), orderNo))}});
}

ApiReply syncUserHook(DevServer &server, const ApiRequest &req)
{
    if (!syncUserToIm(server, body::text(req.body, QStringLiteral("accid")).value_or(QString())))
        return notFound(QStringLiteral("用户不存在"));
    return ApiReply::ok();
}

ApiReply syncGroupHook(DevServer &server, const ApiRequest &req)
{
    if (!syncGroupToIm(server, body::text(req.body, QStringLiteral("tid")).value_or(QString())))
        return notFound(QStringLiteral("群不存在"));
    return ApiReply::ok();
}

} // namespace

void registerCacheRoutes(DevServer &server)
{
    // The tables come first because the handlers bound below query them as soon as a request
    // arrives.
    migrateTables(server);
    // The handlers capture this pointer by value, so the server must outlive the routes registered
    // on it.
    DevServer *s = &server;
    // Adapts a handler that takes server and request to the callable of one argument that
    // registration expects. It accepts plain function pointers, so a handler cannot be a lambda
    // with captures.
    const auto bind = [s](ApiReply (*fn)(DevServer &, const ApiRequest &)) {
        return [s, fn](const ApiRequest &req) { return fn(*s, req); };
    };

    s->registerApi(M::Post, QStringLiteral("/users/batch-profile"), Auth::Required, bind(batchProfile));
    s->registerApi(M::Get, QStringLiteral("/user/profile/accid/{accid}"), Auth::Required, bind(userProfile));
    s->registerApi(M::Get, QStringLiteral("/groups/tid/{tid}"), Auth::Required, bind(groupByTid));
    s->registerApi(M::Get, QStringLiteral("/orders/active-conversations"), Auth::Required, bind(activeConversations));
    s->registerApi(M::Get, QStringLiteral("/friends/requests/unread-count"), Auth::Required, bind(unreadRequestCount));
    s->registerApi(M::Post, QStringLiteral("/notifications/mark-seen"), Auth::Required, bind(markNotificationSeen));

    // Everything below exists only with the development API switched on. A route meant for
    // ordinary clients has to be registered above this line.
    if (!s->config().devApi)
        return;
    s->registerDev(M::Post, QStringLiteral("/notifications/send"), bind(sendNotification));
    s->registerDev(M::Post, QStringLiteral("/friend-requests/create"), bind(createFriendRequest));
    s->registerDev(M::Post, QStringLiteral("/groups/create"), bind(createGroupHook));
    s->registerDev(M::Post, QStringLiteral("/sync/group"), bind(syncGroupHook));
    s->registerDev(M::Post, QStringLiteral("/orders/card"), bind(orderCard));
    s->registerDev(M::Post, QStringLiteral("/sync/user"), bind(syncUserHook));
}

} // namespace devserver
