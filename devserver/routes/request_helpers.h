#pragma once

// Small readers for JSON request bodies; a member of the wrong kind reads as absent.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <optional>

namespace devserver::body {

// A UTF-16 text with a surrogate that is not half of a pair: "\ud800" in JSON decodes to one,
// and storing it as UTF-8 would silently make another character of it.
inline bool hasLoneSurrogate(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// Characters as the user counts them: a surrogate pair is one (the client's limits count so).
inline qsizetype characterCount(const QString &s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i, ++n) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
    }
    return n;
}

// Any text in the value (object keys included) with a lone surrogate.
inline bool hasLoneSurrogate(const QJsonValue &v)
{
    if (v.isString())
        return hasLoneSurrogate(v.toString());
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        return std::any_of(a.begin(), a.end(), [](const QJsonValue &e) { return hasLoneSurrogate(e); });
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (hasLoneSurrogate(it.key()) || hasLoneSurrogate(it.value()))
                return true;
        }
    }
    return false;
}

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
    // The range first: converting a double outside it (1e30) to an integer is undefined.
    if (!(d >= -9.0e15 && d <= 9.0e15) || d != double(qint64(d)))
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
