#pragma once

// The synchronised copy of the account's conversations. Every write goes through it, so the
// list order it keeps (sorted ids, taken up again only after a change) never goes stale.

#include "im_types.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace im::detail {

class LocalStore;

class ConversationStore {
public:
    using Map = QHash<QString, Conversation>;

    Map::const_iterator constFind(const QString &id) const { return m_map.constFind(id); }
    Map::const_iterator constEnd() const { return m_map.constEnd(); }
    Map::const_iterator begin() const { return m_map.cbegin(); }
    Map::const_iterator end() const { return m_map.cend(); }
    Conversation value(const QString &id) const { return m_map.value(id); }
    qsizetype size() const { return m_map.size(); }
    bool contains(const QString &id) const { return m_map.contains(id); }

    void insert(const Conversation &c);
    // Many records as one change.
    void insertAll(const QList<Conversation> &list);
    void remove(const QStringList &ids);
    void clear();

    int unreadSum() const;
    // The record with the device's newest local message when that is newer than the cloud one.
    static Conversation withLocal(Conversation c, const LocalStore *store);
    // The ids in list order: pinned first, then the newest time (the local messages counted).
    const QStringList &sortedIds(const LocalStore *store) const;

private:
    void put(const Conversation &c);

    Map m_map;
    qint64 m_unread = 0; // kept with every write: a change does not add up every record
    quint64 m_revision = 0;
    struct Sorted {
        quint64 revision = 0;
        const LocalStore *store = nullptr;
        quint64 storeRevision = 0;
        QStringList ids;
    };
    mutable std::optional<Sorted> m_sorted;
};

} // namespace im::detail
