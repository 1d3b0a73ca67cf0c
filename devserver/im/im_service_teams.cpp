// Teams of the IM service: records, members, notifications and the read operations.

#include "im/im_service.h"

#include "im/im_state.h"

#include <im_protocol_names.h>

#include <QJsonDocument>

namespace devserver {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

// Lookup for callers that write. A dismissed team is still returned, so each caller has to test
// `dismissed` itself. The team is touched even if the caller then backs out, so code that only
// reads should use findTeam.
ImService::Team *ImService::team(const QString &tid)
{
    auto it = s->teams.find(tid);
    if (it == s->teams.end())
        return nullptr;
    // Callers may change what they get.
    touchTeam(tid);
    return &it.value();
}

const ImService::Team *ImService::findTeam(const QString &tid) const
{
    auto it = s->teams.constFind(tid);
    return it == s->teams.constEnd() ? nullptr : &it.value();
}

bool ImService::hasTeam(const QString &tid) const
{
    return s->teams.contains(tid);
}

// Dismissing a team leaves its member map filled, so the `dismissed` test is what turns everybody
// into a non-member.
bool ImService::isTeamMember(const QString &tid, const QString &accid) const
{
    auto it = s->teams.constFind(tid);
    return it != s->teams.constEnd() && !it->dismissed && it->members.contains(accid);
}

// Of all the fields only isValidTeam depends on the viewer; pushTeam relies on that to share one
// rendering. Someone removed from a live team reads isValidTeam false with isEffective true; after
// a dismissal both are false.
QJsonObject ImService::teamJson(const Team &t, const QString &viewer) const
{
    return QJsonObject{{"teamId", t.tid},
                       {"teamType", 1},
                       {"name", t.name},
                       {"ownerAccountId", t.owner},
                       {"memberLimit", 500},
                       {"memberCount", int(t.members.size())},
                       {"createTime", t.createTime},
                       {"updateTime", t.updateTime},
                       {"intro", t.intro},
                       {"announcement", t.announcement},
                       {"avatar", t.avatar},
                       {"serverExtension", t.serverExtension},
                       {"chatBannedMode", t.chatBannedMode},
                       {"isValidTeam", !t.dismissed && t.members.contains(viewer)},
                       {"isEffective", !t.dismissed}};
}

// inTeam is looked up in the team at the time of the call, not taken from m. A record taken out of
// t.members before it is rendered therefore reads inTeam false, which is how the remove and leave
// paths report it.
QJsonObject ImService::memberJson(const Team &t, const Member &m) const
{
    QJsonObject o{{"teamId", t.tid},        {"teamType", 1},           {"accountId", m.accid},
                  {"memberRole", m.role},   {"joinTime", m.joinTime},  {"updateTime", m.updateTime},
                  {"invitorAccountId", m.invitor}, {"inTeam", t.members.contains(m.accid)},
                  {"chatBanned", m.chatBanned}};
    if (!m.nick.isEmpty())
        o.insert("teamNick", m.nick);
    return o;
}

void ImService::pushTeam(const Team &t, const QString &event, const QStringList &to, bool withMember)
{
    // The team reads the same to every member: written once for all of them.
    QJsonObject forMembers;
    // Stays empty until the first plain member is reached. Sharing is sound since isValidTeam, the
    // one field that differs by viewer, comes out equal for all members of the same team.
    QByteArray forMembersJson;
    for (const auto &accid : to) {
        // A recipient outside the member map needs a rendering of its own, with isValidTeam false.
        if (!t.members.contains(accid)) {
            keep(accid, event, QJsonObject{{"team", teamJson(t, accid)}});
            continue;
        }
        // Each recipient gets its own member record here, so nothing can be shared.
        if (withMember) {
            keep(accid, event, QJsonObject{{"team", teamJson(t, accid)}, {"member", memberJson(t, t.members[accid])}});
            continue;
        }
        if (forMembersJson.isEmpty()) {
            forMembers = QJsonObject{{"team", teamJson(t, accid)}};
            forMembersJson = QJsonDocument(forMembers).toJson(QJsonDocument::Compact);
        }
        keep(accid, event, forMembers, forMembersJson);
    }
}

// Stores a notification message in the team's conversation, next to the events that go through
// keep(). Callers in this file pass type 0 for members added, 1 removed, 2 left, 3 info changed, 4
// dismissed, 6 owner changed, 7 and 8 for manager set and unset, 10 for a chat ban switched either
// way.
void ImService::postTeamNotification(Team &t, const QString &operatorId, int type, const QStringList &targets,
                                     const QJsonObject &updated, bool chatBanned)
{
    QJsonObject n{{"type", type}, {"targetIds", QJsonArray::fromStringList(targets)}, {"chatBanned", chatBanned}};
    if (!updated.isEmpty())
        n.insert("updatedTeamInfo", updated);
    const QJsonObject msg{{"messageType", imwire::kNotification}, {"text", QString()},
                          {"attachment", QJsonObject{{"teamNotification", n}}}};
    // An operator without an account cannot stand as the sender, so the configured system account
    // does.
    const QString sender = account(operatorId) ? operatorId : m_config.systemAccount;
    store(nullptr, sender, imwire::kTeam, t.tid, msg, false);
}

// Only a conversation that conv() reports as created is announced; a member who comes back to one
// that still exists gets no push for it from here.
void ImService::joinConversationForMembers(Team &t, const QStringList &accids)
{
    for (const auto &accid : accids) {
        bool created = false;
        Conv &cv = conv(accid, imwire::kTeam, t.tid, &created);
        if (created)
            pushConvChanged(accid, cv, true);
    }
}

// Returns the new team id, or an empty string if the owner has no account. The team has to be in
// s->teams before the conversations, events and the notification that refer to it are made.
QString ImService::createTeam(const NewTeam &draft)
{
    Tx tx(*this);
    if (!account(draft.owner))
        return {};
    Team t;
    // Restored teams may already hold some numbers.
    while (s->teams.contains(QString::number(s->nextTeamId)))
        ++s->nextTeamId;
    // With nextTeamId at 7 and a restored team "7", the loop moves on to 8, the new team becomes
    // "8" and the counter is left at 9.
    t.tid = QString::number(s->nextTeamId++);
    s->dirtyMeta = true;
    t.name = draft.name;
    t.owner = draft.owner;
    t.intro = draft.intro;
    t.announcement = draft.announcement;
    t.avatar = draft.avatar;
    t.serverExtension = draft.serverExtension;
    t.createTime = now();
    t.updateTime = t.createTime;
    // Members and order must change together: the map answers who belongs, the list keeps the
    // joining order that pushes and paging walk. Duplicates and ids without an account are skipped
    // silently.
    auto addMember = [&](const QString &accid, int role) {
        if (t.members.contains(accid) || !account(accid))
            return;
        Member m;
        m.accid = accid;
        m.role = role;
        m.joinTime = now();
        m.updateTime = m.joinTime;
        m.invitor = draft.owner;
        t.members.insert(accid, m);
        t.order.append(accid);
    };
    // The owner goes in first. That puts it at order[0], and if draft.members names it again the
    // duplicate is skipped, so its role stays kOwner.
    addMember(draft.owner, imwire::kOwner);
    for (const auto &m : draft.members)
        addMember(m, imwire::kNormal);
    const QString tid = t.tid;
    s->teams.insert(tid, t);
    touchTeam(tid);
    // The map holds a copy of t, so from here on work goes through the stored team; a change to
    // the local t would be lost.
    Team &ref = s->teams[tid];
    joinConversationForMembers(ref, ref.order);
    // The owner learns of the team by its own event, and mid(1) leaves it out of the joined push
    // and of the notification's targets.
    keep(draft.owner, ev::kTeamCreated,
         QJsonObject{{"team", teamJson(ref, draft.owner)}, {"member", memberJson(ref, ref.members[draft.owner])}});
    pushTeam(ref, ev::kTeamJoined, ref.order.mid(1), true);
    postTeamNotification(ref, draft.owner, 0, ref.order.mid(1));
    return tid;
}

// Puts back a team under a given id without sending events or a notification. Refuses an empty id,
// one already taken, or an owner without an account.
bool ImService::restoreTeam(const QString &tid, const NewTeam &draft, const QStringList &managers)
{
    Tx tx(*this);
    if (tid.isEmpty() || s->teams.contains(tid) || !account(draft.owner))
        return false;
    Team t;
    t.tid = tid;
    t.name = draft.name;
    t.owner = draft.owner;
    t.intro = draft.intro;
    t.announcement = draft.announcement;
    t.avatar = draft.avatar;
    t.serverExtension = draft.serverExtension;
    t.createTime = now();
    t.updateTime = t.createTime;
    // Owner first, as in createTeam, so order[0] is the owner here too.
    for (const QString &accid : QStringList{draft.owner} + draft.members) {
        if (t.members.contains(accid) || !account(accid))
            continue;
        Member m;
        m.accid = accid;
        // Ownership wins over the managers list. A manager who is not also in draft.members, and
        // is not the owner, is not added at all.
        m.role = accid == draft.owner ? imwire::kOwner : managers.contains(accid) ? imwire::kManager : imwire::kNormal;
        m.joinTime = t.createTime;
        m.updateTime = t.createTime;
        m.invitor = draft.owner;
        t.members.insert(accid, m);
        t.order.append(accid);
    }
    // Keeps later generated ids clear of this one: restoring "12" while nextTeamId is 5 moves it
    // to 13. A lower number, or an id that is not a number, leaves the counter alone.
    bool numeric = false;
    const qint64 n = tid.toLongLong(&numeric);
    if (numeric && n >= s->nextTeamId)
        s->nextTeamId = n + 1;
    Team &ref = s->teams.insert(tid, t).value();
    touchTeam(tid);
    s->dirtyMeta = true;
    // The members' conversations exist again, quietly: nobody is connected yet.
    for (const QString &accid : std::as_const(ref.order))
        conv(accid, imwire::kTeam, tid);
    return true;
}

// Returns false if the team is unknown or dismissed, or if nobody was actually new; in that last
// case no event goes out and updateTime stays.
bool ImService::addTeamMembers(const QString &tid, const QString &operatorId, const QStringList &accids)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed)
        return false;
    QStringList added;
    QJsonArray addedJson;
    for (const auto &accid : accids) {
        // Members are inserted as the loop runs, so an id listed twice is caught here the second
        // time.
        if (t->members.contains(accid) || !account(accid))
            continue;
        Member m;
        m.accid = accid;
        m.joinTime = now();
        m.updateTime = m.joinTime;
        m.invitor = operatorId;
        t->members.insert(accid, m);
        t->order.append(accid);
        added.append(accid);
        addedJson.append(memberJson(*t, m));
    }
    if (added.isEmpty())
        return false;
    t->updateTime = now();
    // The newcomers get their conversations before the team event and the notification that
    // follow.
    joinConversationForMembers(*t, added);
    pushTeam(*t, ev::kTeamJoined, added, true);
    // Those who were there already get the new member records and the updated team. Newcomers are
    // skipped, as pushTeam has just given them the team with their own record.
    for (const auto &accid : std::as_const(t->order)) {
        if (added.contains(accid))
            continue;
        keep(accid, ev::kTeamMemberJoined, QJsonObject{{"members", addedJson}});
        keep(accid, ev::kTeamUpdated, QJsonObject{{"team", teamJson(*t, accid)}});
    }
    postTeamNotification(*t, operatorId, 0, added);
    return true;
}

