/*
 * Turns IM records into JSON objects and back, field by field. Small helpers at the top read one
 * typed field each and supply its default, and the record functions are built from them, nesting
 * where a record holds another: a conversation holds a last message, which holds a message
 * reference. Enums travel as their numbers, so renumbering an enumerator changes the JSON form. A
 * key is spelled once in the writer and once in the reader, and both must change together. The
 * functions share no state.
 */
#include "im_codec.h"

#include <QJsonDocument>

namespace im::codec {

namespace {

// Keeps an absent field apart from an empty one: "" gives an engaged empty string, while a missing
// key, null or a number gives nullopt.
std::optional<QString> optString(const QJsonObject &o, const char *key)
{
    const auto v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

// Leaves the key out when there is no value, but writes an empty string, so optString() reads back
// the same state.
void putOpt(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

// Reads through toInteger() and not toInt(), because millisecond times and file sizes can exceed
// 32 bits. A string such as "5" is not converted and gives 0.
qint64 i64(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toInteger(); }
// The default also covers numbers that do not fit: 1.5 or 3000000000 gives def, not a rounded or
// cut value.
int i32(const QJsonObject &o, const char *key, int def = 0) { return o.value(QLatin1String(key)).toInt(def); }
QString str(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toString(); }
// Only a JSON true or false counts; the number 1 gives def.
bool boolean(const QJsonObject &o, const char *key, bool def = false) { return o.value(QLatin1String(key)).toBool(def); }

} // namespace

// Skips entries that are not strings, so ["a", 5, "b"] gives a and b, and positions may shift. A
// value that is no array gives an empty list.
QStringList stringList(const QJsonValue &v)
{
    QStringList out;
    for (const auto &e : v.toArray()) {
        if (e.isString())
            out.append(e.toString());
    }
    return out;
}

QJsonArray toArray(const QStringList &list)
{
    QJsonArray a;
    for (const auto &s : list)
        a.append(s);
    return a;
}

// Takes exactly three parts with a type from 1 to 3: "a|2|b" gives a, 2 and b, while "a|4|b",
// "a|2|" and "a|2|b|c" are refused. The out pointers may be null, and they are written only after
// every check has passed, so a refused id leaves them untouched.
bool splitConversationId(const QString &id, QString *own, ConversationType *type, QString *target)
{
    const auto parts = id.split(QLatin1Char('|'));
    if (parts.size() != 3 || parts[0].isEmpty() || parts[2].isEmpty())
        return false;
    bool ok = false;
    const int t = parts[1].toInt(&ok);
    if (!ok || t < 1 || t > 3)
        return false;
    if (own)
        *own = parts[0];
    if (type)
        *type = ConversationType(t);
    if (target)
        *target = parts[2];
    return true;
}

// The inverse of splitConversationId(). It checks nothing: an empty part or a '|' inside own or
// target gives an id which that function refuses.
QString conversationId(const QString &own, ConversationType type, const QString &target)
{
    return own + QLatin1Char('|') + QString::number(int(type)) + QLatin1Char('|') + target;
}

// Writes only the parts that are set, so a plain text message gets an empty object.
// attachmentFromJson() relies on this, as it takes the presence of a part's object as the sign
// that the part exists.
QJsonObject toJson(const MessageAttachment &a, MessageType type)
{
    QJsonObject o;
    if (!a.raw.isEmpty())
        o.insert("raw", a.raw);
    if (a.file) {
        QJsonObject f{{"url", a.file->url}, {"name", a.file->name}, {"size", a.file->size}, {"md5", a.file->md5},
                      {"ext", a.file->ext}, {"width", a.file->width}, {"height", a.file->height}};
        o.insert("file", f);
    }
    if (a.teamNotification) {
        const auto &t = *a.teamNotification;
        QJsonObject n{{"type", int(t.type)}, {"targetIds", toArray(t.targetIds)}, {"chatBanned", t.chatBanned}};
        // An update with no field set is still written, as an empty object, and so reads back as
        // present but empty.
        if (t.updatedTeamInfo) {
            QJsonObject u;
            putOpt(u, "name", t.updatedTeamInfo->name);
            putOpt(u, "intro", t.updatedTeamInfo->intro);
            putOpt(u, "announcement", t.updatedTeamInfo->announcement);
            putOpt(u, "avatar", t.updatedTeamInfo->avatar);
            putOpt(u, "serverExtension", t.updatedTeamInfo->serverExtension);
            if (t.updatedTeamInfo->chatBannedMode)
                u.insert("chatBannedMode", int(*t.updatedTeamInfo->chatBannedMode));
            n.insert("updatedTeamInfo", u);
        }
        o.insert("teamNotification", n);
    }
    Q_UNUSED(type);
    return o;
}

// The counterpart of the attachment's toJson(). A missing attachment arrives here as an empty
// object and gives an empty raw text with no file and no team notification.
static MessageAttachment attachmentFromJson(const QJsonObject &o)
{
    MessageAttachment a;
    a.raw = str(o, "raw");
    if (o.value("file").isObject()) {
        const auto f = o.value("file").toObject();
        // The values are matched to the members by position. url and name, or width and height,
        // have the same type, so a swapped pair would still compile.
        a.file = FileAttachment{str(f, "url"), str(f, "name"), i64(f, "size"), str(f, "md5"),
                                str(f, "ext"), i32(f, "width"), i32(f, "height")};
    }
    if (o.value("teamNotification").isObject()) {
        const auto n = o.value("teamNotification").toObject();
        TeamNotificationAttachment t;
        t.type = TeamNotificationType(i32(n, "type"));
        t.targetIds = stringList(n.value("targetIds"));
        t.chatBanned = boolean(n, "chatBanned");
        if (n.value("updatedTeamInfo").isObject()) {
            const auto u = n.value("updatedTeamInfo").toObject();
            UpdatedTeamInfo info;
            info.name = optString(u, "name");
            info.intro = optString(u, "intro");
            info.announcement = optString(u, "announcement");
            info.avatar = optString(u, "avatar");
            info.serverExtension = optString(u, "serverExtension");
            // Tested for a number first, because i32() would turn a missing mode into 0, which
            // could not be told from a mode that was really sent.
            if (u.value("chatBannedMode").isDouble())
                info.chatBannedMode = TeamChatBannedMode(u.value("chatBannedMode").toInt());
            t.updatedTeamInfo = info;
        }
        a.teamNotification = t;
    }
    return a;
}

// The attachment is written even when empty, while the two device-side fields below are added only
// when they differ from their defaults; messageFromJson() restores those defaults when the keys
// are absent.
QJsonObject toJson(const Message &m)
{
    QJsonObject o{{"messageClientId", m.messageClientId},
                  {"messageServerId", m.messageServerId},
                  {"senderId", m.senderId},
                  {"receiverId", m.receiverId},
                  {"conversationId", m.conversationId},
                  {"conversationType", int(m.conversationType)},
                  {"createTime", m.createTime},
                  {"isSelf", m.isSelf},
                  {"sendingState", int(m.sendingState)},
                  {"messageType", int(m.messageType)},
                  {"text", m.text},
                  {"attachment", toJson(m.attachment, m.messageType)},
                  {"serverExtension", m.serverExtension}};
    if (!m.localExtension.isEmpty())
        o.insert("localExtension", m.localExtension);
    if (m.isLocalOnly)
        o.insert("isLocalOnly", true);
    return o;
}

Message messageFromJson(const QJsonObject &o)
{
    Message m;
    m.messageClientId = str(o, "messageClientId");
    m.messageServerId = str(o, "messageServerId");
    m.senderId = str(o, "senderId");
    m.receiverId = str(o, "receiverId");
    m.conversationId = str(o, "conversationId");
    m.conversationType = ConversationType(i32(o, "conversationType"));
    m.createTime = i64(o, "createTime");
    m.isSelf = boolean(o, "isSelf");
    // A message without this field counts as sent. A number that is present is kept, even that of
    // Unknown, which AccountData::prepare() later turns into Succeeded.
    m.sendingState = SendingState(i32(o, "sendingState", int(SendingState::Succeeded)));
    m.messageType = MessageType(i32(o, "messageType"));
    m.text = str(o, "text");
    m.attachment = attachmentFromJson(o.value("attachment").toObject());
    m.serverExtension = str(o, "serverExtension");
    m.localExtension = str(o, "localExtension");
    m.isLocalOnly = boolean(o, "isLocalOnly");
    return m;
}

QJsonObject toJson(const MessageRefer &r)
{
    return QJsonObject{{"senderId", r.senderId},
                       {"receiverId", r.receiverId},
                       {"messageClientId", r.messageClientId},
                       {"messageServerId", r.messageServerId},
                       {"conversationType", int(r.conversationType)},
                       {"conversationId", r.conversationId},
                       {"createTime", r.createTime}};
}

// An empty object gives a reference with empty ids and time 0. Callers pass exactly that when the
// field is missing, so an empty messageClientId can mean that no reference came.
MessageRefer referFromJson(const QJsonObject &o)
{
    MessageRefer r;
    r.senderId = str(o, "senderId");
    r.receiverId = str(o, "receiverId");
    r.messageClientId = str(o, "messageClientId");
    r.messageServerId = str(o, "messageServerId");
    r.conversationType = ConversationType(i32(o, "conversationType"));
    r.conversationId = str(o, "conversationId");
    r.createTime = i64(o, "createTime");
    return r;
}

// Initialised by position like the file attachment: the first four values are all strings, so
// their order must follow the members of MessageRefer.
MessageRefer referOf(const Message &m)
{
    return MessageRefer{m.senderId,          m.receiverId,     m.messageClientId, m.messageServerId,
                        m.conversationType, m.conversationId, m.createTime};
}

// Used for the last message nested in a conversation. A missing reference still gives a record,
// with the reference's fields empty.
LastMessage lastMessageFromJson(const QJsonObject &o)
{
    LastMessage l;
    l.messageRefer = referFromJson(o.value("messageRefer").toObject());
    l.messageType = MessageType(i32(o, "messageType"));
    l.text = str(o, "text");
    l.attachmentRaw = str(o, "attachmentRaw");
    l.senderName = str(o, "senderName");
    l.revoked = boolean(o, "revoked");
    l.sendingState = SendingState(i32(o, "sendingState", int(SendingState::Succeeded)));
    l.createTime = i64(o, "createTime");
    // Falls back to the time of the message referred to: without a createTime of its own and with
    // 1700 in the reference, the result is 1700. When both are missing it stays 0.
    if (l.createTime == 0)
        l.createTime = l.messageRefer.createTime;
    return l;
}

// Builds the preview from a full message without going through JSON. The time is the same one
// referOf() stores, so the two agree. senderName and revoked are not set here and keep their
// defaults.
LastMessage lastMessageOf(const Message &m)
{
    LastMessage l;
    l.messageRefer = referOf(m);
    l.messageType = m.messageType;
    l.text = m.text;
    l.attachmentRaw = m.attachment.raw;
    l.sendingState = m.sendingState;
    l.createTime = m.createTime;
    return l;
}

// name, avatar and lastMessage appear only when set, so the reader can tell "no last message" from
// an empty one.
QJsonObject toJson(const Conversation &c)
{
    QJsonObject o{{"conversationId", c.conversationId}, {"type", int(c.type)},        {"mute", c.mute},
                  {"stickTop", c.stickTop},             {"unreadCount", c.unreadCount}, {"createTime", c.createTime},
                  {"updateTime", c.updateTime}};
    putOpt(o, "name", c.name);
    putOpt(o, "avatar", c.avatar);
    if (c.lastMessage) {
        const auto &l = *c.lastMessage;
        // Spelled out here, as LastMessage has no toJson() of its own; the keys must match those
        // in lastMessageFromJson().
        o.insert("lastMessage", QJsonObject{{"messageRefer", toJson(l.messageRefer)},
                                            {"messageType", int(l.messageType)},
                                            {"text", l.text},
                                            {"attachmentRaw", l.attachmentRaw},
                                            {"senderName", l.senderName},
                                            {"revoked", l.revoked},
                                            {"sendingState", int(l.sendingState)},
                                            {"createTime", l.createTime}});
    }
    return o;
}

// The type is read from its own field and not derived from the id. A record without an id comes
// back with an empty one, which ConversationService::apply() then drops.
Conversation conversationFromJson(const QJsonObject &o)
{
    Conversation c;
    c.conversationId = str(o, "conversationId");
    c.type = ConversationType(i32(o, "type"));
    c.name = optString(o, "name");
    c.avatar = optString(o, "avatar");
    c.mute = boolean(o, "mute");
    c.stickTop = boolean(o, "stickTop");
    c.unreadCount = i32(o, "unreadCount");
    // Without this test a missing last message would become a record full of defaults.
    if (o.value("lastMessage").isObject())
        c.lastMessage = lastMessageFromJson(o.value("lastMessage").toObject());
    c.serverExtension = str(o, "serverExtension");
    c.createTime = i64(o, "createTime");
    c.updateTime = i64(o, "updateTime");
    return c;
}

// Some fields default to something other than zero: a missing memberLimit gives 200, while a 0
// that was sent stays 0. isEffective is true unless the JSON says false, but isValidTeam has to be
// sent as true.
Team teamFromJson(const QJsonObject &o)
{
    Team t;
    t.teamId = str(o, "teamId");
    t.teamType = TeamType(i32(o, "teamType", int(TeamType::Normal)));
    t.name = str(o, "name");
    t.ownerAccountId = str(o, "ownerAccountId");
    t.memberLimit = i32(o, "memberLimit", 200);
    t.memberCount = i32(o, "memberCount");
    t.createTime = i64(o, "createTime");
    t.updateTime = i64(o, "updateTime");
    t.intro = str(o, "intro");
    t.announcement = str(o, "announcement");
    // The avatar alone is optional here; for name or intro, absent and empty both become an empty
    // string.
    t.avatar = optString(o, "avatar");
    t.serverExtension = str(o, "serverExtension");
    t.customerExtension = str(o, "customerExtension");
    t.chatBannedMode = TeamChatBannedMode(i32(o, "chatBannedMode"));
    t.isValidTeam = boolean(o, "isValidTeam");
    t.isEffective = boolean(o, "isEffective", true);
    return t;
}

// A member record that does not mention inTeam counts as a member still in the team; only an
// explicit false changes that.
TeamMember teamMemberFromJson(const QJsonObject &o)
{
    TeamMember m;
    m.teamId = str(o, "teamId");
    m.teamType = TeamType(i32(o, "teamType", int(TeamType::Normal)));
    m.accountId = str(o, "accountId");
    m.memberRole = TeamMemberRole(i32(o, "memberRole"));
    m.teamNick = optString(o, "teamNick");
    m.serverExtension = str(o, "serverExtension");
    m.joinTime = i64(o, "joinTime");
    m.updateTime = i64(o, "updateTime");
    m.invitorAccountId = str(o, "invitorAccountId");
    m.inTeam = boolean(o, "inTeam", true);
    m.chatBanned = boolean(o, "chatBanned");
    return m;
}

// The profile texts stay optional, so a caller can tell a field the service did not send from one
// that is empty. gender is a plain number and becomes 0 in both cases.
User userFromJson(const QJsonObject &o)
{
    User u;
    u.accountId = str(o, "accountId");
    u.name = optString(o, "name");
    u.avatar = optString(o, "avatar");
    u.sign = optString(o, "sign");
    u.email = optString(o, "email");
    u.mobile = optString(o, "mobile");
    u.birthday = optString(o, "birthday");
    u.gender = i32(o, "gender");
    u.serverExtension = optString(o, "serverExtension");
    u.createTime = i64(o, "createTime");
    u.updateTime = i64(o, "updateTime");
    return u;
}

// As with users, the texts are optional: an alias of "" is not the same as no alias.
Friend friendFromJson(const QJsonObject &o)
{
    Friend f;
    f.accountId = str(o, "accountId");
    f.alias = optString(o, "alias");
    f.serverExtension = optString(o, "serverExtension");
    f.customerExtension = optString(o, "customerExtension");
    f.createTime = i64(o, "createTime");
    f.updateTime = i64(o, "updateTime");
    return f;
}

// An application without a read field counts as unread, and one without a status gets the value 0.
FriendAddApplication friendApplicationFromJson(const QJsonObject &o)
{
    FriendAddApplication a;
    a.applicantAccountId = str(o, "applicantAccountId");
    a.recipientAccountId = str(o, "recipientAccountId");
    a.operatorAccountId = str(o, "operatorAccountId");
    a.postscript = str(o, "postscript");
    a.status = FriendAddApplicationStatus(i32(o, "status"));
    a.timestamp = i64(o, "timestamp");
    a.read = boolean(o, "read");
    return a;
}

// statusType stays a plain int, so values without an enumerator pass through, while clientType
// becomes an enum.
UserStatus userStatusFromJson(const QJsonObject &o)
{
    UserStatus s;
    s.accountId = str(o, "accountId");
    s.statusType = i32(o, "statusType");
    s.clientType = ClientType(i32(o, "clientType"));
    s.publishTime = i64(o, "publishTime");
    s.extension = str(o, "extension");
    return s;
}

// Without a type this counts as P2P, since the 0 that i32() would give is no type
// splitConversationId() accepts.
CustomNotification customNotificationFromJson(const QJsonObject &o)
{
    CustomNotification n;
    n.senderId = str(o, "senderId");
    n.receiverId = str(o, "receiverId");
    n.conversationType = ConversationType(i32(o, "conversationType", int(ConversationType::P2P)));
    n.content = str(o, "content");
    n.timestamp = i64(o, "timestamp");
    return n;
}

// Carries an id of its own and neither receiver nor conversation, unlike the custom notification
// above.
BroadcastNotification broadcastFromJson(const QJsonObject &o)
{
    BroadcastNotification n;
    n.id = i64(o, "id");
    n.senderId = str(o, "senderId");
    n.content = str(o, "content");
    n.timestamp = i64(o, "timestamp");
    return n;
}

// The message is named by its reference only; no text comes along, so a receiver has to find the
// message by those ids.
RevokeNotification revokeFromJson(const QJsonObject &o)
{
    RevokeNotification n;
    n.messageRefer = referFromJson(o.value("messageRefer").toObject());
    n.serverExtension = str(o, "serverExtension");
    n.revokeAccountId = str(o, "revokeAccountId");
    n.postscript = str(o, "postscript");
    n.revokeType = RevokeType(i32(o, "revokeType"));
    return n;
}

// Like a revocation, this names one message, but adds the time of the deletion.
DeletedNotification deletedFromJson(const QJsonObject &o)
{
    DeletedNotification n;
    n.messageRefer = referFromJson(o.value("messageRefer").toObject());
    n.deleteTime = i64(o, "deleteTime");
    n.serverExtension = str(o, "serverExtension");
    return n;
}

// Names a whole conversation and a time instead of single messages, so there is no reference to
// read.
ClearHistoryNotification clearHistoryFromJson(const QJsonObject &o)
{
    ClearHistoryNotification n;
    n.conversationId = str(o, "conversationId");
    n.deleteTime = i64(o, "deleteTime");
    n.serverExtension = str(o, "serverExtension");
    return n;
}

} // namespace im::codec
