#pragma once

// Online-status subscriptions of the business data cache: at most a few accounts at a
// time, the least recently used one given up first.

#include "service/biz/biz_context.h"

#include <QSet>
#include <QStringList>

class UserCache;

class PresenceSubscriptions {
public:
    static constexpr int kLruSize = 5;

    PresenceSubscriptions(BizContext &ctx, UserCache &users) : m_ctx(ctx), m_users(users) {}

    void clear();

    QCoro::Task<> subscribe(QString accountId);
    QCoro::Task<> unsubscribeCurrentUser(QString accountId);
    bool isSubscribed(const QString &accountId) const { return m_subscribed.contains(accountId); }
    QCoro::Task<> clearAll();

    void onUserStatusChanged(const QList<im::UserStatus> &statuses);

private:
    void touch(const QString &accountId);
    void trim();
    void dropPresence(const QString &accountId);
    QCoro::Task<> unsubscribeInternal(QString accountId);

    BizContext &m_ctx;
    UserCache &m_users;
    QSet<QString> m_subscribed, m_subscribing, m_unsubscribing;
    QStringList m_lru;
};
