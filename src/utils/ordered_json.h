#pragma once

// A JSON object writer that keeps the order in which members were added.
// QJsonObject sorts its keys, which breaks request bodies, stored files and
// message attachments whose member order is fixed.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class OrderedJson {
public:
    OrderedJson() = default;

    // Adds a member at the end; a key added again keeps its place and takes the new value.
    OrderedJson &add(const QString &key, const QJsonValue &value);
    OrderedJson &add(const QString &key, const OrderedJson &nested);
    OrderedJson &add(const QString &key, const QString &value) { return add(key, QJsonValue(value)); }
    OrderedJson &add(const QString &key, const char *value) { return add(key, QJsonValue(QString::fromUtf8(value))); }
    OrderedJson &add(const QString &key, bool value) { return add(key, QJsonValue(value)); }
    OrderedJson &add(const QString &key, int value) { return add(key, QJsonValue(value)); }
    OrderedJson &add(const QString &key, qint64 value) { return add(key, QJsonValue(value)); }
    OrderedJson &add(const QString &key, double value) { return add(key, QJsonValue(value)); }
    // Adds the member only when the value is present.
    template <class T>
    OrderedJson &addIf(const QString &key, const std::optional<T> &value)
    {
        if (value)
            add(key, *value);
        return *this;
    }
    // Adds the value, or JSON null when absent.
    template <class T>
    OrderedJson &addOrNull(const QString &key, const std::optional<T> &value)
    {
        if (value)
            return add(key, *value);
        return add(key, QJsonValue(QJsonValue::Null));
    }

    bool isEmpty() const { return m_members.empty(); }
    int size() const { return int(m_members.size()); }
    QStringList keys() const;
    bool contains(const QString &key) const;

    // Compact text, members in insertion order.
    QByteArray toJson() const;
    // The same members as a QJsonObject (order lost); for callers that only read values.
    QJsonObject toObject() const;

    // Writes one value compactly with QJsonValue's escaping.
    static QByteArray encodeValue(const QJsonValue &value);

    bool operator==(const OrderedJson &o) const { return toJson() == o.toJson(); }

private:
    struct Member {
        QString key;
        QByteArray encoded;
        QJsonValue value; // for toObject()
    };
    std::vector<Member> m_members;
};
