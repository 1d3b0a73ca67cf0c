#pragma once

// NimService's events for the business data cache: the IM records go on to the cache's parts,
// and what the events carry beyond IM data is handled here: mention reminders, the backend's
// cards in team conversations, its notifications and the unread friend-request count.

#include "service/biz/biz_context.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <memory>

class GroupCache;
class OrderCache;
class PresenceSubscriptions;
class UserCache;

class NimEventHandler {
public:
    NimEventHandler(BizContext &ctx, UserCache &users, PresenceSubscriptions &presence, GroupCache &groups, OrderCache &orders)
        : m_ctx(ctx), m_users(users), m_presence(presence), m_groups(groups), m_orders(orders)
    {
    }

    // Subscribes the IM streams; a second call while subscribed does nothing.
    void init();
    // Ends the subscriptions and forgets the reminders and the count.
    void clear();
    bool isInitialized() const { return m_initialized; }
    std::size_t subscriptionCount() const { return m_subscriptions.size(); }

    std::shared_ptr<const MentionReminder> mention(const QString &conversationId) const { return m_mentions.value(conversationId); }
    bool hasMention(const QString &conversationId) const { return m_mentions.contains(conversationId); }
    // The conversations whose reminder that account sent (a walk over the few reminders held).
    QStringList mentionsBy(const QString &senderId) const;
    void clearMention(const QString &conversationId);

    int friendRequestUnreadCount() const { return m_friendRequestUnreadCount; }
    QCoro::Task<> refreshFriendRequestUnread();
    void markFriendRequestsSeen();
    void notifyFriendListChanged() { m_ctx.friendListChanged.publish(Unit{}); }

    void onReceiveMessages(const QList<im::Message> &messages);
    void onCustomNotification(const im::CustomNotification &notification);
    void onFriendAddApplication();

private:
    void handleMentionInMessage(const im::Message &message, const QString &ownAccountId);
    void handleCustomCard(const im::Message &message);
    void handleUserVerified(const QJsonObject &payload);
    void raiseFriendRequestCount();

    BizContext &m_ctx;
    UserCache &m_users;
    PresenceSubscriptions &m_presence;
    GroupCache &m_groups;
    OrderCache &m_orders;

    bool m_initialized = false;
    utils::SubscriptionBag m_subscriptions;
    QHash<QString, std::shared_ptr<const MentionReminder>> m_mentions;
    int m_friendRequestUnreadCount = 0;
};