// Returns false when no one is left to remove after strangers, repeated ids and the owner have
// been filtered out. The owner can only be removed after transferTeamOwner has passed the role on.
bool ImService::removeTeamMembers(const QString &tid, const QString &operatorId, const QStringList &accids)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed)
        return false;
    QStringList removed;
    for (const auto &accid : accids) {
        if (t->members.contains(accid) && accid != t->owner && !removed.contains(accid))
            removed.append(accid);
    }
    if (removed.isEmpty())
        return false;
    // While they are members still: the ones removed get the notice live, as they do at a sync.
    postTeamNotification(*t, operatorId, 1, removed);
    QJsonArray removedJson;
    for (const auto &accid : std::as_const(removed)) {
        // Taken out before rendering, so that the record says inTeam false. Every removal has to
        // be done before the events below, since teamJson counts the members and checks the viewer
        // against them.
        Member m = t->members.take(accid);
        t->order.removeAll(accid);
        removedJson.append(memberJson(*t, m));
    }
    t->updateTime = now();
    // The removed are no longer in t->order, so they are told separately; their copy of the team
    // reads isValidTeam false.
    for (const auto &accid : removed)
        keep(accid, ev::kTeamLeft, QJsonObject{{"team", teamJson(*t, accid)}, {"isKicked", true}});
    for (const auto &accid : std::as_const(t->order)) {
        keep(accid, ev::kTeamMemberKicked, QJsonObject{{"operatorAccountId", operatorId}, {"members", removedJson}});
        keep(accid, ev::kTeamUpdated, QJsonObject{{"team", teamJson(*t, accid)}});
    }
    return true;
}

