// Presence subscriptions and notifications of the IM service.

#include "im/im_service.h"

#include "im/im_state.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <im_protocol_names.h>

namespace devserver {

namespace ev = im::protocol::event;

// ---- presence ----

QJsonObject ImService::statusJson(const QString &accid)
{
    // An account is online while byAccount holds at least one connection for it. An unknown accid
    // yields an empty list and so reads as offline: statusType 2 with clientType 0. When several
    // devices are connected, the first in the list gives the clientType.
    const auto list = s->byAccount.value(accid);
    return QJsonObject{{"accountId", accid},
                       {"statusType", list.isEmpty() ? 2 : 1},
                       {"clientType", list.isEmpty() ? 0 : list.first()->clientType},
                       {"publishTime", now()}};
}

// Tells the subscribers of accid its present status, and drops the subscriptions it finds expired
// on the way.
void ImService::presenceChanged(const QString &accid)
{
    // find() rather than operator[], so that an account nobody has subscribed to gets no empty
    // entry.
    auto it = s->subscribers.find(accid);
    if (it == s->subscribers.end())
        return;
    const qint64 t = now();
    const QJsonObject frame{{"event", ev::kPresence}, {"data", QJsonObject{{"statuses", QJsonArray{statusJson(accid)}}}}};
    // erase() already yields the next iterator, so the increment belongs to the kept path alone.
    // An expiry equal to t is still live, the same boundary opSubscribe uses.
    for (auto sub = it->begin(); sub != it->end();) {
        if (sub.value() < t) {
            sub = it->erase(sub);
            continue;
        }
        // The key is the accid/deviceId pair opSubscribe builds: "alice/pc1" reaches alice's
        // connections on pc1. A subscriber that is offline gets nothing now but keeps its
        // subscription.
        const auto parts = sub.key().split(QLatin1Char('/'));
        for (Conn *c : s->byAccount.value(parts.value(0))) {
            if (c->deviceId == parts.value(1))
                send(c, frame);
        }
        ++sub;
    }
}

// Failure is reported through code and details. The returned array is filled only when
// unsubscribing, with the ids that had no live subscription.
QJsonValue ImService::opSubscribe(Conn *c, const QJsonObject &a, bool subscribe, int &code, QString &details)
{
    const QString me = c->accid + QLatin1Char('/') + c->deviceId;
    const qint64 t = now();
    QStringList ids;
    for (const auto &v : a.value("accountIds").toArray()) {
        if (v.isString() && !v.toString().isEmpty())
            ids.append(v.toString());
    }
    if (subscribe) {
        if (ids.isEmpty()) {
            code = 414;
            details = QStringLiteral("no accounts");
            return QJsonArray{};
        }
        // Seconds, held between one minute and 30 days: 5 becomes 60, a missing value is 60, and
        // anything above 2592000 is cut to that.
        const int duration = std::clamp(a.value("duration").toInt(60), 60, 30 * 86400);
        int repeated = 0;
        QJsonArray statuses;
        for (const auto &id : std::as_const(ids)) {
            auto &subs = s->subscribers[id];
            // Counted before the insert overwrites the old expiry. A repeated subscription is
            // still renewed.
            if (subs.value(me, 0) >= t)
                ++repeated;
            // Widened first because 30 days in milliseconds, 2592000000, does not fit in an int.
            subs.insert(me, t + qint64(duration) * 1000);
            statuses.append(statusJson(id));
        }
        if (a.value("immediateSync").toBool())
            send(c, QJsonObject{{"event", ev::kPresence}, {"data", QJsonObject{{"statuses", statuses}}}});
        // An error only if each id was already live; one fresh id among them makes the call
        // succeed.
        if (repeated == ids.size()) {
            code = 119302;
            details = QStringLiteral("subscribe user status repeated");
        }
        return QJsonArray{};
    }
    int removed = 0;
    // An empty list means the device gives up its subscriptions to all accounts, and finding none
    // is no error.
    if (ids.isEmpty()) {
        for (auto &subs : s->subscribers)
            removed += subs.remove(me);
        return QJsonArray{};
    }
    QJsonArray failed;
    for (const auto &id : std::as_const(ids)) {
        auto it = s->subscribers.find(id);
        // An expired subscription counts as absent, so its id is returned as failed.
        if (it != s->subscribers.end() && it->value(me, 0) >= t) {
            it->remove(me);
            ++removed;
        } else {
            failed.append(id);
        }
    }
    // Partial success is no error: with only a live out of a and b, code stays as it was and b is
    // returned.
    if (removed == 0) {
        code = 119301;
        details = QStringLiteral("unsubscribe user status: not subscribed");
    }
    return failed;
}

// ---- notifications ----

void ImService::postCustomNotification(const QString &accid, const QString &content, const QString &sender)
{
    Tx tx(*this);
    // Unknown accounts end the call silently; the notify route checks them first so that it can
    // answer 404.
    if (!account(accid) || (!sender.isEmpty() && !account(sender)))
        return;
    const QJsonObject n{{"senderId", sender.isEmpty() ? m_config.systemAccount : sender},
                        {"receiverId", accid},
                        {"conversationType", imwire::kP2P},
                        {"content", content},
                        {"timestamp", now()}};
    persist(accid, ev::kNotificationCustom, QJsonObject{{"notifications", QJsonArray{n}}}, 0, nullptr);
}

void ImService::postBroadcastNotification(const QString &content)
{
    Tx tx(*this);
    // Marks the counter taken below as unsaved, so the unit is written even if no account receives
    // the broadcast.
    s->dirtyMeta = true;
    const QJsonObject n{
        {"id", s->nextBroadcastId++}, {"senderId", m_config.systemAccount}, {"content", content}, {"timestamp", now()}};
    // Kept for every account, as other notifications are: a device that was away gets it at
    // its next sync.
    const QJsonObject data{{"notifications", QJsonArray{n}}};
    // Serialized once before the loop, and the same bytes are handed over for each account.
    const QByteArray dataJson = QJsonDocument(data).toJson(QJsonDocument::Compact);
    for (auto it = s->accounts.cbegin(); it != s->accounts.cend(); ++it) {
        if (it.key() != m_config.systemAccount)
            persist(it.key(), ev::kNotificationBroadcast, data, 0, nullptr, dataJson);
    }
}

} // namespace devserver
