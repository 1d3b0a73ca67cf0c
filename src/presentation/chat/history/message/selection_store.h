#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The text a user selected inside message bubbles, by message client id. Outlives the
// views; the message menu's copy reads it.
class SelectionStore {
public:
    std::optional<QString> get(const QString &clientId) const
    {
        auto it = m_map.constFind(clientId);
        if (it == m_map.constEnd())
            return std::nullopt;
        return *it;
    }
    void set(const QString &clientId, const QString &text) { m_map.insert(clientId, text); }
    void clear(const QString &clientId) { m_map.remove(clientId); }
    void clearAll() { m_map.clear(); }
    int size() const { return int(m_map.size()); }

private:
    QHash<QString, QString> m_map;
};