// The owner cannot leave; ownership has to be transferred first. Order matters as in
// removeTeamMembers: notification while still a member, then removal, then the events.
bool ImService::leaveTeam(const QString &tid, const QString &accid)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed || !t->members.contains(accid) || accid == t->owner)
        return false;
    postTeamNotification(*t, accid, 2, {accid});
    Member m = t->members.take(accid);
    t->order.removeAll(accid);
    t->updateTime = now();
    keep(accid, ev::kTeamLeft, QJsonObject{{"team", teamJson(*t, accid)}, {"isKicked", false}});
    for (const auto &other : std::as_const(t->order)) {
        keep(other, ev::kTeamMemberLeft, QJsonObject{{"members", QJsonArray{memberJson(*t, m)}}});
        keep(other, ev::kTeamUpdated, QJsonObject{{"team", teamJson(*t, other)}});
    }
    return true;
}

// The record, its members and their order all stay; only the flag changes, and a second call
// returns false.
bool ImService::dismissTeam(const QString &tid, const QString &operatorId)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed)
        return false;
    // Posted before the flag is set, while the team still counts its members as such.
    postTeamNotification(*t, operatorId, 4, {});
    t->dismissed = true;
    t->updateTime = now();
    // After the flag, so that the pushed team already reads isEffective false and isValidTeam
    // false.
    pushTeam(*t, ev::kTeamDismissed, t->order);
    return true;
}

