/*
 * Holds online-status subscriptions for a small set of accounts and passes the pushed statuses on
 * to the user cache. subscribe() puts each accepted account at the newest end of m_lru, then
 * trim() gives up the oldest ones in detached coroutines. A guard taken before a request tells
 * afterwards whether the session is still the same one; only then are the shared sets changed. For
 * a full shutdown clearAll() has to run before clear(), because it reads the ids to unsubscribe
 * from m_subscribed.
 */
#include "service/biz/presence_subscriptions.h"

#include "service/biz/user_cache.h"

#include <QDebug>

using biz::errorText;
using biz::kLog;

void PresenceSubscriptions::clear()
{
    m_subscribed.clear();
    m_subscribing.clear();
    m_unsubscribing.clear();
    m_lru.clear();
}

void PresenceSubscriptions::onUserStatusChanged(const QList<im::UserStatus> &statuses)
{
    for (const auto &s : statuses) {
        // Every status type other than Online is stored as offline. The user cache ignores
        // accounts it has no record of.
        if (!s.accountId.isEmpty())
            m_users.setOnline(s.accountId, s.statusType == int(im::UserStatusType::Online));
    }
}

void PresenceSubscriptions::touch(const QString &accountId)
{
    m_lru.removeAll(accountId);
    m_lru << accountId;
}

// A second call while the first request is running returns at once and does not wait for its
// result, so a finished subscribe() does not prove that isSubscribed() is true.
QCoro::Task<> PresenceSubscriptions::subscribe(QString accountId)
{
    if (accountId.isEmpty())
        co_return;
    if (m_subscribed.contains(accountId)) {
        touch(accountId);
        co_return;
    }
    if (m_subscribing.contains(accountId))
        co_return;
    m_subscribing.insert(accountId);
    const BizContext::Guard g = m_ctx.guard();
    try {
        const QStringList ids(accountId);
        const auto r = co_await m_ctx.nim.subscribeUserStatus(ids);
        if (g.ok()) {
            // The repeated code means the subscription exists already, so it is recorded like a
            // success. Otherwise the account would never enter m_lru and could not be evicted.
            if (r.isSuccess() || r.code == im::code::kSubscribeRepeated) {
                if (r.code == im::code::kSubscribeRepeated)
                    qDebug().noquote() << kLog + "subscribe user status repeated, treat as subscribed: accid=" + accountId;
                m_subscribed.insert(accountId);
                touch(accountId);
                trim();
            } else {
                biz::warn(kLog + "subscribe user status failed: accid=" + accountId + ", code=" + QString::number(r.code)
                          + ", details=" + r.errorDetails);
            }
        }
    } catch (const std::exception &e) {
        biz::warn(kLog + "subscribeUserOnlineStatus error: " + errorText(e));
    }
    // Removed after failures too, so a later call can try again. After a session change the set
    // belongs to the next session and is left alone.
    if (g.ok())
        m_subscribing.remove(accountId);
}

// Without a subscription the last known presence is no longer kept current.
void PresenceSubscriptions::dropPresence(const QString &accountId)
{
    const auto u = m_users.get(accountId);
    // nullopt stands for unknown, which differs from offline. The check avoids announcing a change
    // for a user whose presence is already unknown or false.
    if (u && u->nimOnline)
        m_users.setOnline(accountId, std::nullopt);
}

void PresenceSubscriptions::trim()
{
    // With a limit of 5 and a to e held, adding f evicts a. Both lists are settled before
    // dropPresence() announces anything.
    QStringList evicted;
    while (m_lru.size() > kLruSize) {
        const QString oldest = m_lru.takeFirst();
        if (m_subscribed.remove(oldest))
            evicted << oldest;
    }
    for (const auto &id : evicted) {
        dropPresence(id);
        biz::detach("_unsubscribeUserStatusInternal", unsubscribeInternal(id));
    }
}

QCoro::Task<> PresenceSubscriptions::unsubscribeInternal(QString accountId)
{
    if (accountId.isEmpty() || m_unsubscribing.contains(accountId))
        co_return;
    m_unsubscribing.insert(accountId);
    const BizContext::Guard g = m_ctx.guard();
    try {
        const QStringList ids(accountId);
        const auto r = co_await m_ctx.nim.unsubscribeUserStatus(ids);
        if (r.isSuccess())
            qDebug().noquote() << kLog + "unsubscribed user status: " + accountId;
        else if (r.code == im::code::kUnsubscribeNotSubscribed)
            qDebug().noquote() << kLog + "unsubscribe user status skipped(not subscribed): " + accountId;
        else if (biz::notLinked(r.code))
            // The subscriptions end with the IM session.
            qDebug().noquote() << kLog + "unsubscribe user status skipped(not linked): " + accountId;
        else
            biz::warn(kLog + "unsubscribe user status failed: accid=" + accountId + ", code=" + QString::number(r.code)
                      + ", details=" + r.errorDetails);
    } catch (const std::exception &e) {
        biz::warn(kLog + "_unsubscribeUserStatusInternal error: " + errorText(e));
    }
    if (g.ok())
        m_unsubscribing.remove(accountId);
}

QCoro::Task<> PresenceSubscriptions::unsubscribeCurrentUser(QString accountId)
{
    if (accountId.isEmpty())
        co_return;
    // The local state goes first, so isSubscribed() answers false during the request and stays
    // false if the request fails.
    m_subscribed.remove(accountId);
    m_lru.removeAll(accountId);
    dropPresence(accountId);
    co_await unsubscribeInternal(accountId);
}

QCoro::Task<> PresenceSubscriptions::clearAll()
{
    if (m_subscribed.isEmpty())
        co_return;
    // A copy, since m_subscribed may change while the request is suspended.
    const QStringList ids(m_subscribed.cbegin(), m_subscribed.cend());
    qDebug().noquote() << kLog + "clear: unsubscribing " + QString::number(ids.size()) + " users";
    try {
        const auto r = co_await m_ctx.nim.unsubscribeUserStatus(ids);
        if (r.isSuccess())
            qDebug().noquote() << kLog + "clear: successfully unsubscribed all users";
        else if (biz::notLinked(r.code))
            qDebug().noquote() << kLog + "clear: unsubscribe skipped(not linked): " + QString::number(r.code);
        else
            biz::warn(kLog + "clear: unsubscribe failed: " + QString::number(r.code));
    } catch (const std::exception &e) {
        biz::warn(kLog + "clear: unsubscribe error: " + errorText(e));
    }
}
