#pragma once

// Strict, typed reading of backend JSON.
//
// Two kinds of decode failure are kept apart:
//  - JsonTypeError: a value of the wrong kind, a missing required member, a
//    number that does not fit. ApiClient turns it into "数据解析失败: <description>".
//  - JsonFormatError: a value of the right kind whose content is unusable
//    (a wallet balance text of letters). It ends the call with an error.
// Neither ever leads to undefined behaviour: huge numbers, nulls and wrong kinds
// are all reported.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace json {

class JsonError : public std::runtime_error {
public:
    explicit JsonError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    const QString &description() const { return m_description; }

private:
    QString m_description;
};

class JsonTypeError : public JsonError {
public:
    using JsonError::JsonError;
};

class JsonFormatError : public JsonError {
public:
    using JsonError::JsonError;
};

// The JSON kind of a value as a short word for error texts ("null", "string", ...).
QString kindName(const QJsonValue &v);

// Parses any JSON text, scalars at the top level included. nullopt when it is not JSON.
std::optional<QJsonValue> parse(const QByteArray &text);

// A number that is integral and representable in I; nullopt otherwise.
template <class I>
std::optional<I> integralValue(const QJsonValue &v)
{
    static_assert(std::is_integral_v<I>);
    if (!v.isDouble())
        return std::nullopt;
    // toInteger answers the fallback for anything that is not a whole qint64;
    // two different fallbacks tell a real value from the fallback.
    const qint64 a = v.toInteger(0);
    const qint64 b = v.toInteger(1);
    if (a != b)
        return std::nullopt;
    if constexpr (!std::is_same_v<I, qint64>) {
        if (a < qint64(std::numeric_limits<I>::min()) || a > qint64(std::numeric_limits<I>::max()))
            return std::nullopt;
    }
    return I(a);
}

// Any finite number truncated towards zero, when it fits in I.
template <class I>
std::optional<I> truncatedValue(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    if (v.toInteger(0) == v.toInteger(1))
        return integralValue<I>(v);
    const double d = v.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    // A double with a fraction is below 2^53 in magnitude, so the cast is safe.
    const double t = std::trunc(d);
    if (std::fabs(t) >= 9007199254740992.0)
        return std::nullopt;
    const qint64 i = qint64(t);
    if constexpr (!std::is_same_v<I, qint64>) {
        if (i < qint64(std::numeric_limits<I>::min()) || i > qint64(std::numeric_limits<I>::max()))
            return std::nullopt;
    }
    return I(i);
}

// Parses a floating-point text the way an ordinary parser would (surrounding blanks
// allowed); nullopt when it does not parse or is not finite.
std::optional<double> parseDouble(const QString &text);

// ISO 8601 date and time; a blank may stand for the "T"; no zone means local time.
std::optional<QDateTime> parseDateTime(const QString &text);

// Reads the members of one JSON object. `context` names the object in error texts.
class JsonReader {
public:
    // The value must be an object; otherwise a JsonTypeError.
    explicit JsonReader(const QJsonValue &value, QString context = {});
    explicit JsonReader(QJsonObject object, QString context = {});

    const QJsonObject &object() const { return m_object; }
    const QString &context() const { return m_context; }

    // Present and not null.
    bool has(const QString &key) const;
    QJsonValue value(const QString &key) const { return m_object.value(key); }

    // Texts.
    QString requiredString(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    QString stringOr(const QString &key, const QString &fallback) const;

    // A number of any kind, truncated towards zero; required.
    template <class I = qint64>
    I requiredTruncated(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        if (auto r = truncatedValue<I>(v))
            return *r;
        throw typeError(key, v, numberWord<I>());
    }
    // A number truncated towards zero, or none when absent.
    template <class I = qint64>
    std::optional<I> optionalTruncated(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return std::nullopt;
        if (auto r = truncatedValue<I>(v))
            return r;
        throw typeError(key, v, numberWord<I>());
    }
    // An integral number; `fallback` when absent.
    template <class I = qint64>
    I integerOr(const QString &key, I fallback) const
    {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return fallback;
        if (auto r = integralValue<I>(v))
            return *r;
        throw typeError(key, v, integerWord<I>());
    }
    template <class I = qint64>
    I requiredInteger(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        if (auto r = integralValue<I>(v))
            return *r;
        throw typeError(key, v, integerWord<I>());
    }

    bool boolOr(const QString &key, bool fallback) const;
    // A JSON number as floating; `fallback` when absent; other kinds are type errors.
    double numberOr(const QString &key, double fallback) const;

    std::optional<QJsonObject> optionalObject(const QString &key) const;
    QJsonObject requiredObject(const QString &key) const;
    // The array, or empty when absent.
    QJsonArray arrayOr(const QString &key) const;

    // A reader for a nested object member (required).
    JsonReader child(const QString &key) const;
    QString path(const QString &key) const;

    JsonTypeError typeError(const QString &key, const QJsonValue &actual, const QString &expected) const;

    static bool isAbsent(const QJsonValue &v) { return v.isNull() || v.isUndefined(); }

private:
    template <class I>
    static QString numberWord()
    {
        return sizeof(I) <= 4 ? QStringLiteral("number (32-bit)") : QStringLiteral("number");
    }
    template <class I>
    static QString integerWord()
    {
        return sizeof(I) <= 4 ? QStringLiteral("integer (32-bit)") : QStringLiteral("integer");
    }

    QJsonObject m_object;
    QString m_context;
};

// The value must be an object; `what` names it in the error text.
QJsonObject requireObject(const QJsonValue &v, const QString &what = QStringLiteral("data"));
QJsonArray requireArray(const QJsonValue &v, const QString &what = QStringLiteral("data"));

} // namespace json