// A field that is not set is left as it is, while one set to an empty string clears the value.
// `updated` collects what was given and later becomes the notification's updatedTeamInfo.
bool ImService::updateTeamInfo(const QString &tid, const QString &operatorId, const ImTeamUpdate &u)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed)
        return false;
    QJsonObject updated;
    if (u.name) {
        t->name = *u.name;
        updated.insert("name", *u.name);
    }
    if (u.intro) {
        t->intro = *u.intro;
        updated.insert("intro", *u.intro);
    }
    if (u.announcement) {
        t->announcement = *u.announcement;
        updated.insert("announcement", *u.announcement);
    }
    if (u.avatar) {
        t->avatar = *u.avatar;
        updated.insert("avatar", *u.avatar);
    }
    if (u.chatBannedMode) {
        // Out of range values are pulled in, not refused: 5 is stored as 2 and -1 as 0. The stored
        // value is the one reported.
        t->chatBannedMode = std::clamp(*u.chatBannedMode, 0, 2);
        updated.insert("chatBannedMode", t->chatBannedMode);
    }
    // Tests whether a field was given, not whether it differs: sending the same name again still
    // updates the time and notifies.
    if (updated.isEmpty())
        return false;
    t->updateTime = now();
    pushTeam(*t, ev::kTeamUpdated, t->order);
    // A new name or avatar is also announced through the members' conversations. Those found are
    // pushed; findConv returning null just skips the member.
    if (u.name || u.avatar) {
        for (const auto &accid : std::as_const(t->order)) {
            if (Conv *cv = findConv(accid, convId(accid, imwire::kTeam, tid)))
                pushConvChanged(accid, *cv);
        }
    }
    postTeamNotification(*t, operatorId, 3, {}, updated);
    return true;
}

// nullopt means there is no such team; an empty string means a team whose extension is empty.
std::optional<QString> ImService::teamServerExtension(const QString &tid) const
{
    const Team *t = findTeam(tid);
    if (!t)
        return std::nullopt;
    return t->serverExtension;
}

// Replaces the whole string without parsing it. Members get a team event, but no notification
// message is posted to the conversation.
bool ImService::setTeamServerExtension(const QString &tid, const QString &json)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t)
        return false;
    t->serverExtension = json;
    t->updateTime = now();
    pushTeam(*t, ev::kTeamUpdated, t->order);
    return true;
}

// Switches a member between manager and normal only; the owner role moves through
// transferTeamOwner. Asking for the role already held succeeds without events.
bool ImService::setTeamMemberRole(const QString &tid, const QString &operatorId, const QString &accid, int role)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed || !t->members.contains(accid) || accid == t->owner ||
        (role != imwire::kManager && role != imwire::kNormal))
        return false;
    Member &m = t->members[accid];
    if (m.role == role)
        return true;
    m.role = role;
    m.updateTime = now();
    // A member record does not depend on who reads it, so one rendering serves all recipients.
    const QJsonArray changed{memberJson(*t, m)};
    for (const auto &other : std::as_const(t->order))
        keep(other, ev::kTeamMemberUpdated, QJsonObject{{"members", changed}});
    postTeamNotification(*t, operatorId, role == imwire::kManager ? 7 : 8, {accid});
    return true;
}

