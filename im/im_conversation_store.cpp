#include "im_conversation_store.h"

#include "im_codec.h"
#include "im_local_store.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace im::detail {

namespace {

bool sameRefer(const MessageRefer &a, const MessageRefer &b)
{
    return a.senderId == b.senderId && a.receiverId == b.receiverId && a.messageClientId == b.messageClientId
        && a.messageServerId == b.messageServerId && a.conversationType == b.conversationType
        && a.conversationId == b.conversationId && a.createTime == b.createTime;
}

bool sameLast(const std::optional<LastMessage> &a, const std::optional<LastMessage> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return sameRefer(a->messageRefer, b->messageRefer) && a->messageType == b->messageType && a->text == b->text
        && a->attachmentRaw == b->attachmentRaw && a->senderName == b->senderName && a->revoked == b->revoked
        && a->sendingState == b->sendingState && a->createTime == b->createTime;
}

// Every field a row shows or sorts by: a sync page that brings the record as it was is no news.
bool sameRecord(const Conversation &a, const Conversation &b)
{
    return a.conversationId == b.conversationId && a.type == b.type && a.name == b.name && a.avatar == b.avatar
        && a.mute == b.mute && a.stickTop == b.stickTop && a.unreadCount == b.unreadCount
        && sameLast(a.lastMessage, b.lastMessage) && a.serverExtension == b.serverExtension
        && a.localExtension == b.localExtension && a.createTime == b.createTime && a.updateTime == b.updateTime;
}

} // namespace

void ConversationStore::put(Conversation c)
{
    auto it = m_map.find(c.conversationId);
    if (it == m_map.end()) {
        m_unread += c.unreadCount;
        QString id = c.conversationId;
        m_map.emplace(std::move(id), std::move(c));
        return;
    }
    m_unread += qint64(c.unreadCount) - it->second.unreadCount;
    it->second = std::move(c);
}

void ConversationStore::insert(const Conversation &c)
{
    m_beforeSync.erase(c.conversationId);
    put(c);
    m_writtenAt.insert(c.conversationId, ++m_writes);
    ++m_revision;
}

void ConversationStore::putSnapshot(QList<Conversation> list)
{
    for (auto &c : list)
        put(std::move(c));
    ++m_revision;
}

QList<Conversation> ConversationStore::insertPage(QList<Conversation> list, quint64 writesWhenAnswered)
{
    QList<Conversation> changed;
    for (auto &c : list) {
        if (writtenSince(c.conversationId, writesWhenAnswered))
            continue;
        const auto before = m_beforeSync.find(c.conversationId);
        if (before == m_beforeSync.end()) {
            changed.append(c);
        } else {
            if (!sameRecord(before->second, c))
                changed.append(c);
            m_beforeSync.erase(before);
        }
        put(std::move(c));
    }
    ++m_revision;
    return changed;
}

QStringList ConversationStore::endSync(bool complete)
{
    QStringList gone;
    for (auto it = m_beforeSync.begin(); it != m_beforeSync.end(); ++it) {
        if (complete) {
            gone.append(it->first);
            continue;
        }
        const int unread = it->second.unreadCount;
        if (m_map.try_emplace(it->first, std::move(it->second)).second)
            m_unread += unread;
    }
    m_beforeSync.clear();
    ++m_revision;
    return gone;
}

void ConversationStore::remove(const QStringList &ids)
{
    for (const auto &id : ids) {
        m_beforeSync.erase(id);
        m_writtenAt.insert(id, ++m_writes);
        auto it = m_map.find(id);
        if (it == m_map.end())
            continue;
        m_unread -= it->second.unreadCount;
        m_map.erase(it);
    }
    ++m_revision;
}

void ConversationStore::clear()
{
    m_map.clear();
    m_beforeSync.clear();
    m_writtenAt.clear();
    m_unread = 0;
    ++m_revision;
}

void ConversationStore::clearForSync(quint64 writesWhenAnswered)
{
    if (!m_beforeSync.empty())
        endSync(false); // a sync cut short: what it had not brought again is still the copy
    for (auto it = m_map.begin(); it != m_map.end();) {
        if (writtenSince(it->first, writesWhenAnswered)) {
            ++it;
            continue;
        }
        m_unread -= it->second.unreadCount;
        auto node = m_map.extract(it++);
        m_beforeSync.insert(std::move(node));
    }
    ++m_revision;
}

int ConversationStore::unreadSum() const
{
    return int(std::clamp<qint64>(m_unread, 0, std::numeric_limits<int>::max()));
}

Conversation ConversationStore::withLocal(Conversation c, const LocalStore *store)
{
    if (!store)
        return c;
    if (auto local = store->newestLocal(c.conversationId)) {
        const qint64 cloudTime = c.lastMessage ? c.lastMessage->createTime : 0;
        if (local->createTime >= cloudTime) {
            c.lastMessage = codec::lastMessageOf(*local);
            c.updateTime = std::max(c.updateTime, local->createTime);
        }
    }
    return c;
}

const QStringList &ConversationStore::sortedIds(const LocalStore *store) const
{
    const quint64 storeRevision = store ? store->revision() : 0;
    if (m_sorted && m_sorted->revision == m_revision && m_sorted->store == store && m_sorted->storeRevision == storeRevision)
        return m_sorted->ids;
    // Sorted as keys, not as records: a record is large to move.
    struct Key {
        bool stickTop;
        qint64 time;
        const QString *id;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(m_map.size()));
    for (auto it = m_map.cbegin(); it != m_map.cend(); ++it) {
        const Conversation &c = it->second;
        qint64 time = std::max(c.updateTime, c.lastMessage ? c.lastMessage->createTime : 0);
        if (store)
            time = std::max(time, store->newestLocalTime(c.conversationId)); // as withLocal would make it
        keys.push_back(Key{c.stickTop, time, &it->first});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.stickTop != b.stickTop)
            return a.stickTop;
        if (a.time != b.time)
            return a.time > b.time;
        return *a.id < *b.id;
    });
    QStringList ids;
    ids.reserve(qsizetype(keys.size()));
    for (const Key &k : keys)
        ids.append(*k.id);
    m_sorted = Sorted{m_revision, store, storeRevision, std::move(ids)};
    return m_sorted->ids;
}

} // namespace im::detail
