/*
 * Serves IM clients over WebSocket: requests come in as JSON text frames through onFrame, handle
 * picks the operation, and answers and events go out as binary frames. persist numbers an event
 * per account and keeps it in the inbox, while push and pushJson reach only the devices signed in
 * at that moment. The send methods queue through later() towards deliver, which limits how much
 * may wait on a socket. Connections, accounts, messages and inboxes live in the shared state s;
 * byAccount points into conns, so a connection has to be signed out before it is erased.
 */
#include "im/im_service.h"

#include "build_config.h"
#include "dev_server.h"
#include "im/im_state.h"
#include "routes/request_helpers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <im_protocol_names.h>

namespace devserver {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

Q_LOGGING_CATEGORY(lcIm, "pexo.devserver.im")

namespace {
// A message may come in several frames: each can be up to 1 MiB and all of them together up to 4
// MiB.
constexpr quint64 kMaxFrameBytes = 1024 * 1024;
constexpr quint64 kMaxMessageBytes = 4 * 1024 * 1024;

// Idle times are measured on the steady clock, so neither a change of the system time nor a clock
// set through setClock can make a live link look silent.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

ImService::ImService(ImServiceConfig config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    init();
}

// Cuts the signals first, so that a socket closing while it is destroyed cannot call onClosed on a
// service that is being torn down.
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
    // The fallback has to be settled before the account is made, or it would be created under an
    // empty id.
    if (m_config.systemAccount.isEmpty())
        m_config.systemAccount = QString::fromUtf8(build_config::kSystemAccount);
    ensureAccount({m_config.systemAccount, QStringLiteral("系统通知"), {}, {}, {}});
}

QString ImService::systemAccount() const { return m_config.systemAccount; }

void ImService::setClock(std::function<qint64()> clock) { m_config.clock = std::move(clock); }

void ImService::setSeedClock(std::function<qint64()> clock) { s->seedClock = std::move(clock); }

// The seed clock wins over the configured clock, and that one over the system time. s is tested
// because it is empty until init has made it.
qint64 ImService::now()
{
    if (s && s->seedClock)
        return s->seedClock();
    return m_config.clock ? m_config.clock() : QDateTime::currentMSecsSinceEpoch();
}

// Without a seed clock times rise strictly across all conversations: if the last was 1000 and the
// clock still says 1000, the next is 1001. With one they rise only within a conversation, so
// another conversation may be given 1000 again.
qint64 ImService::nextMessageTime(const QString &convKey)
{
    if (s->seedClock) {
        qint64 t = s->seedClock();
        const auto it = s->convMessages.constFind(convKey);
        // Message ids start at 1 and are places in s->messages, hence the minus one.
        if (it != s->convMessages.constEnd() && !it->empty())
            t = std::max(t, s->messages[it->back() - 1].createTime + 1);
        // Keeps the highest time given out, so messages sent after the seed clock is gone still
        // come later than the seeded ones.
        s->lastMessageTime = std::max(s->lastMessageTime, t);
        s->dirtyMeta = true;
        return t;
    }
    // Strictly increasing so that history order and anchors are unambiguous.
    s->lastMessageTime = std::max(now(), s->lastMessageTime + 1);
    s->dirtyMeta = true;
    return s->lastMessageTime;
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
    // The handlers below capture this pointer. It stays valid when conns grows, since the vector
    // moves only the owning pointers, and onClosed cuts the signals before the object goes.
    Conn *c = conn.get();
    c->socket = socket.get();
    c->owned = std::move(socket);
    c->link->peer = c->socket->peerAddress().toString() + QLatin1Char(':') + QString::number(c->socket->peerPort());
    // A new link counts as just heard, so it gets the whole idle time before its first frame.
    c->link->lastHeardMs = steadyMs();
    ImLink *link = c->link.get();
    connect(c->socket, &QWebSocket::textMessageReceived, this, [this, c, link](const QString &text) {
        link->lastHeardMs = steadyMs();
        onFrame(c, text);
    });
    // The content is dropped, but the frame still shows that the peer is alive, as a pong does
    // below.
    connect(c->socket, &QWebSocket::binaryMessageReceived, this, [link](const QByteArray &) {
        link->lastHeardMs = steadyMs();
        qCWarning(lcIm) << "[ImService] dropped a binary frame";
    });
    connect(c->socket, &QWebSocket::pong, this, [link] { link->lastHeardMs = steadyMs(); });
    connect(c->socket, &QWebSocket::disconnected, this, [this, c] { onClosed(c); });
    s->conns.push_back(std::move(conn));
    if (!m_linkSweep) {
        m_linkSweep = new QTimer(this);
        // Checks four times per idle limit, within 10 ms and 1 s: a limit of 20 ms gives 5 and is
        // raised to 10, one of 60000 gives 15000 and is cut to 1000. A silent link may thus
        // outlive its limit by about one interval.
        m_linkSweep->setInterval(std::clamp(m_config.links.imIdleTimeoutMs / 4, 10, 1000));
        connect(m_linkSweep, &QTimer::timeout, this, &ImService::sweepLinks);
        m_linkSweep->start();
    }
}

void ImService::sweepLinks()
{
    const qint64 now = steadyMs();
    const int limit = m_config.links.imIdleTimeoutMs;
    // Closing a link may end it at once (its peer's close came first): the list is read first.
    std::vector<std::pair<QPointer<QWebSocket>, std::shared_ptr<ImLink>>> idle;
    // Keeps the socket and the link record instead of the Conn, which onClosed may erase while an
    // earlier link is being closed. Links already closing are left out, so none is closed twice.
    for (const auto &c : s->conns) {
        if (c->socket && !c->link->closing && now - c->link->lastHeardMs >= limit)
            idle.emplace_back(c->socket, c->link);
    }
    for (auto &[socket, link] : idle) {
        if (socket)
            closeLink(socket, *link, QWebSocketProtocol::CloseCodeGoingAway,
                      QStringLiteral("no frame from the peer for %1 ms").arg(limit));
    }
}

void ImService::closeLink(QWebSocket *socket, ImLink &link, int closeCode, const QString &why)
{
    // Set before close(), which may end the link at once: from here on onFrame, deliver and
    // sweepLinks pass the link over.
    link.closing = true;
    qCWarning(lcIm).noquote() << "[ImService] dropped link" << link.peer << "-" << why;
    socket->close(QWebSocketProtocol::CloseCode(closeCode), why);
    // A peer that reads nothing never answers the close.
    QPointer<QWebSocket> guard = socket;
    // With the socket as its context the timer dies with it, so a link that closed in time is not
    // aborted later.
    QTimer::singleShot(m_config.links.closeGraceMs, socket, [guard] {
        if (guard)
            guard->abort();
    });
}

// Closes a link whose peer reads too slowly, so that its waiting frames cannot fill the memory.
void ImService::deliver(QWebSocket *socket, ImLink &link, const QByteArray &frame)
{
    if (link.closing)
        return;
    // Only whole frames are queued, so the close frame comes after the last of them.
    const qint64 queued = socket->bytesToWrite();
    // A frame may exceed the limit alone when nothing waits before it. With a limit of 1000, 1500
    // bytes go out on an empty queue, but 600 more behind 500 waiting close the link.
    if (queued > 0 && queued + frame.size() > m_config.links.maxImOutputBytes) {
        closeLink(socket, link, QWebSocketProtocol::CloseCodePolicyViolated,
                  QStringLiteral("over %1 bytes of frames waiting to be read").arg(m_config.links.maxImOutputBytes));
        return;
    }
    socket->sendBinaryMessage(frame);
}

// Signs the connection out first, while c is still whole, because byAccount holds bare pointers to
// it.
void ImService::onClosed(Conn *c)
{
    logoutConn(c);
    for (auto it = s->conns.begin(); it != s->conns.end(); ++it) {
        if (it->get() == c) {
            // This runs inside the socket's own signal, so the socket is handed to deleteLater;
            // freeing it along with the Conn would destroy it while it is still emitting.
            if (c->owned) {
                c->owned->disconnect(this);
                c->owned.release()->deleteLater();
            }
            // Destroys c and invalidates the iterator, so nothing may follow but the break.
            s->conns.erase(it);
            break;
        }
    }
}

// May be called twice for one connection, as when a logout is followed by the close: the second
// call finds loggedIn false and does nothing.
void ImService::logoutConn(Conn *c)
{
    if (!c->loggedIn)
        return;
    c->loggedIn = false;
    c->synced = false;
    auto &list = s->byAccount[c->accid];
    list.removeAll(c);
    // Presence changes only when the account's last device goes. The entry is removed first, so
    // the account already counts as offline in presenceChanged, and list must not be used after
    // that.
    if (list.isEmpty()) {
        s->byAccount.remove(c->accid);
        presenceChanged(c->accid);
    }
}

int ImService::connectionCount() const { return int(s->conns.size()); }

int ImService::onlineConnectionCount(const QString &accid) const { return s->byAccount.value(accid).size(); }

void ImService::send(Conn *c, const QJsonObject &frame)
{
    // Frames for a stalled connection are dropped, not kept for later.
    if (!c || c->stalled || !c->socket)
        return;
    send(c, QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

void ImService::send(Conn *c, const QByteArray &frame)
{
    if (!c || c->stalled || !c->socket)
        return;
    // Binary: a big text message trips Qt 6.4's UTF-8 check on the client now and then.
    later([this, socket = QPointer<QWebSocket>(c->socket), link = c->link, frame] {
        if (socket)
            deliver(socket, *link, frame);
    });
}

namespace {

QJsonObject answerObject(qint64 id, int code, const QString &details, const QJsonValue &data)
{
    QJsonObject o{{"id", id}, {"code", code}};
    if (!details.isEmpty())
        o.insert("errorDetails", details);
    // An operation that returns an empty value gets an answer without a data member.
    if (!data.isUndefined() && !data.isNull())
        o.insert("data", data);
    return o;
}

// answerObject's frame around data already written as JSON text, members in the same order.
QByteArray answerFrame(qint64 id, int code, const QString &details, const QByteArray &dataJson)
{
    // dataJson goes in unchecked and has to be one complete JSON value, since anything else would
    // spoil the whole frame.
    QByteArray out = "{\"code\":" + QByteArray::number(code) + ",\"data\":" + dataJson;
    if (!details.isEmpty())
        out += ",\"errorDetails\":" + jsonString(details);
    return out + ",\"id\":" + QByteArray::number(id) + '}';
}

} // namespace

void ImService::reply(Conn *c, qint64 id, int code, const QString &details, const QJsonValue &data)
{
    send(c, answerObject(id, code, details, data));
}

namespace {

// {"data":…,"event":…[,"seq":…]} as QJsonDocument writes it (keys in order), around data
// already written: wrapping the data object in another one copied all of it first.
QByteArray eventFrame(const QString &event, std::optional<qint64> seq, const QByteArray &dataJson)
{
    // Only printable ASCII without quotes and backslashes can stand between quotes as it is. Other
    // names, and empty data, take the slower way through QJsonDocument, where empty data becomes
    // an empty object.
    const bool plain = std::all_of(event.begin(), event.end(), [](QChar ch) {
        return ch.unicode() >= 0x20 && ch.unicode() < 0x7f && ch != QLatin1Char('"') && ch != QLatin1Char('\\');
    });
    if (!plain || dataJson.isEmpty()) {
        QJsonObject frame{{"event", event}, {"data", QJsonDocument::fromJson(dataJson).object()}};
        if (seq)
            frame.insert("seq", *seq);
        return QJsonDocument(frame).toJson(QJsonDocument::Compact);
    }
    QByteArray out = "{\"data\":" + dataJson + ",\"event\":\"" + event.toLatin1() + '"';
    if (seq)
        out += ",\"seq\":" + QByteArray::number(*seq);
    return out + '}';
}

QByteArray compactJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}


} // namespace

// Copies runs of plain text in one go and breaks them only where an escape is needed. For a"b it
// writes a at the quote, then the escaped quote, and b in the final flush.
QByteArray jsonString(const QString &text)
{
    // As QJsonDocument writes a string (UTF-8, its escapes), without building a document for it:
    // a page of conversations writes thousands.
    QByteArray out;
    out.reserve(text.size() * 3 + 2);
    out += '"';
    qsizetype plainFrom = 0;
    const auto flushPlain = [&](qsizetype upTo) {
        if (upTo > plainFrom)
            out += QStringView(text).sliced(plainFrom, upTo - plainFrom).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        const char *escape = nullptr;
        switch (ch) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\b': escape = "\\b"; break;
        case u'\f': escape = "\\f"; break;
        case u'\n': escape = "\\n"; break;
        case u'\r': escape = "\\r"; break;
        case u'\t': escape = "\\t"; break;
        default: break;
        }
        if (!escape && ch >= 0x20)
            continue;
        flushPlain(i);
        plainFrom = i + 1;
        if (escape) {
            out += escape;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(ch));
            out += hex;
        }
    }
    flushPlain(text.size());
    out += '"';
    return out;
}