bool ImService::setTeamMemberChatBanned(const QString &tid, const QString &operatorId, const QString &accid,
                                        bool banned)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed || !t->members.contains(accid))
        return false;
    Member &m = t->members[accid];
    // Already in the wanted state: success, with nothing sent.
    if (m.chatBanned == banned)
        return true;
    m.chatBanned = banned;
    m.updateTime = now();
    const QJsonArray changed{memberJson(*t, m)};
    for (const auto &other : std::as_const(t->order))
        keep(other, ev::kTeamMemberUpdated, QJsonObject{{"members", changed}});
    // Ban and lifting share type 10; the chatBanned flag tells them apart.
    postTeamNotification(*t, operatorId, 10, {accid}, {}, banned);
    return true;
}

bool ImService::transferTeamOwner(const QString &tid, const QString &newOwner)
{
    Tx tx(*this);
    Team *t = team(tid);
    if (!t || t->dismissed || !t->members.contains(newOwner) || newOwner == t->owner)
        return false;
    // A copy, because t->owner is overwritten below while the old id is still needed for the
    // member records and as the notification's operator.
    const QString old = t->owner;
    t->members[old].role = imwire::kNormal;
    t->members[old].updateTime = now();
    t->members[newOwner].role = imwire::kOwner;
    t->members[newOwner].updateTime = now();
    t->owner = newOwner;
    t->updateTime = now();
    // Both records travel in one event, so a client never gets one that shows two owners or none.
    const QJsonArray changed{memberJson(*t, t->members[old]), memberJson(*t, t->members[newOwner])};
    for (const auto &other : std::as_const(t->order)) {
        keep(other, ev::kTeamMemberUpdated, QJsonObject{{"members", changed}});
        keep(other, ev::kTeamUpdated, QJsonObject{{"team", teamJson(*t, other)}});
    }
    postTeamNotification(*t, old, 6, {newOwner});
    return true;
}

// Answers with all current teams of the account, or with only those named by inbox events after
// `after`. With a positive limit the full answer is paged and carries `finished` and `next`;
// otherwise it comes whole.
QJsonObject ImService::teamSync(const QString &accid, qint64 after, const QString &from, int limit) const
{
    const auto entry = [&](const Team &t) {
        QJsonObject o{{"team", teamJson(t, accid)}};
        // Someone who left, or whose team was dismissed, gets the team without a member record.
        if (const auto m = t.members.constFind(accid); m != t.members.constEnd() && !t.dismissed)
            o.insert("member", memberJson(t, *m));
        return o;
    };
    QJsonArray list;
    // A negative cursor, or one beyond the account's last entry, cannot be continued from. With
    // the last seq at 40, 40 gives an empty change list and 41 a full one.
    const bool full = after < 0 || after > s->lastSeq(accid);
    if (full && limit > 0) {
        // A page of them by team id, after the one the page before ended with: a team that
        // changes between two pages is neither lost nor repeated.
        QString last;
        bool finished = true;
        // Ids are compared as text, so "10" comes before "9"; `from` only has to be a key to start
        // after, and its team need not exist any more.
        for (auto it = s->teams.upperBound(from); it != s->teams.cend(); ++it) {
            if (it->dismissed || !it->members.contains(accid))
                continue;
            // Checked after the filter, so finished turns false only if another team really
            // follows. With limit 2 and teams "10", "11" and "12", the page stops on reaching "12"
            // and next is "11".
            if (list.size() == limit) {
                finished = false;
                break;
            }
            list.append(entry(*it));
            last = it.key();
        }
        return QJsonObject{{"full", true}, {"list", list}, {"finished", finished}, {"next", last}};
    }
    if (full) {
        for (const Team &t : std::as_const(s->teams)) {
            if (!t.dismissed && t.members.contains(accid))
                list.append(entry(t));
        }
        return QJsonObject{{"full", true}, {"list", list}};
    }
    // Every change of a team reaches each member's inbox as an event naming it.
    QStringList changed;
    QSet<QString> seen;
    if (const auto inbox = s->inbox.constFind(accid); inbox != s->inbox.constEnd()) {
        // The search needs the inbox in ascending seq order. With entries 3, 5 and 9 and `after` 5
        // it starts at 9.
        auto it = std::upper_bound(inbox->begin(), inbox->end(), after,
                                   [](qint64 v, const Entry &e) { return v < e.seq; });
        for (; it != inbox->end(); ++it) {
            if (!it->event.startsWith(QLatin1String("team.")))
                continue;
            // Team events carry the id in data.team, member events only in their member records.
            // All records of one event belong to the same team, so the first is enough.
            QString tid = it->data.value("team").toObject().value("teamId").toString();
            if (tid.isEmpty())
                tid = it->data.value("members").toArray().first().toObject().value("teamId").toString();
            if (!tid.isEmpty() && !seen.contains(tid)) {
                seen.insert(tid);
                changed.append(tid);
            }
        }
    }
    // The entry shows the team as it is now, however many events named it. Teams left or dismissed
    // are included, so the client can see isValidTeam turn false.
    for (const QString &tid : std::as_const(changed)) {
        if (const Team *t = findTeam(tid))
            list.append(entry(*t));
    }
    return QJsonObject{{"full", false}, {"list", list}};
}

