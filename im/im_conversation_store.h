#pragma once

// The synchronised copy of the account's conversations. Every write goes through it, so the
// list order it keeps (sorted ids, taken up again only after a change) never goes stale.

#include "im_types.h"

#include <QHash>
#include <QStringList>

#include <optional>
#include <unordered_map>

namespace im::detail {

class LocalStore;

class ConversationStore {
    struct IdHash {
        std::size_t operator()(const QString &id) const noexcept { return qHash(id); }
    };
    // Nodes of their own: growing past tens of thousands of records relinks them instead of
    // moving every record (as an open-addressing hash would, in one step on the GUI thread).
    using Map = std::unordered_map<QString, Conversation, IdHash>;

public:
    // Reads as a record; key() is its id.
    class ConstIterator {
    public:
        explicit ConstIterator(Map::const_iterator it) : m_it(it) {}
        const Conversation &operator*() const { return m_it->second; }
        const Conversation *operator->() const { return &m_it->second; }
        const QString &key() const { return m_it->first; }
        const Conversation &value() const { return m_it->second; }
        ConstIterator &operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const ConstIterator &) const = default;

    private:
        Map::const_iterator m_it;
    };

    ConstIterator constFind(const QString &id) const { return ConstIterator(m_map.find(id)); }
    ConstIterator constEnd() const { return ConstIterator(m_map.cend()); }
    ConstIterator begin() const { return ConstIterator(m_map.cbegin()); }
    ConstIterator end() const { return ConstIterator(m_map.cend()); }
    Conversation value(const QString &id) const
    {
        const auto it = m_map.find(id);
        return it == m_map.end() ? Conversation() : it->second;
    }
    qsizetype size() const { return qsizetype(m_map.size()); }
    bool contains(const QString &id) const { return m_map.find(id) != m_map.end(); }

    // Live writes (events, the user's own actions); each is counted.
    void insert(const Conversation &c);
    void remove(const QStringList &ids);
    void clear();
    // Live writes so far: an answer notes the count when it arrives, as what it carries
    // predates every write after it.
    quint64 writeCount() const { return m_writes; }
    // Written live after that count.
    bool writtenSince(const QString &id, quint64 writes) const { return m_writtenAt.value(id, 0) > writes; }
    // A sync page answered at `writesWhenAnswered`: records written live since then stay as
    // they are (and removed ones stay removed). Answers the records of the page that differ
    // from the copy before the sync (new ones included): what the sync changed.
    QList<Conversation> insertPage(QList<Conversation> list, quint64 writesWhenAnswered);
    // Records this device kept from its last session, before a sync: not live writes, so the
    // sync's pages take their place and tell what differs, and its end what is gone.
    void putSnapshot(QList<Conversation> list);
    // The first page of a sync: everything but the records written live since it was answered
    // goes, kept aside to compare the pages with.
    void clearForSync(quint64 writesWhenAnswered);
    // The sync's end: the ids of the records it no longer brought (gone while the link was
    // away). A sync that failed puts back what it had not brought again and answers none.
    QStringList endSync(bool complete);

    int unreadSum() const;
    // The record with the device's newest local message when that is newer than the cloud one.
    static Conversation withLocal(Conversation c, const LocalStore *store);
    // The ids in list order: pinned first, then the newest time (the local messages counted).
    const QStringList &sortedIds(const LocalStore *store) const;

private:
    void put(Conversation c);

    Map m_map;
    Map m_beforeSync; // the copy before the running sync, less what its pages brought again
    quint64 m_writes = 0;
    QHash<QString, quint64> m_writtenAt; // the live write count at each id's last live write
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