// Writes the JSON only if a device other than except is signed in. Nothing is kept, so an account
// that is offline does not learn of the event later.
void ImService::push(const QString &accid, const QString &event, const QJsonObject &data, Conn *except)
{
    const auto list = s->byAccount.value(accid);
    if (std::any_of(list.begin(), list.end(), [except](Conn *c) { return c != except; }))
        pushJson(accid, event, compactJson(data), except);
}

void ImService::pushJson(const QString &accid, const QString &event, const QByteArray &dataJson, Conn *except)
{
    const auto list = s->byAccount.value(accid);
    QByteArray frame;   // the same for every device
    for (Conn *c : list) {
        if (c == except)
            continue;
        if (frame.isEmpty())
            frame = eventFrame(event, std::nullopt, dataJson);
        send(c, frame);
    }
}

void ImService::pushAll(const QString &event, const QJsonObject &data)
{
    Tx tx(*this);
    const QJsonObject frame{{"event", event}, {"data", data}};
    // Goes over connections instead of accounts and leaves out those that have not signed in.
    for (auto &c : s->conns) {
        if (c->loggedIn)
            send(c.get(), frame);
    }
}

// The conversation id and isSelf depend on who looks at the message, so they cannot be part of the
// shared text.
QByteArray ImService::messagesJson(const Msg &m, const QString &viewer)
{
    if (!s->delivering || s->delivering->id != m.id)
        return compactJson(QJsonObject{{"messages", QJsonArray{messageJson(m, viewer)}}});
    // While a message goes out, its text is written once; each copy adds what differs by viewer.
    QByteArray &common = s->delivering->messageText;
    if (common.isEmpty()) {
        QJsonObject o = s->delivering->message;
        o.remove(QLatin1String("conversationId"));
        o.remove(QLatin1String("isSelf"));
        common = compactJson(o);
        // Takes off the closing brace so that the two viewer fields can be added. The comma is
        // left out if nothing but the opening brace remains.
        common.chop(1);
        if (common.size() > 1)
            common += ',';
    }
    // A conversation between two is named after the other side: for a message from A to B, A's
    // copy names B and B's copy names A. A team conversation has the same target for everyone.
    const QString target = m.convType == imwire::kP2P ? (m.sender == viewer ? m.target : m.sender) : m.target;
    return "{\"messages\":[" + common + "\"conversationId\":" + jsonString(convId(viewer, m.convType, target))
        + ",\"isSelf\":" + (m.sender == viewer ? "true" : "false") + "}]}";
}

