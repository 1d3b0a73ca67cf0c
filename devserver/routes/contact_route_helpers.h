#pragma once

// Answers and readers shared by the contacts, groups, merchant team and complaint routes.

#include "stores/database.h"
#include "dev_server.h"
#include "stores/user_store.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QString>

#include <optional>

namespace devserver::contact_routes {

inline ApiReply badRequest(const QString &message = QStringLiteral("请求参数有误"))
{
    return ApiReply::error(1000, message, 400);
}

inline ApiReply notFound(const QString &message)
{
    return ApiReply::error(404, message, 404);
}

inline ApiReply forbidden(const QString &message)
{
    return ApiReply::error(403, message, 403);
}

inline ApiReply serverError()
{
    return ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
}

// A non-negative decimal query value; `fallback` when absent, none when malformed.
inline std::optional<int> pageNumber(const QString &text, int fallback)
{
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0)
        return std::nullopt;
    return v;
}

// A vanity number as the search fields send it: digits only.
inline std::optional<qint64> vanityNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

inline std::optional<UserRecord> userByVanity(DevServer &server, qint64 vanity)
{
    QSqlQuery q(server.db());
    if (!execSql(q, QStringLiteral("SELECT id FROM users WHERE vanity_number = ?"), {vanity}) || !q.next())
        return std::nullopt;
    return user_store::byId(server.db(), q.value(0).toLongLong());
}

// Media paths below the server become absolute addresses (for answers the client shows as they are).
inline QString absoluteMediaUrl(DevServer &server, const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return path;
    return server.baseUrl() + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
}

} // namespace devserver::contact_routes
