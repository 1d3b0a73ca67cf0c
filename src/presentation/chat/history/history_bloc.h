#pragma once

// The application-wide message history: per chat tab the conversation it shows and its
// loaded messages; pages history from the IM service, merges what the IM service reports
// into every tab showing the conversation, sends, quotes, revokes and deletes.

#include "presentation/chat/history/history_state.h"
#include "presentation/chat/history/message_index.h"
#include "domain/entities/user.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/result.h"

#include <QSet>

#include <functional>
#include <optional>

class NimService;
class BizDataProvider;

// What the holder needs besides the IM wrapper and the cache (tests replace them).
struct HistoryPorts {
    std::function<std::optional<User>()> currentUser;
    std::function<QCoro::Task<Result<Unit>>(QString key, QString messageServerId)> deleteMessageForAll;
};

class HistoryBloc : public utils::Bloc<HistoryState> {
public:
    static constexpr int kPageSize = 10;
    static constexpr qint64 kHistorySpanMs = 31'536'000LL * 1000;
    static constexpr qint64 kSenderPreloadMs = 200;
    static constexpr int kRevokedIdsLimit = 100;

    // Over NimService::instance(), BizDataProvider::instance() and AuthService.
    HistoryBloc();
    HistoryBloc(NimService &nim, BizDataProvider &biz, HistoryPorts ports);
    ~HistoryBloc() override;

    int revokedIdCount() const { return int(m_revokedMessageIds.size()); }

protected:
    void onClose() override;

private:
    struct LoadHistory {
        ChatType chatType;
    };
    // Conversations deleted from the list, with their messages.
    struct ConversationsRemoved {
        QSet<QString> conversationIds;
    };

    void registerHandlers();
    void subscribe();

    QCoro::Task<> onSelect(HistorySelectEvent e);
    QCoro::Task<> onLoadHistory(LoadHistory e);
    QCoro::Task<> onLoadMore(HistoryLoadMore e);
    QCoro::Task<> onSend(HistorySendMessage e);
    QCoro::Task<> onSendQuote(HistorySendQuoteMessage e);
    QCoro::Task<> onRevoke(HistoryRevokeMessage e);
    QCoro::Task<> onDelete(HistoryDeleteMessage e);
    QCoro::Task<> onDeleteForAll(HistoryDeleteMessageForAll e);
    QCoro::Task<> onClearConversation(HistoryClearConversation e);
    void onIncoming(const QList<im::Message> &messages);
    void onUpdate(const QList<im::Message> &messages);
    void onMessageDeleted(const QList<im::DeletedNotification> &notifications);
    void onMessageRevoked(const QList<im::RevokeNotification> &notifications);
    void onForAllDeleted(const QList<im::ClearHistoryNotification> &notifications);
    void onConversationsRemoved(const QSet<QString> &conversationIds);

    // Publishes the state; each tab's index follows its rows.
    void publish(const HistoryState &s);
    // The index of a tab's messages, brought to these rows of it.
    MessageIndex &indexFor(ChatType t, const TabHistory &tab) const;
    // Merges what the IM service reports into every tab that shows its conversation: a held
    // message is replaced when it changed; one not held is added (in time order) only with addNew.
    HistoryState merged(const QList<im::Message> &messages, bool addNew) const;
    // Removes the message from every tab showing conversationId; true when any held it.
    bool removeFromTabs(HistoryState &s, const QString &conversationId, const QString &clientId) const;
    void clearMentionFor(const QString &conversationId, const QString &clientId);
    QCoro::Task<> insertRevokeTip(QString conversationId, qint64 createTime, QString text);
    void scheduleSenderPreload(const QString &conversationId, const std::vector<MessagePtr> &messages);
    im::MessageListOption pageOption(const QString &conversationId) const;
    QString ownAccountId() const;

    NimService &m_nim;
    BizDataProvider &m_biz;
    HistoryPorts m_ports;

    QSet<QString> m_revokedMessageIds;
    utils::Timer m_senderPreloadTimer;
    QSet<QString> m_pendingSenderIds;
    QSet<QString> m_requestedSenderIds;
    std::optional<QString> m_preloadConversationId;
    QString m_activeConversationId;
    utils::SubscriptionBag m_subscriptions;
    // Of the all and the ongoing tab: where their messages sit, by client id.
    mutable MessageIndex m_index[2];
};