// Gives the event the account's next number, sends it to the synced devices and puts it in the
// inbox. Devices that are not synced get nothing here; the entry waits for them in the inbox. A
// msgId of 0 means that the event carries no message.
void ImService::persist(const QString &accid, const QString &event, const QJsonObject &data, qint64 msgId,
                        Conn *origin, const QByteArray &dataJson)
{
    Entry e;
    ++s->changes;
    e.seq = s->lastSeq(accid) + 1;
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
        if (!c->synced)
            continue;
        if (c == origin) {
            // It knows what it did; its number keeps the device's events without a gap, and its
            // own message tells the send it is stored even when the answer gets lost.
            send(c, eventFrame(ev::kSeen, e.seq,
                               msgId ? messagesJson(s->messages[msgId - 1], accid) : QByteArrayLiteral("{}")));
            continue;
        }
        // For a message the frame is built from the stored message as this account sees it, not
        // from data.
        if (frame.isEmpty()) {
            if (msgId) {
                frame = eventFrame(event, e.seq, messagesJson(s->messages[msgId - 1], accid));
            } else {
                frame = eventFrame(event, e.seq, e.dataJson.isEmpty() ? compactJson(data) : e.dataJson);
            }
        }
        send(c, frame);
    }
    // The entry is copied here before the next line moves it away, so these two steps cannot
    // change places. Entries made during a replay are not listed as new.
    if (!s->replaying)
        s->newEntries.emplace_back(accid, e);
    s->inbox[accid].push_back(std::move(e));
}

