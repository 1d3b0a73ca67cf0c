#pragma once

// The message history of the two chat tabs: immutable, shared message lists compared by
// identity, the per-tab history and the holder's state with its one quoted message.

#include "presentation/conversations/bloc/chat_type.h"

#include <im_types.h>

#include "utils/list_rows.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using MessagePtr = std::shared_ptr<const im::Message>;

// The messages of one tab on the list kit: shared rows compared by revision.
using MessageRows = utils::ListRows<im::Message>;
using MessageRowChange = utils::RowChange<im::Message>;
using MessageRowsUpdate = utils::ListUpdate<im::Message>;

// The row of a message, searched from the newest end where replacements usually land; -1 when
// absent. A scan of every row for a message not held: the holder finds what the IM service
// reports by its MessageIndex (message_index.h), this is for a search now and then.
template <class Rows>
int indexOfMessage(const Rows &rows, const QString &clientId)
{
    for (int i = rows.size() - 1; i >= 0; --i)
        if (rows.at(i)->messageClientId == clientId)
            return i;
    return -1;
}

struct TabHistory {
    QString conversationId;
    MessageRows messages;  // oldest first
    // The row changes from the list of revision `changedFrom` to `messages`; none: taken whole.
    // Shared: the state is copied on every publish, and the reset of a first page holds every row.
    quint64 changedFrom = 0;
    std::shared_ptr<const std::vector<MessageRowChange>> changeList;
    const std::vector<MessageRowChange> &changes() const
    {
        static const std::vector<MessageRowChange> none;
        return changeList ? *changeList : none;
    }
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
        if (c.messages) {
            t.messages = *c.messages;
            t.changedFrom = 0;
            t.changeList.reset();
        }
        if (c.loading) t.loading = *c.loading;
        if (c.loadingMore) t.loadingMore = *c.loadingMore;
        if (c.hasMore) t.hasMore = *c.hasMore;
        if (c.anchorIndex) t.anchorIndex = *c.anchorIndex;
        return t;
    }

    // The tab with the edited rows and the changes that made them.
    TabHistory edited(const utils::ListEditor<im::Message> &e) const
    {
        TabHistory t = *this;
        if (!e.hasChanges())
            return t;
        t.messages = e.commit();
        const auto &changes = e.changes();
        // A reset names every row again: the list is taken whole instead.
        if (changes.size() == 1 && changes.front().kind == MessageRowChange::Kind::Reset) {
            t.changedFrom = 0;
            t.changeList.reset();
            return t;
        }
        t.changedFrom = messages.revision();
        t.changeList = std::make_shared<const std::vector<MessageRowChange>>(changes);
        return t;
    }
    MessageRowsUpdate update() const { return MessageRowsUpdate{changedFrom, messages, changes()}; }

    // The changes follow from the revisions, so they are not compared.
    bool operator==(const TabHistory &o) const
    {
        return conversationId == o.conversationId && messages == o.messages && loading == o.loading &&
               loadingMore == o.loadingMore && hasMore == o.hasMore && anchorIndex == o.anchorIndex;
    }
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
