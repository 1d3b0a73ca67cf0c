#include "im/im_service.h"

#include "build_config.h"
#include "dev_server.h"
#include "im/im_state.h"
#include "routes/request_helpers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <im_protocol_names.h>

namespace devserver {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

Q_LOGGING_CATEGORY(lcIm, "pexo.devserver.im")

namespace {
constexpr quint64 kMaxFrameBytes = 1024 * 1024;
constexpr quint64 kMaxMessageBytes = 4 * 1024 * 1024;
// What a new device is given per conversation of what is unread, as an IM service keeps offline messages.
constexpr int kFirstSyncPerConversation = 100;
} // namespace

ImService::ImService(ImServiceConfig config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    init();
}

ImService::~ImService()
{
    for (auto &c : s->conns) {
        if (c->socket)
            c->socket->disconnect(this);
    }
}

void ImService::init()
{
    s = std::make_unique<State>();
    if (m_server)
        openStore(m_server->db().connectionName());
    if (m_config.systemAccount.isEmpty())
        m_config.systemAccount = QString::fromUtf8(build_config::kSystemAccount);
    ensureAccount({m_config.systemAccount, QStringLiteral("系统通知"), {}, {}, {}});
}

QString ImService::systemAccount() const { return m_config.systemAccount; }

void ImService::setClock(std::function<qint64()> clock) { m_config.clock = std::move(clock); }

void ImService::setSeedClock(std::function<qint64()> clock) { s->seedClock = std::move(clock); }

qint64 ImService::now()
{
    if (s && s->seedClock)
        return s->seedClock();
    return m_config.clock ? m_config.clock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 ImService::nextMessageTime(const QString &convKey)
{
    if (s->seedClock) {
        qint64 t = s->seedClock();
        const auto it = s->convMessages.constFind(convKey);
        if (it != s->convMessages.constEnd() && !it->empty())
            t = std::max(t, s->messages[it->back() - 1].createTime + 1);
        s->lastMessageTime = std::max(s->lastMessageTime, t);
        s->dirtyMeta = true;
        return t;
    }
    // Strictly increasing so that history order and anchors are unambiguous.
    s->lastMessageTime = std::max(now(), s->lastMessageTime + 1);
    s->dirtyMeta = true;
    return s->lastMessageTime;
}

// ---- accounts ----

void ImService::ensureAccount(const ImAccount &a)
{
    if (a.accid.isEmpty())
        return;
    Tx tx(*this);
    touchAccount(a.accid);
    auto &acc = s->accounts[a.accid];
    if (acc.accid.isEmpty()) {
        acc.accid = a.accid;
        acc.createTime = now();
    }
    acc.name = a.name;
    acc.avatar = a.avatar;
    acc.sign = a.sign;
    acc.serverExtension = a.serverExtension;
    acc.updateTime = now();
}

ImService::Account *ImService::account(const QString &accid)
{
    if (accid.isEmpty())
        return nullptr;
    auto it = s->accounts.find(accid);
    if (it != s->accounts.end())
        return &it.value();
    if (s->accountLoader) {
        if (auto loaded = s->accountLoader(accid)) {
            ensureAccount(*loaded);
            return &s->accounts[accid];
        }
    }
    return nullptr;
}

bool ImService::hasAccount(const QString &accid) { return account(accid) != nullptr; }

QString ImService::mintToken(const QString &accid)
{
    Tx tx(*this);
    auto *acc = account(accid);
    if (!acc)
        return {};
    QByteArray raw(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    const QString token = QString::fromLatin1(raw.toHex());
    acc->tokens.insert(token);
    s->tokenOwner.insert(token, accid);
    s->newTokens.insert(token, accid);
    return token;
}

QJsonObject ImService::userJson(const Account &a) const
{
    QJsonObject o{{"accountId", a.accid}, {"name", a.name},         {"avatar", a.avatar},
                  {"sign", a.sign},       {"createTime", a.createTime}, {"updateTime", a.updateTime}};
    if (!a.serverExtension.isEmpty())
        o.insert("serverExtension", a.serverExtension);
    return o;
}

void ImService::updateUserProfile(const QString &accid, std::optional<QString> name, std::optional<QString> avatar,
                                  std::optional<QString> sign)
{
    Tx tx(*this);
    auto *acc = account(accid);
    if (!acc)
        return;
    touchAccount(accid);
    if (name)
        acc->name = *name;
    if (avatar)
        acc->avatar = *avatar;
    if (sign)
        acc->sign = *sign;
    acc->updateTime = now();
    pushAll(ev::kUserProfileChanged, QJsonObject{{"users", QJsonArray{userJson(*acc)}}});
}

void ImService::setUserServerExtension(const QString &accid, const QString &json)
{
    Tx tx(*this);
    auto *acc = account(accid);
    if (!acc)
        return;
    touchAccount(accid);
    acc->serverExtension = json;
    acc->updateTime = now();
    pushAll(ev::kUserProfileChanged, QJsonObject{{"users", QJsonArray{userJson(*acc)}}});
}

void ImService::reloadAccount(const QString &accid)
{
    if (!s->accountLoader)
        return;
    Tx tx(*this);
    auto loaded = s->accountLoader(accid);
    if (!loaded)
        return;
    ensureAccount(*loaded);
    pushAll(ev::kUserProfileChanged, QJsonObject{{"users", QJsonArray{userJson(s->accounts[accid])}}});
}

// ---- friends and block lists ----

void ImService::addFriend(const QString &a, const QString &b, bool announce)
{
    Tx tx(*this);
    auto *x = account(a);
    auto *y = account(b);
    if (!x || !y || a == b)
        return;
    if (x->friends.contains(b) && y->friends.contains(a) && !announce)
        return;
    touchAccount(a);
    touchAccount(b);
    x->friends.insert(b);
    y->friends.insert(a);
    if (!announce)
        return;
    const qint64 t = now();
    keep(a, ev::kFriendAdded, QJsonObject{{"friend", QJsonObject{{"accountId", b}, {"createTime", t}, {"updateTime", t}}}});
    keep(b, ev::kFriendAdded, QJsonObject{{"friend", QJsonObject{{"accountId", a}, {"createTime", t}, {"updateTime", t}}}});
}

void ImService::removeFriend(const QString &by, const QString &other)
{
    Tx tx(*this);
    auto *x = account(by);
    auto *y = account(other);
    if (!x || !y)
        return;
    touchAccount(by);
    touchAccount(other);
    x->friends.remove(other);
    y->friends.remove(by);
    keep(by, ev::kFriendDeleted, QJsonObject{{"accountId", other}, {"deletionType", 1}});
    keep(other, ev::kFriendDeleted, QJsonObject{{"accountId", by}, {"deletionType", 2}});
}

void ImService::addToBlockList(const QString &owner, const QString &target)
{
    Tx tx(*this);
    auto *x = account(owner);
    auto *y = account(target);
    if (!x || !y || owner == target)
        return;
    touchAccount(owner);
    x->blocked.insert(target);
    keep(owner, ev::kUserBlockAdded, QJsonObject{{"user", userJson(*y)}});
}

void ImService::removeFromBlockList(const QString &owner, const QString &target)
{
    Tx tx(*this);
    auto *x = account(owner);
    if (!x || !x->blocked.remove(target))
        return;
    touchAccount(owner);
    keep(owner, ev::kUserBlockRemoved, QJsonObject{{"accountId", target}});
}

// ---- connections ----

void ImService::acceptConnection(std::unique_ptr<QWebSocket> socket)
{
    if (!socket)
        return;
    // Bounded frames and messages; the socket refuses bigger ones with a close of its own.
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    auto conn = std::make_unique<Conn>();
    Conn *c = conn.get();
    c->socket = socket.get();
    c->owned = std::move(socket);
    connect(c->socket, &QWebSocket::textMessageReceived, this, [this, c](const QString &text) { onFrame(c, text); });
    connect(c->socket, &QWebSocket::binaryMessageReceived, this,
            [](const QByteArray &) { qCWarning(lcIm) << "[ImService] dropped a binary frame"; });
    connect(c->socket, &QWebSocket::disconnected, this, [this, c] { onClosed(c); });
    s->conns.push_back(std::move(conn));
}

void ImService::onClosed(Conn *c)
{
    logoutConn(c);
    for (auto it = s->conns.begin(); it != s->conns.end(); ++it) {
        if (it->get() == c) {
            if (c->owned) {
                c->owned->disconnect(this);
                c->owned.release()->deleteLater();
            }
            s->conns.erase(it);
            break;
        }
    }
}

void ImService::logoutConn(Conn *c)
{
    if (!c->loggedIn)
        return;
    c->loggedIn = false;
    c->synced = false;
    auto &list = s->byAccount[c->accid];
    list.removeAll(c);
    if (list.isEmpty()) {
        s->byAccount.remove(c->accid);
        presenceChanged(c->accid);
    }
}

int ImService::connectionCount() const { return int(s->conns.size()); }

int ImService::onlineConnectionCount(const QString &accid) const { return s->byAccount.value(accid).size(); }

void ImService::send(Conn *c, const QJsonObject &frame)
{
    if (!c || c->stalled || !c->socket)
        return;
    send(c, QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

void ImService::send(Conn *c, const QByteArray &frame)
{
    if (!c || c->stalled || !c->socket)
        return;
    // Binary: a big text message trips Qt 6.4's UTF-8 check on the client now and then.
    later([socket = QPointer<QWebSocket>(c->socket), frame] {
        if (socket)
            socket->sendBinaryMessage(frame);
    });
}

void ImService::reply(Conn *c, qint64 id, int code, const QString &details, const QJsonValue &data)
{
    QJsonObject o{{"id", id}, {"code", code}};
    if (!details.isEmpty())
        o.insert("errorDetails", details);
    if (!data.isUndefined() && !data.isNull())
        o.insert("data", data);
    send(c, o);
}

void ImService::push(const QString &accid, const QString &event, const QJsonObject &data, Conn *except)
{
    const auto list = s->byAccount.value(accid);
    for (Conn *c : list) {
        if (c != except)
            send(c, QJsonObject{{"event", event}, {"data", data}});
    }
}

void ImService::pushAll(const QString &event, const QJsonObject &data)
{
    Tx tx(*this);
    const QJsonObject frame{{"event", event}, {"data", data}};
    for (auto &c : s->conns) {
        if (c->loggedIn)
            send(c.get(), frame);
    }
}

namespace {

// {"data":…,"event":…,"seq":…} as QJsonDocument writes it (keys in order), around data already written.
QByteArray eventFrame(const QString &event, qint64 seq, const QByteArray &dataJson)
{
    const bool plain = std::all_of(event.begin(), event.end(), [](QChar ch) {
        return ch.unicode() >= 0x20 && ch.unicode() < 0x7f && ch != QLatin1Char('"') && ch != QLatin1Char('\\');
    });
    if (!plain || dataJson.isEmpty()) {
        const QJsonObject data = QJsonDocument::fromJson(dataJson).object();
        return QJsonDocument(QJsonObject{{"event", event}, {"seq", seq}, {"data", data}}).toJson(QJsonDocument::Compact);
    }
    return "{\"data\":" + dataJson + ",\"event\":\"" + event.toLatin1() + "\",\"seq\":" + QByteArray::number(seq) + '}';
}

} // namespace

void ImService::persist(const QString &accid, const QString &event, const QJsonObject &data, qint64 msgId,
                        Conn *origin, const QByteArray &dataJson)
{
    Entry e;
    e.seq = ++s->seq;
    e.event = event;
    e.data = data;
    if (!data.isEmpty())
        e.dataJson = dataJson.isEmpty() ? QJsonDocument(data).toJson(QJsonDocument::Compact) : dataJson;
    e.msgId = msgId;
    if (origin)
        e.originDevice = origin->deviceId;
    const auto list = s->byAccount.value(accid);
    QByteArray frame;   // the same for every device of the account
    for (Conn *c : list) {
        if (!c->synced || c == origin)
            continue;
        if (msgId) {
            const Msg &m = s->messages[msgId - 1];
            const QJsonObject payload{{"messages", QJsonArray{messageJson(m, accid)}}};
            send(c, QJsonObject{{"event", event}, {"seq", e.seq}, {"data", payload}});
            continue;
        }
        if (frame.isEmpty())
            frame = e.dataJson.isEmpty() ? QJsonDocument(QJsonObject{{"event", event}, {"seq", e.seq}, {"data", data}})
                                               .toJson(QJsonDocument::Compact)
                                         : eventFrame(event, e.seq, e.dataJson);
        send(c, frame);
    }
    if (!s->replaying)
        s->newEntries.emplace_back(accid, e);
    s->inbox[accid].push_back(std::move(e));
}

void ImService::keep(const QString &accid, const QString &event, const QJsonObject &data, const QByteArray &dataJson)
{
    persist(accid, event, data, 0, nullptr, dataJson);
}

void ImService::onFrame(Conn *c, const QString &text)
{
    if (c->stalled)
        return;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcIm) << "[ImService] dropped a malformed frame:" << err.errorString();
        return;
    }
    const auto o = doc.object();
    const auto idv = o.value("id");
    const auto opv = o.value("op");
    if (!idv.isDouble() || !opv.isString() || (!o.value("args").isUndefined() && !o.value("args").isObject())) {
        qCWarning(lcIm) << "[ImService] dropped a frame without id, op or args";
        return;
    }
    const qint64 id = idv.toInteger();
    if (body::hasLoneSurrogate(o.value("args"))) {
        reply(c, id, 414, QStringLiteral("lone surrogate in text"));
        return;
    }
    Tx tx(*this);
    int code = 0;
    QString details;
    bool deferred = false;
    QJsonValue data;
    const QString op = opv.toString();
    if (op != req::kLogin && op != req::kPing && !c->loggedIn) {
        reply(c, id, 190002, QStringLiteral("not logged in"));
        return;
    }
    QPointer<QWebSocket> socket = c->socket;
    data = handle(c, op, o.value("args").toObject(), code, details, deferred, id);
    if (!deferred)
        reply(c, id, code, details, data);
    // Acknowledged only once committed; a failed commit is undone and answered as a failure.
    if (!tx.commit() && socket && !deferred) {
        socket->sendBinaryMessage(QJsonDocument(QJsonObject{{"id", id}, {"code", 500}, {"errorDetails", "not stored"}})
                                      .toJson(QJsonDocument::Compact));
    }
}

QJsonValue ImService::handle(Conn *c, const QString &op, const QJsonObject &a, int &code, QString &details,
                             bool &deferred, qint64 id)
{
    if (op == req::kPing)
        return QJsonObject{{"serverTime", now()}};
    if (op == req::kLogin)
        return opLogin(c, a, code, details);
    if (op == req::kLogout) {
        logoutConn(c);
        return {};
    }
    if (op == req::kSyncData) {
        QJsonArray teams;
        for (const auto &t : std::as_const(s->teams)) {
            if (!t.dismissed && t.members.contains(c->accid))
                teams.append(teamJson(t, c->accid));
        }
        return QJsonObject{{"teams", teams}};
    }
    if (op == req::kSyncConversations) {
        // Without a limit the whole list in one answer, as older clients ask for it.
        const int limit = a.value("limit").toInt(0);
        const auto all = [this, limit, after = a.value("after").toString()](const QString &accid) {
            return limit > 0 ? conversationPage(accid, after, std::min(limit, 1000))
                             : QJsonObject{{"conversations", conversationsOf(accid)}};
        };
        switch (s->syncMode) {
        case ConversationSyncMode::Normal:
            return all(c->accid);
        case ConversationSyncMode::Fail:
            code = 500;
            details = QStringLiteral("conversation sync failed");
            return {};
        case ConversationSyncMode::Never:
            deferred = true;
            return {};
        case ConversationSyncMode::Delay: {
            deferred = true;
            QPointer<QWebSocket> sock = c->socket;
            QTimer::singleShot(s->syncDelayMs, this, [this, sock, id, accid = c->accid, all] {
                for (auto &conn : s->conns) {
                    if (conn->socket == sock && sock && conn->loggedIn)
                        reply(conn.get(), id, 0, {}, all(accid));
                }
            });
            return {};
        }
        }
    }
    if (op == req::kSyncInbox)
        return opSyncInbox(c, a);
    if (op == req::kMessageSend)
        return opSend(c, a, code, details);
    if (op == req::kMessageHistory)
        return opHistory(c, a, code, details);
    if (op == req::kMessageRevoke)
        return opRevoke(c, a, code, details);
    if (op == req::kMessageDelete)
        return opDelete(c, a, code, details);
    if (op == req::kMessageClearHistory)
        return opClearHistory(c, a, code, details);
    if (op.startsWith(QLatin1String("conversation.")))
        return opConversation(c, op, a, code, details);
    if (op.startsWith(QLatin1String("team.")))
        return opTeam(c, op, a, code, details);
    if (op == req::kUserList) {
        QJsonArray users;
        for (const auto &v : a.value("accountIds").toArray()) {
            if (auto *acc = account(v.toString()))
                users.append(userJson(*acc));
        }
        return users;
    }
    if (op == req::kUserBlockList) {
        QJsonArray out;
        for (const auto &b : std::as_const(s->accounts[c->accid].blocked))
            out.append(b);
        return out;
    }
    if (op == req::kUserCheckBlock || op == req::kFriendCheck) {
        const bool block = op == req::kUserCheckBlock;
        const auto &me = s->accounts[c->accid];
        QJsonObject out;
        for (const auto &v : a.value("accountIds").toArray()) {
            const QString id2 = v.toString();
            out.insert(id2, block ? me.blocked.contains(id2) : me.friends.contains(id2));
        }
        return out;
    }
    if (op == req::kFriendList) {
        QJsonArray out;
        for (const auto &f : std::as_const(s->accounts[c->accid].friends))
            out.append(QJsonObject{{"accountId", f}});
        return out;
    }
    if (op == req::kSubscriptionSubscribe)
        return opSubscribe(c, a, true, code, details);
    if (op == req::kSubscriptionUnsubscribe)
        return opSubscribe(c, a, false, code, details);
    code = 414;
    details = QStringLiteral("unknown operation");
    qCWarning(lcIm) << "[ImService] unknown operation" << op;
    return {};
}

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
    s->byAccount[accid].append(c);
    if (!wasOnline)
        presenceChanged(accid);
    return QJsonObject{{"serverTime", now()}};
}

QJsonValue ImService::opSyncInbox(Conn *c, const QJsonObject &a)
{
    const qint64 cursor = a.value("cursor").toInteger(-1);
    const int limit = std::clamp(a.value("limit").toInt(500), 1, 1000);
    auto &entries = s->inbox[c->accid];
    if (cursor < 0) {
        // A device seen for the first time gets what is unread and reads on from now; the history
        // holds the rest.
        c->synced = true;
        return QJsonObject{{"entries", firstSyncEntries(c->accid)}, {"cursor", s->seq}, {"more", false}};
    }
    auto it = std::upper_bound(entries.begin(), entries.end(), cursor,
                               [](qint64 v, const Entry &e) { return v < e.seq; });
    QJsonArray out;
    qint64 last = cursor;
    int n = 0;
    for (; it != entries.end() && n < limit; ++it) {
        last = it->seq;
        if (it->originDevice == c->deviceId && !c->deviceId.isEmpty())
            continue;
        QJsonObject data = it->data;
        if (it->msgId) {
            const Msg &m = s->messages[it->msgId - 1];
            if (!visibleTo(m, c->accid))
                continue;
            data = QJsonObject{{"messages", QJsonArray{messageJson(m, c->accid)}}};
        }
        out.append(QJsonObject{{"event", it->event}, {"seq", it->seq}, {"data", data}});
        ++n;
    }
    const bool more = it != entries.end();
    if (!more) {
        last = std::max(last, s->seq);
        c->synced = true;
    }
    return QJsonObject{{"entries", out}, {"cursor", last}, {"more", more}};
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

// ---- presence ----

QJsonObject ImService::statusJson(const QString &accid)
{
    const auto list = s->byAccount.value(accid);
    return QJsonObject{{"accountId", accid},
                       {"statusType", list.isEmpty() ? 2 : 1},
                       {"clientType", list.isEmpty() ? 0 : list.first()->clientType},
                       {"publishTime", now()}};
}

void ImService::presenceChanged(const QString &accid)
{
    auto it = s->subscribers.find(accid);
    if (it == s->subscribers.end())
        return;
    const qint64 t = now();
    const QJsonObject frame{{"event", ev::kPresence}, {"data", QJsonObject{{"statuses", QJsonArray{statusJson(accid)}}}}};
    for (auto sub = it->begin(); sub != it->end();) {
        if (sub.value() < t) {
            sub = it->erase(sub);
            continue;
        }
        const auto parts = sub.key().split(QLatin1Char('/'));
        for (Conn *c : s->byAccount.value(parts.value(0))) {
            if (c->deviceId == parts.value(1))
                send(c, frame);
        }
        ++sub;
    }
}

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
        const int duration = std::clamp(a.value("duration").toInt(60), 60, 30 * 86400);
        int repeated = 0;
        QJsonArray statuses;
        for (const auto &id : std::as_const(ids)) {
            auto &subs = s->subscribers[id];
            if (subs.value(me, 0) >= t)
                ++repeated;
            subs.insert(me, t + qint64(duration) * 1000);
            statuses.append(statusJson(id));
        }
        if (a.value("immediateSync").toBool())
            send(c, QJsonObject{{"event", ev::kPresence}, {"data", QJsonObject{{"statuses", statuses}}}});
        if (repeated == ids.size()) {
            code = 119302;
            details = QStringLiteral("subscribe user status repeated");
        }
        return QJsonArray{};
    }
    int removed = 0;
    if (ids.isEmpty()) {
        for (auto &subs : s->subscribers)
            removed += subs.remove(me);
        return QJsonArray{};
    }
    QJsonArray failed;
    for (const auto &id : std::as_const(ids)) {
        auto it = s->subscribers.find(id);
        if (it != s->subscribers.end() && it->value(me, 0) >= t) {
            it->remove(me);
            ++removed;
        } else {
            failed.append(id);
        }
    }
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
    s->dirtyMeta = true;
    const QJsonObject n{
        {"id", s->nextBroadcastId++}, {"senderId", m_config.systemAccount}, {"content", content}, {"timestamp", now()}};
    pushAll(ev::kNotificationBroadcast, QJsonObject{{"notifications", QJsonArray{n}}});
}

// ---- control ----

void ImService::setConversationSyncMode(ConversationSyncMode mode, int delayMs)
{
    s->syncMode = mode;
    s->syncDelayMs = std::max(0, delayMs);
}

void ImService::dropConnections(const QString &accid)
{
    const auto list = s->byAccount.value(accid);
    for (Conn *c : list) {
        if (c->socket)
            c->socket->abort();
    }
}

void ImService::stallConnections(const QString &accid, bool stalled)
{
    for (Conn *c : s->byAccount.value(accid))
        c->stalled = stalled;
}

void ImService::kick(const QString &accid)
{
    Tx tx(*this);
    const auto list = s->byAccount.value(accid);
    for (Conn *c : list) {
        c->stalled = false;
        send(c, QJsonObject{{"event", ev::kKicked},
                            {"data", QJsonObject{{"reason", 2}, {"clientType", 32}, {"reasonDesc", "kicked by server"}}}});
        logoutConn(c);
        closeLater(c);
    }
}

} // namespace devserver

#include "moc_im_service.cpp"
