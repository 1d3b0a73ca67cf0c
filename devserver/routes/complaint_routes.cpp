/*
 * Accepts complaints about users or groups, stores them in an SQL table and lists them through a
 * development hook. submit checks the body, then the target, and inserts a row only when both
 * pass. Images are stored as compact JSON text that listHook parses back, so the two must keep to
 * the same format. registerComplaintRoutes creates the table before either handler can run.
 */
#include "routes/contact_routes.h"

#include "routes/contact_route_helpers.h"
#include "stores/database.h"
#include "dev_server.h"
#include "stores/group_store.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;
using namespace contact_routes;

// Counted by body::characterCount on the trimmed text. The error message spells out the number, so
// both have to change together, as with the image limit below.
constexpr int kMaxContent = 140;
constexpr int kMaxImages = 2;

// Can run at each start, because an existing table is left as it is with its rows. For the same
// reason a column added to this statement does not reach a table that already exists.
bool migrateTables(DevServer &server)
{
    QSqlQuery q(server.db());
    if (q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS complaints ("
                              " id INTEGER PRIMARY KEY,"
                              " reporter_accid TEXT NOT NULL,"
                              " target_type TEXT NOT NULL,"
                              " target_id TEXT NOT NULL,"
                              " content TEXT NOT NULL,"
                              " images TEXT NOT NULL,"
                              " created_at TEXT NOT NULL)")))
        return true;
    qWarning().noquote() << "[devserver] complaint table:" << q.lastError().text();
    return false;
}

bool isMediaAddress(const QString &url)
{
    return url.startsWith(QLatin1String("/uploads/")) || url.startsWith(QLatin1String("https://"))
           || url.startsWith(QLatin1String("http://"));
}

ApiReply submit(DevServer &server, const ApiRequest &req)
{
    const auto type = body::text(req.body, QStringLiteral("target_type"));
    const auto target = body::text(req.body, QStringLiteral("target_id"));
    const auto content = body::text(req.body, QStringLiteral("content"));
    const QJsonValue images = body::object(req.body).value(QStringLiteral("images"));
    // images may be left out, but an explicit null is refused, since it is neither an array nor
    // undefined.
    if (!type || !target || !content || !(images.isArray() || images.isUndefined()))
        return badRequest();
    // The trimmed text is what gets measured and stored, so blanks around it do not count towards
    // the limit.
    const QString text = content->trimmed();
    if (text.isEmpty())
        return badRequest(QStringLiteral("请描述投诉原因"));
    if (body::characterCount(text) > kMaxContent)
        return badRequest(QStringLiteral("投诉原因不能超过140个字"));
    // Absent images become an empty array, which is stored as "[]" and so satisfies the NOT NULL
    // column.
    const QJsonArray list = images.toArray();
    if (list.size() > kMaxImages)
        return badRequest(QStringLiteral("最多上传2张图片"));
    for (const QJsonValue &v : list) {
        if (!v.isString() || !isMediaAddress(v.toString()))
            return badRequest(QStringLiteral("图片地址无效"));
    }
    // The type decides which store must know the target. Only a user target can be the reporter,
    // so the self test belongs to this branch alone.
    if (*type == QLatin1String("user")) {
        if (!user_store::byAccid(server.db(), *target))
            return notFound(QStringLiteral("用户不存在"));
        if (*target == req.session->accid)
            return badRequest(QStringLiteral("不能投诉自己"));
    } else if (*type == QLatin1String("group")) {
        if (!group_store::byTid(server.db(), *target))
            return notFound(QStringLiteral("群不存在"));
    } else {
        return badRequest();
    }
    QSqlQuery q(server.db());
    // The values are bound by position and must stay in the order of the column list. The time is
    // stored as UTC in ISO format, whatever the local zone.
    if (!execSql(q,
                 QStringLiteral("INSERT INTO complaints (reporter_accid, target_type, target_id, content, images,"
                                " created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                 {req.session->accid, *type, *target, text,
                  QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}))
        return serverError();
    return ApiReply::ok();
}

// The stored complaints, newest last (tests and the demo look at them).
ApiReply listHook(DevServer &server, const ApiRequest &)
{
    QSqlQuery q(server.db());
    QJsonArray out;
    // The column order here fixes the indexes used in the loop below, so a column inserted in the
    // middle shifts every value after it.
    if (!execSql(q, QStringLiteral("SELECT reporter_accid, target_type, target_id, content, images FROM complaints"
                                   " ORDER BY id")))
        return serverError();
    while (q.next()) {
        out.append(QJsonObject{{QStringLiteral("reporter"), q.value(0).toString()},
                               {QStringLiteral("target_type"), q.value(1).toString()},
                               {QStringLiteral("target_id"), q.value(2).toString()},
                               {QStringLiteral("content"), q.value(3).toString()},
                               {QStringLiteral("images"),
                                QJsonDocument::fromJson(q.value(4).toString().toUtf8()).array()}});
    }
    return ApiReply::ok(out);
}

} // namespace

void registerComplaintRoutes(DevServer &server)
{
    migrateTables(server);
    DevServer *s = &server;
    s->registerApi(M::Post, QStringLiteral("/complaints"), Auth::Required,
                   [s](const ApiRequest &req) { return submit(*s, req); });
    // The same path as the public route but registered separately with registerDev, and only with
    // the development API on. Ordinary clients can file complaints but not list them.
    if (s->config().devApi)
        s->registerDev(M::Get, QStringLiteral("/complaints"), [s](const ApiRequest &req) { return listHook(*s, req); });
}

} // namespace devserver
