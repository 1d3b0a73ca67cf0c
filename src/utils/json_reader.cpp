/*
 * Turns JSON text into values and reads object members with strict kind checks. A reader holds one
 * object and the name of its place in the document; each getter looks up a key, treats null and
 * missing alike where a member is optional, and throws a JsonTypeError naming the full path when
 * the kind is wrong. The text parsers report failure differently: they return nullopt and leave
 * the error to the caller.
 */
#include "utils/json_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace json {

// Undefined is what a lookup of an absent key yields, so it is reported as "missing", apart from
// an explicit "null".
QString kindName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("missing");
}

std::optional<QJsonValue> parse(const QByteArray &text)
{
    // QJsonDocument takes only objects and arrays at the top; wrapping the text in an
    // array lets scalars through too. A trailing comment or second value still fails.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray arr = doc.array();
    // The wrapping also lets through texts that are not one value: an empty text becomes [] with
    // no elements, and "1,2" becomes [1,2] with two. Both are refused here.
    if (arr.size() != 1)
        return std::nullopt;
    return arr.at(0);
}

std::optional<double> parseDouble(const QString &text)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<QDateTime> parseDateTime(const QString &text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // An ISO date takes ten characters, so index 10 is the separator. The size test keeps a bare
    // date from being indexed past its end.
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    // The form with milliseconds is tried first, then the plain one.
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

// The context is set before the check because the error text uses it: context "data" with a null
// value gives "data: expected object, got null".
JsonReader::JsonReader(const QJsonValue &value, QString context) : m_context(std::move(context))
{
    if (!value.isObject())
        throw JsonTypeError(QStringLiteral("%1: expected object, got %2")
                                .arg(m_context.isEmpty() ? QStringLiteral("value") : m_context, kindName(value)));
    m_object = value.toObject();
}

JsonReader::JsonReader(QJsonObject object, QString context) : m_object(std::move(object)), m_context(std::move(context))
{
}

bool JsonReader::has(const QString &key) const
{
    return !isAbsent(m_object.value(key));
}

// Joins the names with a dot, so key "name" in context "user" becomes "user.name"; without a
// context the key stands alone.
QString JsonReader::path(const QString &key) const
{
    return m_context.isEmpty() ? key : m_context + QLatin1Char('.') + key;
}

// Builds the exception and leaves the throwing to the caller. Numbers are shown with their value,
// since a number can be refused for its range or fraction: 3000000000 read as a 32-bit integer
// gives "expected integer (32-bit), got number 3000000000".
JsonTypeError JsonReader::typeError(const QString &key, const QJsonValue &actual, const QString &expected) const
{
    QString got = kindName(actual);
    if (actual.isDouble())
        got += QLatin1Char(' ') + QString::number(actual.toDouble(), 'g', 17);
    return JsonTypeError(QStringLiteral("\"%1\": expected %2, got %3").arg(path(key), expected, got));
}

// Null and missing both throw, while an empty string is accepted.
QString JsonReader::requiredString(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (!v.isString())
        throw typeError(key, v, QStringLiteral("string"));
    return v.toString();
}

std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        throw typeError(key, v, QStringLiteral("string or null"));
    return v.toString();
}

// The fallback replaces null or missing, not an empty string; a wrong kind still throws through
// optionalString.
QString JsonReader::stringOr(const QString &key, const QString &fallback) const
{
    return optionalString(key).value_or(fallback);
}

bool JsonReader::boolOr(const QString &key, bool fallback) const
{
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return fallback;
    // No conversion takes place: 0, 1 or the text "true" is a type error.
    if (!v.isBool())
        throw typeError(key, v, QStringLiteral("bool"));
    return v.toBool();
}

double JsonReader::numberOr(const QString &key, double fallback) const
{
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return fallback;
    if (!v.isDouble())
        throw typeError(key, v, QStringLiteral("number"));
    return v.toDouble();
}

std::optional<QJsonObject> JsonReader::optionalObject(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isObject())
        throw typeError(key, v, QStringLiteral("object or null"));
    return v.toObject();
}

QJsonObject JsonReader::requiredObject(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (!v.isObject())
        throw typeError(key, v, QStringLiteral("object"));
    return v.toObject();
}

// Only the container is checked, not its elements. An absent member and an empty array look the
// same to the caller.
QJsonArray JsonReader::arrayOr(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return {};
    if (!v.isArray())
        throw typeError(key, v, QStringLiteral("array"));
    return v.toArray();
}

// Passes the joined path on as the new context, so errors deeper down name the whole route: child
// "user" of "data" reports a bad "name" as "data.user.name".
JsonReader JsonReader::child(const QString &key) const
{
    return JsonReader(requiredObject(key), path(key));
}

// For values that are not read through a JsonReader, such as the result of parse; `what` takes the
// place of the path in the error.
QJsonObject requireObject(const QJsonValue &v, const QString &what)
{
    if (!v.isObject())
        throw JsonTypeError(QStringLiteral("%1: expected object, got %2").arg(what, kindName(v)));
    return v.toObject();
}

QJsonArray requireArray(const QJsonValue &v, const QString &what)
{
    if (!v.isArray())
        throw JsonTypeError(QStringLiteral("%1: expected array, got %2").arg(what, kindName(v)));
    return v.toArray();
}

} // namespace json