QJsonValue ImService::opTeam(Conn *c, const QString &op, const QJsonObject &a, int &code, QString &details)
{
    // Comes before the lookup because this request names no team.
    if (op == req::kTeamJoined) {
        QJsonArray out;
        for (const auto &t : std::as_const(s->teams)) {
            if (!t.dismissed && t.members.contains(c->accid))
                out.append(teamJson(t, c->accid));
        }
        return out;
    }
    const Team *t = findTeam(a.value("teamId").toString());
    if (!t) {
        code = 803;
        details = QStringLiteral("team not found");
        return {};
    }
    // A former member still learns that it is one (isValidTeam false); a stranger learns nothing.
    const auto own = s->convs.constFind(c->accid);
    // Having been a member is judged by the conversation that is still in the account's list. It
    // opens kTeamInfo only; the other operations go on to requireMember.
    const bool former = own != s->convs.constEnd() && own->contains(convId(c->accid, imwire::kTeam, t->tid));
    if (op == req::kTeamInfo && former && !t->members.contains(c->accid))
        return teamJson(*t, c->accid);
    if (!requireMember(t->tid, c->accid, code, details))
        return {};
    if (op == req::kTeamInfo)
        return teamJson(*t, c->accid);
    if (op == req::kTeamMembers) {
        // 1 keeps the owner and managers, 2 keeps the ordinary members, and other values keep
        // both.
        const int role = a.value("roleQueryType").toInt(0);
        const bool onlyBanned = a.value("onlyChatBanned").toBool();
        const int limit = std::clamp(a.value("limit").toInt(100), 1, 1000);
        // The token is a position in t->order written as a number. A missing or unreadable one
        // gives 0, and a negative one is raised to 0.
        const int start = std::max(0, a.value("nextToken").toString().toInt());
        QJsonArray out;
        int i = start;
        // i counts members looked at, not members returned, so a following page does not repeat
        // the filtered ones. With limit 2, role 2 and an order of the owner and three ordinary
        // members, it skips 0, takes 1 and 2, and returns token "3".
        for (; i < t->order.size() && out.size() < limit; ++i) {
            const Member &m = t->members[t->order[i]];
            const bool manager = m.role == imwire::kOwner || m.role == imwire::kManager;
            if ((role == 1 && !manager) || (role == 2 && manager) || (onlyBanned && !m.chatBanned))
                continue;
            out.append(memberJson(*t, m));
        }
        const bool finished = i >= t->order.size();
        return QJsonObject{{"finished", finished},
                           {"nextToken", finished ? QString() : QString::number(i)},
                           {"memberList", out}};
    }
    if (op == req::kTeamMembersByIds) {
        QJsonArray out;
        // Ids that are not members are left out without an error, so the answer can be shorter
        // than the request.
        for (const auto &v : a.value("accountIds").toArray()) {
            auto it = t->members.constFind(v.toString());
            if (it != t->members.constEnd())
                out.append(memberJson(*t, *it));
        }
        return out;
    }
    // Reached only once the team was found and the caller passed the membership check; before
    // that, an unknown operation gets those errors instead.
    code = 414;
    details = QStringLiteral("unknown operation");
    return {};
}

} // namespace devserver
