/*
 * Reads backend data from JSON text in two layers. The nim_json readers are strict and throw on a
 * value of the wrong kind, while the fromJson() functions above them catch that, log it and return
 * the empty record. A record is therefore taken whole or not at all.
 */
#include "service/biz/nim_extension_parser.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace nim_json {

// JSON numbers have one kind, so wholeness is tested by value: 5 and 5.0 pass, 5.5 doesn't. The
// range check comes before any cast, since converting an out-of-range double to qint64 is
// undefined.
bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // 2^63 itself is not representable as qint64.
    return std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18;
}

// Names the value's kind for error messages; anything not listed, undefined included, reads as
// Null.
static QString kindName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("double");
    case QJsonValue::String:
        return QStringLiteral("String");
    case QJsonValue::Array:
        return QStringLiteral("List");
    case QJsonValue::Object:
        return QStringLiteral("Map");
    default:
        return QStringLiteral("Null");
    }
}

// Never returns, which lets the readers go on after the call as if the kind were proven.
[[noreturn]] static void typeError(const char *key, const QString &expected, const QJsonValue &v)
{
    throw std::runtime_error(QStringLiteral("type '%1' is not a subtype of type '%2' for key \"%3\"")
                                 .arg(kindName(v), expected, QString::fromLatin1(key))
                                 .toStdString());
}

std::optional<qint64> optInt(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!isInteger(v))
        typeError(key, QStringLiteral("int"), v);
    // Reads the stored integer directly, because a double is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    return v.toInteger(qint64(v.toDouble()));
}

std::optional<QString> optString(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // No conversion is tried: the number 12 is an error here, not "12".
    if (!v.isString())
        typeError(key, QStringLiteral("String"), v);
    return v.toString();
}

std::optional<bool> optBool(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // Only true and false count; 0, 1 and "true" throw.
    if (!v.isBool())
        typeError(key, QStringLiteral("bool"), v);
    return v.toBool();
}

QJsonObject parseObject(const QString &text)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError)
        throw std::runtime_error(("FormatException: " + err.errorString()).toStdString());
    // Valid JSON with an array at the top is refused too, so callers can read keys straight away.
    if (!doc.isObject())
        throw std::runtime_error("JSON value is not an object");
    return doc.object();
}

} // namespace nim_json

namespace {

// Throws instead of cutting off high bits: 3000000000 fits in qint64 but not in int, and the
// caller then rejects the whole record.
std::optional<int> narrowInt(std::optional<qint64> v, const char *key)
{
    if (!v)
        return std::nullopt;
    if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        throw std::runtime_error(std::string("value out of range for key \"") + key + "\"");
    return int(*v);
}

} // namespace

// One shared instance, built on first use and living until the program ends, so the reference
// stays valid.
const NimUserExtension &NimUserExtension::empty()
{
    static const NimUserExtension e;
    return e;
}

NimUserExtension NimUserExtension::fromJson(const std::optional<QString> &text)
{
    // None becomes an invalid QVariant, which the overload below logs as "Null" and answers with
    // the empty record.
    return text ? fromJson(QVariant(*text)) : fromJson(QVariant());
}

NimUserExtension NimUserExtension::fromJson(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString) {
        qDebug().noquote() << "NimUserExtension: Invalid json type: " + QString::fromLatin1(value.isValid() ? value.typeName() : "Null");
        return empty();
    }
    const QString text = value.toString();
    // Empty text counts as no data and isn't logged as an error.
    if (text.isEmpty())
        return empty();
    try {
        const QJsonObject o = nim_json::parseObject(text);
        // Filled locally and returned only when every field was readable: {"id":7,"role":"x"}
        // gives the empty record, not one with id 7.
        NimUserExtension e;
        e.id = nim_json::optInt(o, "id");
        e.nameInitial = nim_json::optString(o, "name_initial");
        e.role = narrowInt(nim_json::optInt(o, "role"), "role");
        e.vanityNumber = nim_json::optInt(o, "vanity_number");
        return e;
    } catch (const std::exception &ex) {
        qWarning().noquote() << "NimUserExtension.fromJson error: " + QString::fromUtf8(ex.what());
        return empty();
    }
}

const NimGroupExtension &NimGroupExtension::empty()
{
    static const NimGroupExtension e;
    return e;
}

// Follows the same all-or-nothing rule as the user record: one field of the wrong kind discards
// the others.
NimGroupExtension NimGroupExtension::fromJson(const QString &text)
{
    if (text.isEmpty())
        return empty();
    try {
        const QJsonObject o = nim_json::parseObject(text);
        NimGroupExtension e;
        e.scrolling = nim_json::optBool(o, "scrolling");
        e.groupType = narrowInt(nim_json::optInt(o, "groupType"), "groupType");
        e.orderNo = nim_json::optString(o, "orderNo");
        e.orderStatus = narrowInt(nim_json::optInt(o, "orderStatus"), "orderStatus");
        return e;
    } catch (const std::exception &ex) {
        qWarning().noquote() << "NimGroupExtension.fromJson error: " + QString::fromUtf8(ex.what());
        return empty();
    }
}
