// Conversations of the IM service: each account's list, its pages and the operations on it.

#include "im/im_service.h"

#include "im/im_state.h"

#include <QJsonDocument>
#include <im_protocol_names.h>

#include <algorithm>
#include <vector>

namespace devserver {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

// Returns the account's conversation with the target, making the row if there is none and bringing
// back a deleted one. In both cases created is set to true, because to the clients the row is new.
// Callers that must not create a row use findConv instead.
ImService::Conv &ImService::conv(const QString &accid, int type, const QString &target, bool *created)
{
    auto &map = s->convs[accid];
    const QString id = convId(accid, type, target);
    touchConv(accid, id);
    auto it = map.find(id);
    // Read before the deleted flag is reset below; afterwards a revived row would look like one
    // that had been there all along.
    if (created)
        *created = it == map.end() || it->deleted;
    if (it != map.end() && it->deleted) {
        // A revived row gets new times but keeps its clearTime and mute flag, so history cleared
        // before the deletion stays hidden.
        it->deleted = false;
        it->createTime = now();
        it->updateTime = it->createTime;
    }
    if (it == map.end()) {
        Conv cv;
        cv.id = id;
        cv.type = type;
        cv.target = target;
        // Both ends of a one-to-one chat have a row of their own but read one message list. p2pKey
        // therefore has to give the same key from either side: store() calls it with the sender
        // first, and the receiver's row calls it with the receiver first.
        cv.key = type == imwire::kP2P ? p2pKey(accid, target) : teamKey(target);
        cv.createTime = now();
        cv.updateTime = cv.createTime;
        it = map.insert(id, cv);
    }
    return it.value();
}

// Treats a deleted row as missing and does not create one, which sets it apart from conv().
// Callers change the row through the returned pointer, so touchConv is called here on a hit and
// they don't repeat it.
ImService::Conv *ImService::findConv(const QString &accid, const QString &conversationId)
{
    auto it = s->convs.find(accid);
    if (it == s->convs.end())
        return nullptr;
    auto cv = it->find(conversationId);
    if (cv == it->end() || cv->deleted)
        return nullptr;
    touchConv(accid, conversationId);
    return &cv.value();
}

// Finds the message shown in the conversation's row by walking the shared list from the newest
// back, passing over those hidden for this account. Null means nothing is left to show.
const ImService::Msg *ImService::lastVisible(const QString &accid, const Conv &cv) const
{
    const auto it = s->convMessages.constFind(cv.key);
    if (it == s->convMessages.constEnd())
        return nullptr;
    for (auto id = it->rbegin(); id != it->rend(); ++id) {
        // Message ids start at 1 and follow the storage order, so message 7 is at index 6.
        const Msg &m = s->messages[*id - 1];
        // The list runs in time order, so the first message at or before clearTime ends the
        // search: all older ones are cleared too. With clearTime 500 and messages at 400 and 600,
        // the latter hidden, 600 is skipped, 400 stops the walk and the result is null.
        if (m.createTime <= cv.clearTime)
            return nullptr;
        if (m.hiddenFor.contains(accid))
            continue;
        return &m; // a revoked last message stays, marked revoked
    }
    return nullptr;
}

// Builds the same members as convText does as text. A member added to one has to be added to the
// other, or an answer and a pushed event would describe the same conversation differently.
QJsonObject ImService::convJson(const QString &accid, const Conv &cv) const
{
    QJsonObject o{{"conversationId", cv.id}, {"type", cv.type},        {"mute", cv.mute},
                  {"stickTop", cv.stickTop}, {"unreadCount", cv.unread}, {"createTime", cv.createTime},
                  {"updateTime", cv.updateTime}};
    if (cv.type == imwire::kP2P) {
        // Looks only at what is in memory and does not call the loader. When the account is not
        // there, name and avatar are left out rather than sent empty.
        auto a = s->accounts.constFind(cv.target);
        if (a != s->accounts.constEnd()) {
            o.insert("name", a->name);
            o.insert("avatar", a->avatar);
        }
    } else {
        auto t = s->teams.constFind(cv.target);
        if (t != s->teams.constEnd()) {
            o.insert("name", t->name);
            o.insert("avatar", t->avatar);
        }
    }
    if (const Msg *m = lastVisible(accid, cv))
        o.insert("lastMessage", lastMessageJson(*m, accid));
    return o;
}

QJsonArray ImService::conversationsOf(const QString &accid)
{
    QJsonArray out;
    const auto it = s->convs.constFind(accid);
    if (it == s->convs.constEnd())
        return out;
    // Deleted rows stay in the map with their flag set, so each reader of the list has to skip
    // them.
    for (const auto &cv : *it) {
        if (!cv.deleted)
            out.append(convJson(accid, cv));
    }
    return out;
}

QByteArray ImService::conversationPage(const QString &accid, const QString &after, int limit)
{
    // Written as it goes, not built as objects first: a page of a thousand cost the service
    // tens of milliseconds of a sign-in's wait.
    QByteArray page = "{\"conversations\":[";
    bool finished = true;
    QString next;
    const auto it = s->convs.constFind(accid);
    if (it != s->convs.constEnd()) {
        // A page costs by the page: the ids are kept in order and a page starts where the one
        // before ended. Ordered by id, so a conversation that changes between two pages is
        // neither lost nor repeated.
        std::vector<QString> &ids = s->convOrder[accid];
        // The sorted ids are kept between calls and rebuilt when their number differs from the
        // map's. Comparing sizes is enough while rows are only added: deleting a conversation sets
        // a flag and leaves its row in place. Code that erased rows would have to reset this list
        // too.
        if (ids.size() != size_t(it->size())) {
            ids.clear();
            ids.reserve(size_t(it->size()));
            for (auto c = it->constBegin(); c != it->constEnd(); ++c)
                ids.push_back(c.key());
            std::sort(ids.begin(), ids.end());
        }
        int taken = 0;
        // Starts at the first id strictly greater than the last one of the previous page. That id
        // need not exist any more for the position to be right.
        for (auto i = std::upper_bound(ids.begin(), ids.end(), after); i != ids.end(); ++i) {
            const auto cv = it->constFind(*i);
            if (cv == it->constEnd() || cv->deleted)
                continue;
            // Tested only once a further live conversation has been found, so a page that takes
            // exactly the last ones still says finished. With limit 2 and two left, finished is
            // true; with three left, the third one stops the loop and next is the id of the
            // second.
            if (taken == limit) {
                finished = false;
                break;
            }
            if (taken > 0)
                page += ',';
            page += convText(accid, *cv);
            // Remembers the last id written, which the client sends back as after.
            next = *i;
            ++taken;
        }
    }
    // "next" last: the client reads it from the end of the bytes to ask for the next page early.
    page += "],\"finished\":" + QByteArray(finished ? "true" : "false");
    if (!finished)
        page += ",\"next\":" + jsonString(next);
    return page + '}';
}

// Writes the last message as JSON text for one viewer. Outside a delivery it writes each member
// directly; during the delivery of this very message it joins pieces that are prepared once and
// shared by all participants, with just the viewer's conversation id put in between.
QByteArray ImService::lastMessageText(const Msg &m, const QString &viewer)
{
    if (!s->delivering || s->delivering->id != m.id) {
        // lastMessageJson's members, written in its document's order (sorted by key).
        const QString target = m.convType == imwire::kP2P ? (m.sender == viewer ? m.target : m.sender) : m.target;
        const auto sender = s->accounts.constFind(m.sender);
        QByteArray out = "{\"attachmentRaw\":";
        // A revoked message keeps its row but gives away neither text nor attachment. The text
        // member below follows the same rule.
        out += jsonString(m.revoked ? QString() : m.attachment.value("raw").toString());
        out += ",\"createTime\":" + QByteArray::number(m.createTime);
        out += ",\"messageRefer\":{\"conversationId\":" + jsonString(convId(viewer, m.convType, target));
        out += ",\"conversationType\":" + QByteArray::number(m.convType);
        out += ",\"createTime\":" + QByteArray::number(m.createTime);
        out += ",\"messageClientId\":" + jsonString(m.clientId);
        // The id is written as a string, as referJson does, so it needs the quotes.
        out += ",\"messageServerId\":\"" + QByteArray::number(m.id) + '"';
        out += ",\"receiverId\":" + jsonString(m.target);
        out += ",\"senderId\":" + jsonString(m.sender);
        out += "},\"messageType\":" + QByteArray::number(m.messageType);
        out += ",\"revoked\":" + QByteArray(m.revoked ? "true" : "false");
        out += ",\"senderName\":" + jsonString(sender != s->accounts.constEnd() ? sender->name : QString());
        out += ",\"text\":" + jsonString(m.revoked ? QString() : m.text) + '}';
        return out;
    }
    State::MessageViews &v = *s->delivering;
    // An empty head means that this is the first participant of the delivery. The pieces are cut
    // then and reused for the rest.
    if (v.lastHead.isEmpty()) {
        QJsonObject last = v.last;
        last.insert(QLatin1String("messageRefer"), 0);
        const QByteArray text = QJsonDocument(last).toJson(QJsonDocument::Compact);
        // Inside a string a quote is escaped: this member is found only as a member.
        static const QByteArray mark = "\"messageRefer\":0";
        const qsizetype at = text.indexOf(mark);
        // The head keeps the mark up to its colon and drops the 0, and the tail starts after the
        // 0. The text ..."createTime":5,"messageRefer":0,"messageType":0... gives a head ending in
        // "messageRefer": and a tail beginning with ,"messageType".
        v.lastHead = text.left(at + mark.size() - 1);
        v.lastTail = text.mid(at + mark.size());
        QJsonObject refer = v.refer;
        // The conversation id is the one member of the reference that depends on the viewer. It
        // also sorts first, so it can be written ahead of the others. mid(1) drops the opening
        // brace, because the code below writes its own.
        refer.remove(QLatin1String("conversationId"));
        v.referRest = QJsonDocument(refer).toJson(QJsonDocument::Compact).mid(1);
    }
    const QString target = m.convType == imwire::kP2P ? (m.sender == viewer ? m.target : m.sender) : m.target;
    QByteArray out = v.lastHead + "{\"conversationId\":" + jsonString(convId(viewer, m.convType, target));
    // The comma is needed only if members follow; a rest of just the closing brace means there are
    // none.
    if (v.referRest != "}")
        out += ',';
    return out + v.referRest + v.lastTail;
}

// Text form of convJson for pages and events, where the nested objects would cost too much. The
// optional members each bring their own trailing comma, which works because members that are
// always written come after them.
QByteArray ImService::convText(const QString &accid, const Conv &cv)
{
    // The members in the order QJsonDocument writes them (sorted by key), each written once.
    const auto number = [](qint64 n) { return QByteArray::number(n); };
    const auto flag = [](bool b) { return QByteArray(b ? "true" : "false"); };
    const QString *name = nullptr;
    const QString *avatar = nullptr;
    if (cv.type == imwire::kP2P) {
        auto a = s->accounts.constFind(cv.target);
        if (a != s->accounts.constEnd()) {
            name = &a->name;
            avatar = &a->avatar;
        }
    } else {
        auto t = s->teams.constFind(cv.target);
        if (t != s->teams.constEnd()) {
            name = &t->name;
            avatar = &t->avatar;
        }
    }
    QByteArray out = "{";
    // An account or team that is not in memory leaves both pointers null, and its name and avatar
    // are then omitted as in convJson.
    if (avatar)
        out += "\"avatar\":" + jsonString(*avatar) + ',';
    out += "\"conversationId\":" + jsonString(cv.id) + ",\"createTime\":" + number(cv.createTime) + ',';
    if (const Msg *m = lastVisible(accid, cv))
        out += "\"lastMessage\":" + lastMessageText(*m, accid) + ',';
    out += "\"mute\":" + flag(cv.mute) + ',';
    if (name)
        out += "\"name\":" + jsonString(*name) + ',';
    out += "\"stickTop\":" + flag(cv.stickTop) + ",\"type\":" + number(cv.type) + ",\"unreadCount\":" + number(cv.unread)
        + ",\"updateTime\":" + number(cv.updateTime) + '}';
    return out;
}

void ImService::pushConvChanged(const QString &accid, const Conv &cv, bool created, Conn *except)
{
    const auto list = s->byAccount.value(accid);
    // Stops before the conversation is written out if the account has no connection, or none but
    // the excepted one. This spares the search for the last message during deliveries to people
    // who are offline.
    if (std::none_of(list.begin(), list.end(), [except](Conn *c) { return c != except; }))
        return;
    // Put around the written conversation: nesting it in objects first copied all of it.
    const QByteArray j = convText(accid, cv);
    // The two events differ in shape: created carries one object under conversation, changed
    // carries an array under conversations.
    if (created)
        pushJson(accid, ev::kConversationCreated, "{\"conversation\":" + j + '}', except);
    else
        pushJson(accid, ev::kConversationChanged, "{\"conversations\":[" + j + "]}", except);
}

bool ImService::createConversationFor(const QString &accid, int conversationType, const QString &target)
{
    Tx tx(*this);
    // The target has to exist, but membership of a team is not asked for here, unlike in the
    // client's own create operation.
    if (!account(accid) || (conversationType == imwire::kP2P ? !account(target) : !hasTeam(target)))
        return false;
    bool created = false;
    Conv &cv = conv(accid, conversationType, target, &created);
    // Announced even when it existed: whoever brought the two together waits for it to show.
    pushConvChanged(accid, cv, created);
    return true;
}

// Demo and test control of one account's conversation flags.
bool ImService::setConversationFlags(const QString &accid, int type, const QString &target, std::optional<bool> stickTop,
                                     std::optional<bool> mute)
{
    if (!account(accid) || target.isEmpty())
        return false;
    bool created = false;
    Conv &cv = conv(accid, type, target, &created);
    // A row that was just made or revived counts as a change, so it is announced even if both
    // flags already have the wanted values.
    bool changed = created;
    if (stickTop && cv.stickTop != *stickTop) {
        cv.stickTop = *stickTop;
        changed = true;
    }
    if (mute && cv.mute != *mute) {
        cv.mute = *mute;
        changed = true;
    }
    if (changed)
        pushConvChanged(accid, cv, created);
    return true;
}

QJsonValue ImService::opClearHistory(Conn *c, const QJsonObject &a, int &code, QString &details)
{
    const QString id = a.value("conversationId").toString();
    Conv *cv = findConv(c->accid, id);
    // A conversation that is not in the list can still be cleared. A row is then made to hold the
    // clear time, since there is no other place for it.
    if (!cv) {
        const auto parts = id.split(QLatin1Char('|'));
        // An id reads owner|type|target and must belong to the caller, so nobody can name another
        // account's conversation.
        if (parts.size() != 3 || parts[0] != c->accid || parts[2].isEmpty()) {
            code = 414;
            details = QStringLiteral("bad conversation id");
            return {};
        }
        // Only a member starts a team conversation; a former one tidies the one it kept.
        if (parts[1] != QLatin1String("1") && !requireMember(parts[2], c->accid, code, details))
            return {};
        cv = &conv(c->accid, parts[1].toInt(), parts[2]);
    }
    // lastVisible and visibleTo hide what has a createTime at or below clearTime, so the moment is
    // taken from nextMessageTime, which also stamps the messages.
    const qint64 t = nextMessageTime();
    // Absent means true. With false the history stays readable and only the notice and the
    // conversation event are sent.
    if (a.value("deleteRoam").toBool(true))
        cv->clearTime = t;
    if (a.value("onlineSync").toBool(true)) {
        const QJsonObject n{{"conversationId", cv->id}, {"deleteTime", t},
                            {"serverExtension", a.value("serverExtension").toString()}};
        persist(c->accid, ev::kMessageHistoryCleared, QJsonObject{{"notifications", QJsonArray{n}}}, 0, c);
    }
    pushConvChanged(c->accid, *cv);
    return {};
}

// Runs one conversation operation for the caller's account. Failures are reported through code and
// details with an empty result; of the operations, only create returns a value, the conversation
// itself.
QJsonValue ImService::opConversation(Conn *c, const QString &op, const QJsonObject &a, int &code, QString &details)
{
    const QString id = a.value("conversationId").toString();
    auto parse = [&](int *type, QString *target) {
        const auto parts = id.split(QLatin1Char('|'));
        // For the caller u1, "u1|1|u2" gives type 1 and target u2. A different owner, an empty
        // target, another type or a further bar in the id is refused with 414.
        if (parts.size() != 3 || parts[0] != c->accid || parts[2].isEmpty() ||
            (parts[1] != QLatin1String("1") && parts[1] != QLatin1String("2"))) {
            code = 414;
            details = QStringLiteral("bad conversation id");
            return false;
        }
        *type = parts[1].toInt();
        *target = parts[2];
        return true;
    };
    if (op == req::kConversationCreate) {
        int type = 0;
        QString target;
        if (!parse(&type, &target))
            return {};
        // Existence is checked before membership, so an unknown team answers 404 here and not with
        // requireMember's codes.
        if (type == imwire::kP2P ? !account(target) : !hasTeam(target)) {
            code = 404;
            details = QStringLiteral("target not found");
            return {};
        }
        if (type == imwire::kTeam && !requireMember(target, c->accid, code, details))
            return {};
        bool created = false;
        Conv &cv = conv(c->accid, type, target, &created);
        // An existing conversation is simply returned; other devices have nothing new to learn. A
        // new or revived one is announced.
        if (created)
            pushConvChanged(c->accid, cv, true);
        return convJson(c->accid, cv);
    }
    if (op == req::kConversationDelete) {
        Conv *cv = findConv(c->accid, id);
        if (!cv) {
            code = 404;
            details = QStringLiteral("conversation not found");
            return {};
        }
        // The row goes; with clearMessage its history goes too, and a later message starts afresh.
        if (a.value("clearMessage").toBool())
            cv->clearTime = nextMessageTime();
        // The row is flagged and not erased, because its clear time must outlive the deletion.
        // Unread count and pin are reset so that a revived row starts without them; mute is kept.
        cv->deleted = true;
        cv->unread = 0;
        cv->stickTop = false;
        push(c->accid, ev::kConversationDeleted, QJsonObject{{"conversationIds", QJsonArray{id}}});
        return {};
    }
    if (op == req::kConversationClearUnread) {
        // A clear kept on the device from an earlier session names the newest message its user
        // had seen: what came after that stays unread.
        const QJsonObject seenUpTo = a.value("seenUpTo").toObject();
        for (const auto &v : a.value("conversationIds").toArray()) {
            Conv *cv = findConv(c->accid, v.toString());
            if (!cv || cv->unread == 0)
                continue;
            int unread = 0;
            // Without an entry for this conversation the value is -1, the recount is skipped and
            // unread becomes 0.
            const qint64 seen = seenUpTo.value(cv->id).toInteger(-1);
            if (const auto ids = s->convMessages.constFind(cv->key); seen >= 0 && ids != s->convMessages.constEnd()) {
                // Counts again from the newest message back to the one seen. The old count is the
                // upper bound, so a clear cannot raise it. With unread 3, messages at 100, 200 and
                // 300 and seen at 200, the one at 300 counts, 200 ends the loop and unread becomes
                // 1.
                for (auto it = ids->rbegin(); it != ids->rend() && unread < cv->unread; ++it) {
                    const Msg &m = s->messages[*it - 1];
                    if (m.createTime <= seen || m.createTime <= cv->clearTime)
                        break;
                    // Has to agree with what deliverMessage counts: messages of others that are
                    // neither notifications nor tips.
                    if (m.sender != c->accid && !m.hiddenFor.contains(c->accid) && m.messageType != imwire::kNotification
                        && m.messageType != imwire::kTip)
                        ++unread;
                }
            }
            if (unread != cv->unread) {
                cv->unread = unread;
                // The device that cleared applies it when answered (a kept clear: reads it in the
                // sync behind it); its other devices are told.
                pushConvChanged(c->accid, *cv, false, c);
            }
        }
        return {};
    }
    if (op == req::kConversationStickTop) {
        // Pinning needs a row that is already in the list, whereas muting below creates one when
        // needed.
        Conv *cv = findConv(c->accid, id);
        if (!cv) {
            code = 404;
            details = QStringLiteral("conversation not found");
            return {};
        }
        const bool v = a.value("stickTop").toBool();
        // Setting the value it already has sends no event.
        if (cv->stickTop != v) {
            cv->stickTop = v;
            pushConvChanged(c->accid, *cv);
        }
        return {};
    }
    if (op == req::kConversationMute) {
        int type = 0;
        QString target;
        if (!parse(&type, &target))
            return {};
        if (type == imwire::kP2P ? !account(target) : !hasTeam(target)) {
            code = 404;
            details = QStringLiteral("target not found");
            return {};
        }
        if (type == imwire::kTeam && !requireMember(target, c->accid, code, details))
            return {};
        bool created = false;
        // Muting works before the first message, so the row may be made here. A new row is first
        // announced as created and then as changed with its mute flag set. A revived row may still
        // carry its former mute value until then.
        Conv &cv = conv(c->accid, type, target, &created);
        const bool v = a.value("mute").toBool();
        if (created)
            pushConvChanged(c->accid, cv, true);
        if (cv.mute != v || created) {
            cv.mute = v;
            pushConvChanged(c->accid, cv);
        }
        return {};
    }
    // Reached when the operation matched none of the names above.
    code = 414;
    details = QStringLiteral("unknown operation");
    return {};
}

} // namespace devserver
