#pragma once

// The message history of the two chat tabs: immutable, shared message lists compared by
// identity, the per-tab history and the holder's state with its one quoted message.

#include "presentation/chat/bloc/chat_type.h"

#include <im_types.h>

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using MessagePtr = std::shared_ptr<const im::Message>;

// A published message list. Never changed once built; two lists are equal only when
// they are the same list, so comparing states costs nothing however long the history.
class MessageRows {
public:
    MessageRows() : m_items(emptyItems()) {}
    explicit MessageRows(std::vector<MessagePtr> items)
        : m_items(std::make_shared<const std::vector<MessagePtr>>(std::move(items)))
    {
    }

    int size() const { return int(m_items->size()); }
    bool empty() const { return m_items->empty(); }
    const MessagePtr &at(int i) const { return (*m_items)[std::size_t(i)]; }
    const MessagePtr &front() const { return m_items->front(); }
    const std::vector<MessagePtr> &items() const { return *m_items; }
    // Searched from the newest end, where replacements usually land.
    int indexOf(const QString &clientId) const
    {
        for (int i = size() - 1; i >= 0; --i)
            if (at(i)->messageClientId == clientId)
                return i;
        return -1;
    }

    bool operator==(const MessageRows &o) const { return m_items == o.m_items; }

private:
    static std::shared_ptr<const std::vector<MessagePtr>> emptyItems()
    {
        static const auto e = std::make_shared<const std::vector<MessagePtr>>();
        return e;
    }
    std::shared_ptr<const std::vector<MessagePtr>> m_items;
};

struct TabHistory {
    QString conversationId;
    MessageRows messages;  // oldest first
    bool loading = false;
    bool loadingMore = false;
    bool hasMore = true;
    // How many messages at the front came from older-page loads since the first page.
    int anchorIndex = 0;

    struct Changes {
        std::optional<QString> conversationId = std::nullopt;
        std::optional<MessageRows> messages = std::nullopt;
        std::optional<bool> loading = std::nullopt;
        std::optional<bool> loadingMore = std::nullopt;
        std::optional<bool> hasMore = std::nullopt;
        std::optional<int> anchorIndex = std::nullopt;
    };
    TabHistory copyWith(const Changes &c) const
    {
        TabHistory t = *this;
        if (c.conversationId) t.conversationId = *c.conversationId;
        if (c.messages) t.messages = *c.messages;
        if (c.loading) t.loading = *c.loading;
        if (c.loadingMore) t.loadingMore = *c.loadingMore;
        if (c.hasMore) t.hasMore = *c.hasMore;
        if (c.anchorIndex) t.anchorIndex = *c.anchorIndex;
        return t;
    }

    bool operator==(const TabHistory &) const = default;
};

struct HistoryState {
    TabHistory all;
    TabHistory ongoing;
    MessagePtr quote;

    const TabHistory &tabFor(ChatType t) const { return t == ChatType::all ? all : ongoing; }
    HistoryState withTab(ChatType t, TabHistory tab) const
    {
        HistoryState s = *this;
        (t == ChatType::all ? s.all : s.ongoing) = std::move(tab);
        return s;
    }
    HistoryState withQuote(MessagePtr q) const
    {
        HistoryState s = *this;
        s.quote = std::move(q);
        return s;
    }

    bool operator==(const HistoryState &o) const { return all == o.all && ongoing == o.ongoing && quote == o.quote; }
};

// A mention as the composer hands it over; an empty account id is the mention of everybody.
struct HistoryMention {
    QString accid;
    QString displayName;
};

// ---- events

struct HistorySelectEvent {
    ChatType chatType;
    QString conversationId;
};
struct HistoryLoadMore {
    ChatType chatType;
};
struct HistorySendMessage {
    ChatType chatType;
    QString text;
    std::vector<HistoryMention> mentions;
};
struct HistorySendQuoteMessage {
    ChatType chatType;
    QString text;
    MessagePtr quotedMessage;
};
struct HistorySetQuote {
    MessagePtr message;  // null clears
};
struct HistoryIncomingMessage {
    QList<im::Message> messages;
};
struct HistoryUpdateMessage {
    QList<im::Message> messages;
};
struct HistoryDeleteMessage {
    QList<im::Message> messages;
};
struct HistoryMessageDeleted {
    QList<im::DeletedNotification> notifications;
};
struct HistoryDeleteMessageForAll {
    im::Message message;
    QString conversationKey;
};
struct HistoryForAllDeleted {
    QList<im::ClearHistoryNotification> notifications;
};
struct HistoryClear {};
struct HistoryClearConversation {
    QString conversationId;
    // Told whether the IM service cleared it (optional).
    std::function<void(bool)> done;
};
struct HistoryRevokeMessage {
    im::Message message;
};
struct HistoryMessageRevoked {
    QList<im::RevokeNotification> notifications;
};
