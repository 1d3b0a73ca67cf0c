// Login and the inbox sync of the IM service: what a device gets when it comes online.

#include "im/im_service.h"

#include "im/im_state.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <im_protocol_names.h>
#include <vector>

namespace devserver {

namespace ev = im::protocol::event;

namespace {
// What a new device is given per conversation of what is unread, as an IM service keeps offline messages.
constexpr int kFirstSyncPerConversation = 100;
} // namespace

QJsonValue ImService::opLogin(Conn *c, const QJsonObject &a, int &code, QString &details)
{
    const QString accid = a.value("accountId").toString();
    const QString token = a.value("token").toString();
    if (c->loggedIn) {
        if (c->accid == accid)
            return QJsonObject{{"serverTime", now()}};
        logoutConn(c);
    }
    if (accid.isEmpty() || token.isEmpty() || s->tokenOwner.value(token) != accid || !account(accid)) {
        code = 302;
        details = QStringLiteral("invalid token");
        return {};
    }
    c->accid = accid;
    c->clientType = a.value("clientType").toInt();
    c->deviceId = a.value("deviceId").toString();
    if (c->deviceId.isEmpty())
        c->deviceId = QStringLiteral("anon-") + QString::number(quintptr(c), 16);
    // One login per account and client kind: the newer one wins.
    const auto existing = s->byAccount.value(accid);
    for (Conn *old : existing) {
        if (old->clientType != c->clientType)
            continue;
        send(old, QJsonObject{{"event", ev::kKicked},
                              {"data", QJsonObject{{"reason", 1},
                                                   {"clientType", c->clientType},
                                                   {"reasonDesc", "logged in elsewhere"}}}});
        logoutConn(old);
        closeLater(old);
    }
    const bool wasOnline = !s->byAccount.value(accid).isEmpty();
    c->loggedIn = true;
    c->synced = false;
    c->loginSeq = s->lastSeq(accid);
    s->byAccount[accid].append(c);
    if (!wasOnline)
        presenceChanged(accid);
    return QJsonObject{{"serverTime", now()}};
}

QJsonValue ImService::opSyncInbox(Conn *c, const QJsonObject &a)
{
    const qint64 cursor = a.value("cursor").toInteger(-1);
    const int limit = std::clamp(a.value("limit").toInt(500), 1, 1000);
    if (cursor < 0) {
        // A device seen for the first time gets what is unread and reads on from now; the history
        // holds the rest. What was kept between its login and this sync is not live for it, so it
        // comes here too.
        QJsonArray out;
        for (const QJsonValue &v : firstSyncEntries(c->accid)) {
            if (v.toObject().value("seq").toInteger() <= c->loginSeq)
                out.append(v);
        }
        qint64 last = c->loginSeq;
        bool more = true;
        while (more) {
            for (const QJsonValue &v : entriesAfter(c, last, 1000, last, more))
                out.append(v);
        }
        c->synced = true;
        return QJsonObject{{"entries", out}, {"cursor", s->lastSeq(c->accid)}, {"more", false}};
    }
    qint64 last = cursor;
    bool more = false;
    const QJsonArray out = entriesAfter(c, cursor, limit, last, more);
    if (!more) {
        last = std::max(last, s->lastSeq(c->accid));
        c->synced = true;
    }
    return QJsonObject{{"entries", out}, {"cursor", last}, {"more", more}};
}

QJsonArray ImService::entriesAfter(const Conn *c, qint64 cursor, int limit, qint64 &last, bool &more) const
{
    const auto inbox = s->inbox.constFind(c->accid);
    last = cursor;
    more = false;
    if (inbox == s->inbox.constEnd())
        return {};
    auto it = std::upper_bound(inbox->begin(), inbox->end(), cursor,
                               [](qint64 v, const Entry &e) { return v < e.seq; });
    QJsonArray out;
    int n = 0;
    for (; it != inbox->end() && n < limit; ++it) {
        last = it->seq;
        // What the device itself caused it knows, but for its own messages: a send whose answer
        // it never got learns here that the service has it ("own").
        const bool own = it->originDevice == c->deviceId && !c->deviceId.isEmpty();
        if (own && !it->msgId)
            continue;
        QJsonObject data = it->data;
        if (it->msgId) {
            const Msg &m = s->messages[it->msgId - 1];
            if (!visibleTo(m, c->accid))
                continue;
            data = QJsonObject{{"messages", QJsonArray{messageJson(m, c->accid)}}};
        }
        QJsonObject entry{{"event", it->event}, {"seq", it->seq}, {"data", data}};
        if (own)
            entry.insert("own", true);
        out.append(entry);
        ++n;
    }
    more = it != inbox->end();
    return out;
}

namespace {

bool mentions(const QString &serverExtension, const QString &accid)
{
    if (serverExtension.isEmpty())
        return false;
    const QJsonObject ext = QJsonDocument::fromJson(serverExtension.toUtf8()).object();
    if (ext.value("at_all").toBool())
        return true;
    const QJsonArray list = ext.value("mentions").toArray();
    return std::any_of(list.begin(), list.end(),
                       [&](const QJsonValue &v) { return v.toObject().value("accid").toString() == accid; });
}

} // namespace

QJsonArray ImService::firstSyncEntries(const QString &accid)
{
    const auto inbox = s->inbox.constFind(accid);
    const auto convs = s->convs.constFind(accid);
    if (inbox == s->inbox.constEnd() || convs == s->convs.constEnd())
        return {};
    QHash<qint64, qint64> seqOf; // message id -> its entry in the account's inbox
    for (const Entry &e : *inbox) {
        if (e.msgId)
            seqOf.insert(e.msgId, e.seq);
    }
    std::vector<std::pair<qint64, qint64>> picked; // seq, message id
    for (const Conv &cv : *convs) {
        const auto ids = s->convMessages.constFind(cv.key);
        if (cv.deleted || cv.unread <= 0 || ids == s->convMessages.constEnd())
            continue;
        // The newest unread messages, and an older unread mention so that its reminder shows.
        int counted = 0;
        int window = 0;
        bool mentionSeen = false;
        for (auto it = ids->rbegin(); it != ids->rend() && counted < cv.unread; ++it) {
            const Msg &m = s->messages[*it - 1];
            if (m.createTime <= cv.clearTime)
                break;
            if (m.sender == accid || m.messageType == imwire::kNotification || m.messageType == imwire::kTip)
                continue;
            ++counted;
            if (!visibleTo(m, accid) || !seqOf.contains(m.id))
                continue;
            const bool inWindow = window < kFirstSyncPerConversation;
            const bool mention = mentions(m.serverExtension, accid);
            if (inWindow)
                ++window;
            if (inWindow || (mention && !mentionSeen))
                picked.emplace_back(seqOf.value(m.id), m.id);
            mentionSeen = mentionSeen || mention;
        }
    }
    std::sort(picked.begin(), picked.end());
    QJsonArray out;
    for (const auto &[seq, id] : picked) {
        out.append(QJsonObject{{"event", ev::kMessageReceived},
                               {"seq", seq},
                               {"data", QJsonObject{{"messages", QJsonArray{messageJson(s->messages[id - 1], accid)}}}}});
    }
    return out;
}

} // namespace devserver