// Without an origin, every synced device of the account gets the event itself, the one that caused
// it included.
void ImService::keep(const QString &accid, const QString &event, const QJsonObject &data, const QByteArray &dataJson)
{
    persist(accid, event, data, 0, nullptr, dataJson);
}

void ImService::onFrame(Conn *c, const QString &text)
{
    if (c->stalled || c->link->closing)
        return;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // Without a readable id there is nothing to answer to, so such a frame is only logged.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcIm) << "[ImService] dropped a malformed frame:" << err.errorString();
        return;
    }
    const auto o = doc.object();
    const auto idv = o.value("id");
    const auto opv = o.value("op");
    // args may be missing, but if it is there it has to be an object.
    if (!idv.isDouble() || !opv.isString() || (!o.value("args").isUndefined() && !o.value("args").isObject())) {
        qCWarning(lcIm) << "[ImService] dropped a frame without id, op or args";
        return;
    }
    const qint64 id = idv.toInteger();
    // Half a surrogate pair has no UTF-8 form and would not come back as it was sent. Checked
    // after the id is known, so the client gets an answer.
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
    // Tested before the operation runs, so the login that signs a connection in is not counted
    // itself.
    if (c->loggedIn)
        ++s->requests[c->accid][op];
    // Kept apart from c, which is not touched after the commit; this pointer tells by itself
    // whether the socket still exists.
    QPointer<QWebSocket> socket = c->socket;
    data = handle(c, op, o.value("args").toObject(), code, details, deferred, id);
    // An answer written as text by its operation goes as it is.
    const std::optional<QByteArray> raw = std::exchange(s->rawAnswer, std::nullopt);
    // The operation has been carried out by now; only its answer waits, already written, until
    // releaseAnswers. A deferred operation sends its own answer or none, so nothing is held for
    // it.
    if (!deferred && s->heldOps.value(c->accid).contains(op)) {
        s->heldAnswers[c->accid].push_back(
            {c->socket, raw ? answerFrame(id, code, details, *raw) : compactJson(answerObject(id, code, details, data))});
    } else if (!deferred) {
        if (raw)
            send(c, answerFrame(id, code, details, *raw));
        else
            reply(c, id, code, details, data);
    }
    // Acknowledged only once committed; a failed commit is undone and answered as a failure.
    if (!tx.commit() && socket && !deferred) {
        // Goes straight to the socket, past the stall flag and the output limit that send and
        // deliver apply.
        socket->sendBinaryMessage(QJsonDocument(QJsonObject{{"id", id}, {"code", 500}, {"errorDetails", "not stored"}})
                                      .toJson(QJsonDocument::Compact));
    }
}

