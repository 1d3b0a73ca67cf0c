// Messages of the IM service: storing, delivery, history, revoke and delete.

#include "im/im_service.h"

#include "im/im_state.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <im_protocol_limits.h>
#include <im_protocol_names.h>

#include <algorithm>
#include <vector>

namespace devserver {

namespace ev = im::protocol::event;

namespace {

// Cards whose effect the client trusts only from the backend.
bool isReservedCard(const QString &raw)
{
    // Built on the first call and reused, since this runs for custom messages that are sent with
    // rights checked.
    static const QSet<QString> reserved{QStringLiteral("order"),         QStringLiteral("group_setting"),
                                        QStringLiteral("wallet"),        QStringLiteral("group_invite"),
                                        QStringLiteral("merchant_team"), QStringLiteral("intent")};
    // Only a JSON object with one of these words as its top-level type is reserved. Text that does
    // not parse, an array or a type that is not a string counts as an ordinary card.
    const auto doc = QJsonDocument::fromJson(raw.toUtf8());
    return doc.isObject() && reserved.contains(doc.object().value("type").toString());
}

// In milliseconds, like message times: 120000.
constexpr qint64 kRevokeWindowMs = 2 * 60 * 1000;

} // namespace

// Checks that the account is in the team with at least the given role. On failure it fills code
// and details for the caller to pass on; on success it leaves both untouched. A missing team is
// reported before a missing membership, and that before a role that is too low.
bool ImService::requireMember(const QString &tid, const QString &accid, int &code, QString &details,
                              int minimumRole) const
{
    const Team *t = findTeam(tid);
    if (!t) {
        code = 803;
        details = QStringLiteral("team not found");
        return false;
    }
    const auto m = t->members.constFind(accid);
    if (m == t->members.constEnd()) {
        code = 802;
        details = QStringLiteral("not a team member");
        return false;
    }
    // Owner 1, manager 2, normal 0: a smaller positive number is more.
    auto rank = [](int role) { return role == imwire::kOwner ? 2 : role == imwire::kManager ? 1 : 0; };
    // Roles are compared by rank and not by their raw numbers, which do not run in order of power.
    // A manager where the owner is required has 1 against 2 and is refused; an owner where a
    // manager is required has 2 against 1 and passes.
    if (rank(m->role) < rank(minimumRole)) {
        code = 804;
        details = QStringLiteral("no permission");
        return false;
    }
    return true;
}

// Lists who gets a message and its later notices. For a team these are the members at the time of
// the call, not those at the time of sending; an unknown team gives an empty list.
QStringList ImService::participants(const Msg &m) const
{
    // A message to oneself has one participant. Listing the account twice would deliver it twice.
    if (m.convType == imwire::kP2P)
        return m.sender == m.target ? QStringList{m.sender} : QStringList{m.sender, m.target};
    auto it = s->teams.constFind(m.target);
    if (it == s->teams.constEnd())
        return {};
    return it->order;
}

// Decides whether a message appears in an account's history. Revoked messages do not, although
// lastVisible still returns them for the conversation's row.
bool ImService::visibleTo(const Msg &m, const QString &accid) const
{
    if (m.revoked || m.hiddenFor.contains(accid))
        return false;
    const QString target = m.convType == imwire::kP2P ? (m.sender == accid ? m.target : m.sender) : m.target;
    // Read from the map directly and not with findConv, which would pass over a deleted row: its
    // clear time must go on hiding the old history. An account without a row has cleared nothing,
    // so the message is visible.
    const auto convIt = s->convs.constFind(accid);
    if (convIt != s->convs.constEnd()) {
        auto cv = convIt->constFind(convId(accid, m.convType, target));
        if (cv != convIt->constEnd() && m.createTime <= cv->clearTime)
            return false;
    }
    return true;
}

// Builds the reference by which clients identify a message. Among its members only conversationId
// depends on the viewer.
QJsonObject ImService::referJson(const Msg &m, const QString &viewer) const
{
    const QString target = m.convType == imwire::kP2P ? (m.sender == viewer ? m.target : m.sender) : m.target;
    // While this message is being delivered, the shared copy is taken and the viewer's id is put
    // in. The id comparison keeps another message's reference from being answered with it.
    if (s->delivering && s->delivering->id == m.id) {
        QJsonObject o = s->delivering->refer;
        o.insert(QLatin1String("conversationId"), convId(viewer, m.convType, target));
        return o;
    }
    return QJsonObject{{"senderId", m.sender},
                       {"receiverId", m.target},
                       {"messageClientId", m.clientId},
                       {"messageServerId", QString::number(m.id)},
                       {"conversationType", m.convType},
                       {"conversationId", convId(viewer, m.convType, target)},
                       {"createTime", m.createTime}};
}

// Builds the full message for one viewer. It does not blank revoked messages, so the history
// filters them with visibleTo first.
QJsonObject ImService::messageJson(const Msg &m, const QString &viewer) const
{
    const QString target = m.convType == imwire::kP2P ? (m.sender == viewer ? m.target : m.sender) : m.target;
    if (s->delivering && s->delivering->id == m.id) {
        QJsonObject o = s->delivering->message;
        // These two members differ between participants and replace the values the shared copy was
        // built with. A further viewer-dependent member would have to be set here as well as in
        // the full form below.
        o.insert(QLatin1String("conversationId"), convId(viewer, m.convType, target));
        o.insert(QLatin1String("isSelf"), m.sender == viewer);
        return o;
    }
    return QJsonObject{{"messageClientId", m.clientId},
                       {"messageServerId", QString::number(m.id)},
                       {"senderId", m.sender},
                       {"receiverId", m.target},
                       {"conversationId", convId(viewer, m.convType, target)},
                       {"conversationType", m.convType},
                       {"createTime", m.createTime},
                       {"isSelf", m.sender == viewer},
                       {"sendingState", 2},
                       {"messageType", m.messageType},
                       {"text", m.text},
                       {"attachment", m.attachment},
                       {"serverExtension", m.serverExtension}};
}

QJsonObject ImService::lastMessageJson(const Msg &m, const QString &viewer) const
{
    if (s->delivering && s->delivering->id == m.id) {
        QJsonObject o = s->delivering->last;
        // The shared copy has no reference, because it holds the viewer's conversation id; it is
        // added for each viewer.
        o.insert(QLatin1String("messageRefer"), referJson(m, viewer));
        return o;
    }
    const auto sender = s->accounts.constFind(m.sender);
    return QJsonObject{{"messageRefer", referJson(m, viewer)},
                       {"messageType", m.messageType},
                       {"text", m.revoked ? QString() : m.text},
                       {"attachmentRaw", m.revoked ? QString() : m.attachment.value("raw").toString()},
                       {"senderName", sender != s->accounts.constEnd() ? sender->name : QString()},
                       {"revoked", m.revoked},
                       {"createTime", m.createTime}};
}

// The common path of messages from clients, users and the system account: it checks the parties
// and rights, answers a retry, then stores the message and delivers it. A refusal returns before a
// message is stored. checkRights is false for system messages, which then skip the membership,
// ban, card and length checks.
ImSendOutcome ImService::store(Conn *origin, const QString &sender, int convType, const QString &target,
                               QJsonObject msg, bool checkRights)
{
    ImSendOutcome out;
    // A missing type counts as text here; opSend is stricter and refuses it beforehand.
    const int type = msg.value("messageType").toInt(imwire::kText);
    const QString clientId = msg.value("messageClientId").toString();
    if (!account(sender)) {
        out.code = 404;
        out.error = QStringLiteral("unknown sender");
        return out;
    }
    if (convType == imwire::kP2P) {
        if (!account(target)) {
            out.code = 404;
            out.error = QStringLiteral("unknown account");
            return out;
        }
    } else if (convType == imwire::kTeam) {
        const Team *t = findTeam(target);
        if (!t || t->dismissed) {
            out.code = 803;
            out.error = QStringLiteral("team not found");
            return out;
        }
        // The system account may write to a team without being a member, and bans do not apply to
        // it.
        if (checkRights && sender != m_config.systemAccount) {
            auto mem = t->members.constFind(sender);
            if (mem == t->members.constEnd()) {
                out.code = 802;
                out.error = QStringLiteral("not a team member");
                return out;
            }
            const bool privileged = mem->role == imwire::kOwner || mem->role == imwire::kManager;
            // A ban on the member holds whatever the role. Mode 1 silences all but the owner and
            // managers, mode 2 all but the owner. A manager thus may write in mode 1 but gets 806
            // in mode 2.
            if (mem->chatBanned || (t->chatBannedMode == 1 && !privileged) ||
                (t->chatBannedMode == 2 && mem->role != imwire::kOwner)) {
                out.code = 806;
                out.error = QStringLiteral("chat banned");
                return out;
            }
        }
    } else {
        out.code = 414;
        out.error = QStringLiteral("bad conversation type");
        return out;
    }
    const QString raw = msg.value("attachment").toObject().value("raw").toString();
    if (checkRights && sender != m_config.systemAccount && type == imwire::kCustom && isReservedCard(raw)) {
        out.code = 7102;
        out.error = QStringLiteral("card type reserved to the system account");
        return out;
    }
    // An account's text is bounded, as a real IM service bounds its messages; a history seeded
    // into the past is stored as it comes (what a service kept from before its bound).
    if (checkRights && sender != m_config.systemAccount && !s->seedClock &&
        msg.value("text").toString().size() > im::protocol::kMaxTextLength) {
        out.code = im::protocol::kTextTooLongCode;
        out.error = QStringLiteral("text longer than %1 characters").arg(im::protocol::kMaxTextLength);
        return out;
    }
    // A retry of a message the service already stored answers the stored one.
    if (!clientId.isEmpty()) {
        // Ids start at 1, so 0 can stand for unknown. Client ids are kept per sender and not per
        // conversation, so a sender has to use a new one for each message, whatever its target.
        // The checks above come first: a retry by someone banned since then is refused.
        const qint64 known = s->clientIds.value(sender).value(clientId, 0);
        if (known) {
            out.message = messageJson(s->messages[known - 1], sender);
            return out;
        }
    }
    Msg m;
    // The id is the position plus one, and lookups throughout use id - 1 as the index. Messages
    // are therefore hidden or marked but must not be removed or reordered.
    m.id = qint64(s->messages.size()) + 1;
    // A message without a client id gets one from its number, such as srv-7, so each stored
    // message has one.
    m.clientId = clientId.isEmpty() ? QStringLiteral("srv-") + QString::number(m.id) : clientId;
    m.sender = sender;
    m.convType = convType;
    m.target = target;
    m.convKey = convType == imwire::kP2P ? p2pKey(sender, target) : teamKey(target);
    // The history's binary searches and the early stops in lastVisible need times that do not go
    // down within a conversation, so the time is drawn for this conversation's key.
    m.createTime = nextMessageTime(m.convKey);
    m.messageType = type;
    m.text = msg.value("text").toString();
    m.attachment = msg.value("attachment").toObject();
    m.serverExtension = msg.value("serverExtension").toString();
    if (origin)
        m.originDevice = origin->deviceId;
    if (convType == imwire::kP2P && sender != target) {
        auto *recv = account(target);
        // A blocked sender's message is stored and answered as usual but hidden from the receiver.
        // The sender gets no error that would give the block away.
        if (recv && recv->blocked.contains(sender))
            m.hiddenFor.insert(target);
    }
    s->messages.push_back(std::move(m));
    // m has been moved from, so the stored message is used from here on.
    const Msg &stored = s->messages.back();
    touchMessage(stored.id);
    s->dirtyMeta = true;
    // The id is added to the conversation's list before the delivery, which looks for the last
    // message there.
    s->convMessages[stored.convKey].push_back(stored.id);
    // Recorded before answering, so that a repeated send finds the message.
    s->clientIds[sender].insert(stored.clientId, stored.id);
    out.message = deliverMessage(stored, origin);
    return out;
}

// Brings a stored message to its participants: for each one it updates the conversation row,
// pushes it and then persists the received event. It returns the message as the sender sees it.
QJsonObject ImService::deliverMessage(const Msg &m, Conn *origin)
{
    // Built once here, copied for each participant below.
    State::MessageViews views;
    views.id = m.id;
    // Built for no viewer in particular; the members that depend on one are replaced for each
    // participant. All of the views must be ready before s->delivering is set, because these same
    // functions would otherwise answer from the unfinished copy.
    views.message = messageJson(m, QString());
    views.refer = referJson(m, QString());
    views.last = lastMessageJson(m, QString());
    views.last.remove(QLatin1String("messageRefer"));
    s->delivering = std::move(views);
    // The shared views are only right during this delivery. Left in place, they would go on
    // describing the message as it was, even after a revoke. The guard drops them on any way out.
    const auto done = qScopeGuard([this] { s->delivering.reset(); });
    // Notifications and tips arrive without raising the unread count. The recount in
    // opConversation follows the same rule.
    const bool counts = m.messageType != imwire::kNotification && m.messageType != imwire::kTip;
    for (const QString &accid : participants(m)) {
        // Covers the receiver who blocked the sender: no row is made or revived, no count goes up
        // and no event is sent.
        if (m.hiddenFor.contains(accid))
            continue;
        const QString target = m.convType == imwire::kP2P ? (m.sender == accid ? m.target : m.sender) : m.target;
        bool created = false;
        // Revives a conversation the participant had deleted, so a new message makes it show
        // again.
        Conv &cv = conv(accid, m.convType, target, &created);
        if (accid != m.sender && counts)
            ++cv.unread;
        // Count and time are set before the push, because the event carries the row as it is at
        // that moment.
        cv.updateTime = m.createTime;
        pushConvChanged(accid, cv, created);
        if (created)
            pushConvChanged(accid, cv, false);
        // The event is given by message id with an empty payload, unlike the notices elsewhere,
        // which bring their payload and id 0. The sending connection is named only for the
        // sender's own copy, as it gets the message in its answer.
        persist(accid, ev::kMessageReceived, {}, m.id, accid == m.sender ? origin : nullptr);
    }
    // Still within the guard's scope, so this uses the shared copy too.
    return messageJson(m, m.sender);
}

// Handles a client's send: it checks the conversation id and the type, then leaves the rest to
// store() with rights checked. The sender is the connection's account and is not read from the
// request.
QJsonValue ImService::opSend(Conn *c, const QJsonObject &a, int &code, QString &details)
{
    const QJsonObject msg = a.value("message").toObject();
    const QString cid = a.value("conversationId").toString();
    const auto parts = cid.split(QLatin1Char('|'));
    // The first part must be the caller's own account, so a client can send only from its own side
    // of a conversation.
    if (parts.size() != 3 || parts[0] != c->accid || parts[2].isEmpty() ||
        (parts[1] != QLatin1String("1") && parts[1] != QLatin1String("2"))) {
        code = 414;
        details = QStringLiteral("bad conversation id");
        return {};
    }
    // The default of -1 is not an accepted type, so a message that names none is refused instead
    // of being taken as text.
    const int type = msg.value("messageType").toInt(-1);
    if (type != imwire::kText && type != imwire::kCustom && type != imwire::kTip && type != 1 && type != 6) {
        code = 414;
        details = QStringLiteral("message type not accepted");
        return {};
    }
    auto out = store(c, c->accid, parts[1].toInt(), parts[2], msg, true);
    code = out.code;
    details = out.error;
    if (out.code != 0)
        return {};
    return QJsonObject{{"message", out.message}};
}

ImSendOutcome ImService::sendAsUser(const QString &sender, int conversationType, const QString &target,
                                    int messageType, const QString &text, const QString &rawAttachment,
                                    const QString &serverExtension)
{
    // Goes through the same rights checks as a client's message. No client id is passed, so each
    // call stores a new message, and a caller that repeats a call sends it twice.
    Tx tx(*this);
    QJsonObject att;
    if (!rawAttachment.isEmpty())
        att.insert("raw", rawAttachment);
    const QJsonObject msg{{"messageType", messageType}, {"text", text}, {"attachment", att},
                          {"serverExtension", serverExtension}};
    return store(nullptr, sender, conversationType, target, msg, true);
}

ImSendOutcome ImService::sendFileAsUser(const QString &sender, int conversationType, const QString &target,
                                        int messageType, const QJsonObject &file)
{
    Tx tx(*this);
    // The file is placed under file and not under raw, the member in which store() looks for a
    // reserved card.
    const QJsonObject msg{{"messageType", messageType}, {"text", QString()},
                          {"attachment", QJsonObject{{"file", file}}}};
    return store(nullptr, sender, conversationType, target, msg, true);
}

// Runs several operations inside one outer Tx and returns the result of its commit. The methods
// called by work open their own Tx within it.
bool ImService::inOneCommit(const std::function<void()> &work)
{
    Tx tx(*this);
    work();
    return tx.commit();
}

ImSendOutcome ImService::sendSystemMessage(int conversationType, const QString &target, const QString &text,
                                           const QString &rawAttachment)
{
    Tx tx(*this);
    const QJsonObject msg{
        {"messageType", imwire::kCustom}, {"text", text}, {"attachment", QJsonObject{{"raw", rawAttachment}}}};
    // Sent by the configured account, which must itself exist: store() answers 404 for an unknown
    // sender even with the rights checks off.
    return store(nullptr, m_config.systemAccount, conversationType, target, msg, false);
}

// Answers a page of a conversation's messages, from the newest back or, with direction 1, from the
// oldest on. The time range and the anchor pick the starting place by binary search; visibility
// and type are then checked message by message.
QJsonValue ImService::opHistory(Conn *c, const QJsonObject &a, int &code, QString &details)
{
    Conv *cv = findConv(c->accid, a.value("conversationId").toString());
    QString target;
    int type = 0;
    QString key;
    if (cv) {
        type = cv->type;
        target = cv->target;
        key = cv->key;
    } else {
        // The history can be read without a row in the list, for instance after deleting the
        // conversation. Type, target and key then come from the id, whose owner must be the
        // caller.
        const auto parts = a.value("conversationId").toString().split(QLatin1Char('|'));
        if (parts.size() != 3 || parts[0] != c->accid) {
            code = 414;
            details = QStringLiteral("bad conversation id");
            return {};
        }
        type = parts[1].toInt();
        target = parts[2];
        key = type == imwire::kP2P ? p2pKey(c->accid, parts[2]) : teamKey(parts[2]);
    }
    // A team's history is its members' only, whatever the caller's list still holds.
    if (type != imwire::kP2P && !requireMember(target, c->accid, code, details))
        return {};
    const qint64 begin = a.value("beginTime").toInteger(0);
    qint64 end = a.value("endTime").toInteger(0);
    // A missing, zero or negative end means no upper bound.
    if (end <= 0)
        end = std::numeric_limits<qint64>::max();
    // Missing gives 50, 0 becomes 1 and 500 becomes 100.
    const int limit = std::clamp(a.value("limit").toInt(50), 1, 100);
    const bool asc = a.value("direction").toInt(0) == 1;
    const qint64 anchorTime = a.value("anchorTime").toInteger(0);
    // Presence is tested apart from the value, so an anchor of 0 still counts as one.
    const bool hasAnchor = a.contains("anchorTime");
    QSet<int> types;
    // An empty set lets every type through.
    for (const auto &v : a.value("messageTypes").toArray())
        types.insert(v.toInt());
    QJsonArray out;
    const auto it = s->convMessages.constFind(key);
    // A conversation in which nothing was stored is an empty page and not an error.
    if (it == s->convMessages.constEnd())
        return out;
    const auto &ids = *it;
    auto timeOf = [this](qint64 id) { return s->messages[id - 1].createTime; };
    if (!asc) {
        // The anchor is the time of the last message the client has, and that time is excluded.
        // With messages at 100, 200 and 300 and the anchor at 300, upper is 299 and the page holds
        // 200 and then 100.
        const qint64 upper = hasAnchor ? std::min(end, anchorTime - 1) : end;
        // First id whose time is above `upper`; walk back from there.
        auto pos = std::upper_bound(ids.begin(), ids.end(), upper,
                                    [&](qint64 t, qint64 id) { return t < timeOf(id); });
        // Only messages that were added count towards the limit, so a page is not cut short by
        // hidden ones while older messages remain.
        while (pos != ids.begin() && out.size() < limit) {
            --pos;
            const Msg &m = s->messages[*pos - 1];
            // In time order, so all that lie further back are outside the range too.
            if (m.createTime < begin)
                break;
            if (!visibleTo(m, c->accid) || (!types.isEmpty() && !types.contains(m.messageType)))
                continue;
            out.append(messageJson(m, c->accid));
        }
    } else {
        // The mirror image of the other direction: with the anchor at 100, lower is 101 and the
        // page starts at 200.
        const qint64 lower = hasAnchor ? std::max(begin, anchorTime + 1) : begin;
        auto pos = std::lower_bound(ids.begin(), ids.end(), lower,
                                    [&](qint64 id, qint64 t) { return timeOf(id) < t; });
        for (; pos != ids.end() && out.size() < limit; ++pos) {
            const Msg &m = s->messages[*pos - 1];
            if (m.createTime > end)
                break;
            if (!visibleTo(m, c->accid) || (!types.isEmpty() && !types.contains(m.messageType)))
                continue;
            out.append(messageJson(m, c->accid));
        }
    }
    return out;
}

// The id travels as a string. A missing or unreadable one becomes 0, which the callers reject
// together with other ids out of range.
static qint64 serverIdOf(const QJsonObject &a) { return a.value("messageServerId").toString().toLongLong(); }

// Withdraws a message for all participants. It only sets a flag: the message keeps its place and
// content in storage, and the readers blank it or leave it out.
QJsonValue ImService::opRevoke(Conn *c, const QJsonObject &a, int &code, QString &details)
{
    const qint64 id = serverIdOf(a);
    if (id <= 0 || id > qint64(s->messages.size())) {
        code = 404;
        details = QStringLiteral("message not found");
        return {};
    }
    Msg &m = s->messages[id - 1];
    if (m.sender != c->accid) {
        code = 403;
        details = QStringLiteral("only the sender may revoke");
        return {};
    }
    // Someone who has left the team can no longer revoke there, even their own message.
    if (m.convType == imwire::kTeam && !requireMember(m.target, c->accid, code, details))
        return {};
    // Asked before the time limit, so a repeated revoke succeeds quietly, however late it comes,
    // and sends no second notice.
    if (m.revoked)
        return {};
    // Exactly 120000 ms is still in time; one more is refused with 508.
    if (now() - m.createTime > kRevokeWindowMs) {
        code = 508;
        details = QStringLiteral("revoke time exceeded");
        return {};
    }
    // Set before the loop, since the conversation events pushed in it must already show the
    // message as revoked.
    m.revoked = true;
    touchMessage(m.id);
    const int revokeType = m.convType == imwire::kP2P ? 1 : 2;
    for (const QString &accid : participants(m)) {
        // Whoever did not get the message, or deleted it, hears nothing of the revoke.
        if (m.hiddenFor.contains(accid))
            continue;
        const QJsonObject n{{"messageRefer", referJson(m, accid)},
                            {"revokeAccountId", c->accid},
                            {"postscript", a.value("postscript").toString()},
                            {"serverExtension", a.value("serverExtension").toString()},
                            {"revokeType", revokeType}};
        persist(accid, ev::kMessageRevoked, QJsonObject{{"notifications", QJsonArray{n}}}, 0,
                accid == c->accid ? c : nullptr);
        const QString target = m.convType == imwire::kP2P ? (m.sender == accid ? m.target : m.sender) : m.target;
        if (Conv *cv = findConv(accid, convId(accid, m.convType, target))) {
            // lastVisible still returns a revoked message, so this finds the rows that show it.
            // Other rows look the same as before and need no event.
            const Msg *last = lastVisible(accid, *cv);
            if (last && last->id == m.id)
                pushConvChanged(accid, *cv);
        }
    }
    return {};
}

// Deletes a message for the caller alone by adding the account to hiddenFor; the other
// participants keep it.
QJsonValue ImService::opDelete(Conn *c, const QJsonObject &a, int &code, QString &details)
{
    const qint64 id = serverIdOf(a);
    if (id <= 0 || id > qint64(s->messages.size())) {
        code = 404;
        details = QStringLiteral("message not found");
        return {};
    }
    Msg &m = s->messages[id - 1];
    // The sender is accepted apart from the participants, so someone who has left a team can still
    // delete their own messages.
    if (!participants(m).contains(c->accid) && m.sender != c->accid) {
        code = 403;
        details = QStringLiteral("not a participant");
        return {};
    }
    const QString target = m.convType == imwire::kP2P ? (m.sender == c->accid ? m.target : m.sender) : m.target;
    Conv *cv = findConv(c->accid, convId(c->accid, m.convType, target));
    // Has to be asked before the message is hidden: lastVisible skips hidden ones, so afterwards
    // the answer would be an older message and the row would not be refreshed.
    const Msg *lastBefore = cv ? lastVisible(c->accid, *cv) : nullptr;
    const bool wasLast = lastBefore && lastBefore->id == m.id;
    // Deleting twice succeeds without a second notice.
    if (m.hiddenFor.contains(c->accid))
        return {};
    m.hiddenFor.insert(c->accid);
    touchMessage(m.id);
    const QJsonObject n{
        {"messageRefer", referJson(m, c->accid)}, {"deleteTime", now()}, {"serverExtension", a.value("serverExtension").toString()}};
    persist(c->accid, ev::kMessageDeleted, QJsonObject{{"notifications", QJsonArray{n}}}, 0, c);
    // By now the row shows the next older visible message, or none.
    if (wasLast && cv)
        pushConvChanged(c->accid, *cv);
    return {};
}

// Tells whether the id names a message that this sender wrote in this team and has not revoked. A
// malformed or unknown id is simply false.
bool ImService::isTeamMessage(const QString &messageServerId, const QString &sender, const QString &tid) const
{
    bool ok = false;
    const qint64 id = messageServerId.toLongLong(&ok);
    if (!ok || id <= 0 || id > qint64(s->messages.size()))
        return false;
    const Msg &m = s->messages[id - 1];
    return !m.revoked && m.convType != imwire::kP2P && m.sender == sender && m.target == tid;
}

std::optional<QString> ImService::teamMessageText(const QString &messageServerId, const QString &sender,
                                                 const QString &tid) const
{
    if (!isTeamMessage(messageServerId, sender, tid))
        return std::nullopt;
    // The id can be used without a range check because isTeamMessage has just made it.
    const Msg &m = s->messages[messageServerId.toLongLong() - 1];
    // No value means that there is no such text message, which differs from a text message that is
    // empty.
    if (m.messageType != imwire::kText)
        return std::nullopt;
    return m.text;
}

// Hides a message from each current participant with no check of sender, role or age, so those are
// up to the caller. False means that the id is unknown; a message already hidden from everyone
// still gives true.
bool ImService::deleteMessageForAll(const QString &messageServerId)
{
    const qint64 id = messageServerId.toLongLong();
    if (id <= 0 || id > qint64(s->messages.size()))
        return false;
    Tx tx(*this);
    Msg &m = s->messages[id - 1];
    for (const QString &accid : participants(m)) {
        if (m.hiddenFor.contains(accid))
            continue;
        const QString target = m.convType == imwire::kP2P ? (m.sender == accid ? m.target : m.sender) : m.target;
        Conv *cv = findConv(accid, convId(accid, m.convType, target));
        // Worked out per participant and before hiding, as in opDelete, since each one's last
        // message depends on their own clear time and hidden messages.
        const Msg *lastBefore = cv ? lastVisible(accid, *cv) : nullptr;
        m.hiddenFor.insert(accid);
        touchMessage(m.id);
        const QJsonObject n{{"messageRefer", referJson(m, accid)}, {"deleteTime", now()}};
        // No connection is named, as the deletion was not asked for by one of the participants'
        // devices.
        persist(accid, ev::kMessageDeleted, QJsonObject{{"notifications", QJsonArray{n}}}, 0, nullptr);
        if (cv && lastBefore && lastBefore->id == m.id)
            pushConvChanged(accid, *cv);
    }
    return true;
}

// Asks whether anything was ever stored for the conversation. Revoked, hidden and cleared messages
// count as well, so true does not mean that the account can see one. For a team the account plays
// no part.
bool ImService::hasHistory(int conversationType, const QString &accid, const QString &target) const
{
    const QString key = conversationType == imwire::kP2P ? p2pKey(accid, target) : teamKey(target);
    const auto it = s->convMessages.constFind(key);
    return it != s->convMessages.constEnd() && !it->empty();
}

} // namespace devserver
