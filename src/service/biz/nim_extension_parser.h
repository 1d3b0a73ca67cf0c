#pragma once

// Parsers of the business data the backend writes into the server extensions of
// IM user and team records. They never fail: unreadable input gives the empty record.

#include <QString>
#include <QVariant>

#include <optional>

struct NimUserExtension {
    std::optional<qint64> id;
    std::optional<QString> nameInitial;
    std::optional<int> role;
    std::optional<qint64> vanityNumber;

    // value: normally text or none (an invalid QVariant); anything else is logged and ignored.
    static NimUserExtension fromJson(const QVariant &value);
    static NimUserExtension fromJson(const std::optional<QString> &text);
    static NimUserExtension fromJson(const QString &text) { return fromJson(QVariant(text)); }

    static const NimUserExtension &empty();
    bool isEmpty() const { return !id && !nameInitial && !role && !vanityNumber; }
    bool operator==(const NimUserExtension &) const = default;
};

struct NimGroupExtension {
    std::optional<bool> scrolling;
    std::optional<int> groupType;
    std::optional<QString> orderNo;
    std::optional<int> orderStatus;

    static NimGroupExtension fromJson(const QString &text);
    static NimGroupExtension fromJson(const std::optional<QString> &text) { return fromJson(text.value_or(QString())); }

    static const NimGroupExtension &empty();
    bool isEmpty() const { return !scrolling && !groupType && !orderNo && !orderStatus; }
    bool operator==(const NimGroupExtension &) const = default;
};

class QJsonObject;
class QJsonValue;

namespace nim_json {

// Strict readers shared by the cache's JSON handling: an absent key or null gives none,
// a value of another kind throws std::runtime_error naming the key.
std::optional<qint64> optInt(const QJsonObject &o, const char *key);
std::optional<QString> optString(const QJsonObject &o, const char *key);
std::optional<bool> optBool(const QJsonObject &o, const char *key);
// Decodes text as a JSON object or throws std::runtime_error.
QJsonObject parseObject(const QString &text);
// An integral JSON number that fits in 64 bits.
bool isInteger(const QJsonValue &v);

} // namespace nim_json
