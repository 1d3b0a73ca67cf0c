#pragma once

// Small readers for JSON request bodies; a member of the wrong kind reads as absent.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace devserver::body {

inline QJsonObject object(const QJsonValue &body)
{
    return body.isObject() ? body.toObject() : QJsonObject();
}

inline std::optional<QString> text(const QJsonValue &body, const QString &key)
{
    const QJsonValue v = object(body).value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Integers only: a JSON number with a fractional part does not count.
inline std::optional<qint64> integer(const QJsonValue &body, const QString &key)
{
    const QJsonValue v = object(body).value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d != double(qint64(d)) || d > 9.0e15 || d < -9.0e15)
        return std::nullopt;
    return qint64(d);
}

inline std::optional<bool> flag(const QJsonValue &body, const QString &key)
{
    const QJsonValue v = object(body).value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

inline bool has(const QJsonValue &body, const QString &key)
{
    return object(body).contains(key);
}

} // namespace devserver::body
