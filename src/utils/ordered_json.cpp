/*
 * Builds a JSON object's text by hand so that members come out in the order they were added. Each
 * add() encodes its value at once and stores the bytes beside the QJsonValue; toJson() then only
 * joins the stored bytes, and toObject() uses the stored values instead. Both forms must therefore
 * be updated together.
 */
#include "utils/ordered_json.h"

#include <QJsonDocument>

#include <QStringList>

QByteArray OrderedJson::encodeValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Undefined:
        // JSON has no undefined, so it is written as null.
        return QByteArrayLiteral("null");
    default: {
        // Scalars go through a one-element array so Qt does the escaping.
        const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Cuts off the array's brackets: [true] becomes true.
        return text.mid(1, text.size() - 2);
    }
    }
}

OrderedJson &OrderedJson::add(const QString &key, const QJsonValue &value)
{
    QByteArray encoded = encodeValue(value);
    // A linear search, so each add costs time in proportion to the members already held.
    for (auto &m : m_members) {
        if (m.key == key) {
            m.encoded = std::move(encoded);
            m.value = value;
            return *this;
        }
    }
    m_members.push_back({key, std::move(encoded), value});
    return *this;
}

OrderedJson &OrderedJson::add(const QString &key, const OrderedJson &nested)
{
    // A snapshot: later changes to nested do not reach this object. Keeping its text, not just its
    // QJsonObject, is what preserves the inner member order.
    QByteArray encoded = nested.toJson();
    const QJsonValue value(nested.toObject());
    for (auto &m : m_members) {
        if (m.key == key) {
            m.encoded = std::move(encoded);
            m.value = value;
            return *this;
        }
    }
    m_members.push_back({key, std::move(encoded), value});
    return *this;
}

QStringList OrderedJson::keys() const
{
    QStringList out;
    out.reserve(int(m_members.size()));
    for (const auto &m : m_members)
        out << m.key;
    return out;
}

bool OrderedJson::contains(const QString &key) const
{
    for (const auto &m : m_members)
        if (m.key == key)
            return true;
    return false;
}

QByteArray OrderedJson::toJson() const
{
    QByteArray out;
    out.append('{');
    bool first = true;
    for (const auto &m : m_members) {
        if (!first)
            out.append(',');
        first = false;
        // Keys pass through the same encoder as values, which adds the quotes and escapes.
        out.append(encodeValue(QJsonValue(m.key)));
        out.append(':');
        out.append(m.encoded);
    }
    out.append('}');
    return out;
}

QJsonObject OrderedJson::toObject() const
{
    QJsonObject o;
    for (const auto &m : m_members)
        o.insert(m.key, m.value);
    return o;
}