// The return value is the answer's data. An operation may instead leave finished JSON in
// s->rawAnswer, or set deferred to keep onFrame from answering, and id is passed for an answer
// sent later. Exact names and prefixes are tried in turn, and what matches none is answered with
// 414.
QJsonValue ImService::handle(Conn *c, const QString &op, const QJsonObject &a, int &code, QString &details,
                             bool &deferred, qint64 id)
{
    if (op == req::kPing) {
        // The newest event number of the account: a device that has less lost frames on the way.
        if (c->loggedIn && c->synced)
            return QJsonObject{{"serverTime", now()}, {"seq", s->lastSeq(c->accid)}};
        return QJsonObject{{"serverTime", now()}};
    }
    if (op == req::kLogin)
        return opLogin(c, a, code, details);
    if (op == req::kLogout) {
        logoutConn(c);
        return {};
    }
    // The teams only for a client that keeps them, and of those only what changed since the
    // cursor it names (an older client asks for none and reads no large frame at each sign-in).
    if (op == req::kSyncData) {
        if (!a.contains(QLatin1String("teamsAfter")))
            return QJsonObject{};
        return QJsonObject{{"teams", teamSync(c->accid, a.value("teamsAfter").toInteger(-1))}};
    }
    // The same on its own, all of them without a cursor: a device that keeps none yet. With a
    // limit, all of them come in pages ("from": the "next" of the page before; "finished").
    if (op == req::kSyncTeams)
        return teamSync(c->accid, a.value("after").toInteger(-1), a.value("from").toString(),
                        std::min(a.value("limit").toInt(0), 1000));
    if (op == req::kSyncConversations) {
        // Without a limit the whole list in one answer, as older clients ask for it.
        const int limit = a.value("limit").toInt(0);
        // Captures its arguments by value, because a delayed answer runs it after the request is
        // gone. The list is read when it runs, so a late answer shows the conversations as they
        // are then.
        const auto all = [this, limit, after = a.value("after").toString()](const QString &accid) {
            return limit > 0 ? conversationPage(accid, after, std::min(limit, 1000))
                             : compactJson(QJsonObject{{"conversations", conversationsOf(accid)}});
        };
        switch (s->syncMode) {
        case ConversationSyncMode::Normal:
            s->rawAnswer = all(c->accid);
            return {};
        case ConversationSyncMode::Fail:
            code = 500;
            details = QStringLiteral("conversation sync failed");
            return {};
        case ConversationSyncMode::Never:
            // No answer is ever sent, which leaves the client waiting until it gives up by itself.
            deferred = true;
            return {};
        case ConversationSyncMode::Delay: {
            deferred = true;
            QPointer<QWebSocket> sock = c->socket;
            QTimer::singleShot(s->syncDelayMs, this, [this, sock, id, accid = c->accid, all] {
                // The connection is looked up again by its socket, since c may have been erased
                // during the delay. sock is tested as well because two empty pointers would
                // compare equal.
                for (auto &conn : s->conns) {
                    if (conn->socket == sock && sock && conn->loggedIn)
                        send(conn.get(), answerFrame(id, 0, {}, all(accid)));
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
            // Unknown accounts are left out, so the answer may be shorter than the list asked for.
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
    // Both checks answer with an object from account id to true or false; an id that is not in the
    // set, known or not, gives false.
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

// ---- control ----

void ImService::setConversationSyncMode(ConversationSyncMode mode, int delayMs)
{
    // Applies to requests that come from now on; a delayed answer already under way keeps its
    // time. A negative delay counts as 0.
    s->syncMode = mode;
    s->syncDelayMs = std::max(0, delayMs);
}

void ImService::dropConnections(const QString &accid)
{
    // A copy of the list, because abort() may report the disconnect at once, and onClosed then
    // takes the connection out of byAccount. The peer gets no close frame.
    const auto list = s->byAccount.value(accid);
    for (Conn *c : list) {
        if (c->socket)
            c->socket->abort();
    }
}

// Marks the connections signed in at this moment. While the flag is set, frames from the client
// are ignored and new ones to it dropped, but the link stays open.
void ImService::stallConnections(const QString &accid, bool stalled)
{
    for (Conn *c : s->byAccount.value(accid))
        c->stalled = stalled;
}

int ImService::requestCount(const QString &accid, const QString &op) const
{
    return s->requests.value(accid).value(op);
}

void ImService::holdAnswers(const QString &accid, const QString &op)
{
    s->heldOps[accid].insert(op);
}

void ImService::releaseAnswers(const QString &accid)
{
    // The operations are released first, so later answers go out directly again. Held ones are
    // sent in the order they were made, each to the socket that asked, and skipped if that is
    // gone.
    s->heldOps.remove(accid);
    const auto held = s->heldAnswers.take(accid);
    for (const auto &a : held) {
        if (a.socket)
            a.socket->sendBinaryMessage(a.frame);
    }
}

void ImService::kick(const QString &accid)
{
    Tx tx(*this);
    const auto list = s->byAccount.value(accid);
    for (Conn *c : list) {
        // A stalled connection would drop the event, so the flag is cleared before the send.
        c->stalled = false;
        send(c, QJsonObject{{"event", ev::kKicked},
                            {"data", QJsonObject{{"reason", 2}, {"clientType", 32}, {"reasonDesc", "kicked by server"}}}});
        // Signs out before the link is closed, so the account counts as offline at once. The loop
        // runs over a copy, since this changes the account's own list.
        logoutConn(c);
        closeLater(c);
    }
}

} // namespace devserver

#include "moc_im_service.cpp"
