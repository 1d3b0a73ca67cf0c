/*
 * Carries what the backend's stores hold over to the IM service: user and group records become
 * server extensions, order actions become cards in the group's team, and account changes become
 * custom notifications. The sync functions read the record from the store when called, so a change
 * has to be stored before they run. createGroup works on both sides: the IM service gives out the
 * team id, under which the group, its members and its order are then stored. restoreImFromBackend
 * rebuilds from the stores those teams that the IM service lacks.
 */
#include "im/cache_sync.h"

#include "stores/cache_records.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "stores/order_store.h"
#include "stores/user_store.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>

namespace devserver {

namespace {

constexpr int kTeamConversation = 2;

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Serves both as the list of known card actions and as their default texts, so an action has to be
// entered here for isOrderCardAction to accept it. The table is built on the first call and lives
// on, which makes returning a reference possible.
const QHash<QString, QString> &cardTexts()
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("created"), QStringLiteral("订单已创建")},
        {QStringLiteral("modified"), QStringLiteral("商家修改了订单，等待确认")},
        {QStringLiteral("cancelled"), QStringLiteral("订单已取消")},
        {QStringLiteral("modification_confirmed"), QStringLiteral("订单修改已确认")},
        {QStringLiteral("modification_rejected"), QStringLiteral("订单修改已拒绝")},
        {QStringLiteral("acceptance_requested"), QStringLiteral("打手已申请验收")},
        {QStringLiteral("acceptance_accepted"), QStringLiteral("验收已通过，等待结算")},
        {QStringLiteral("acceptance_rejected"), QStringLiteral("验收未通过")},
        {QStringLiteral("arbitrated"), QStringLiteral("订单已仲裁")},
        {QStringLiteral("completed"), QStringLiteral("订单已完成")},
        {QStringLiteral("reviewed"), QStringLiteral("订单已评价")},
    };
    return texts;
}

// An empty account id is skipped without a word, so callers need not check for one.
void notify(DevServer &server, const QString &accid, const QJsonObject &content)
{
    if (accid.isEmpty())
        return;
    server.im().postCustomNotification(accid, compact(content));
}

} // namespace

// False means that the store has no such user, in which case the IM service is left untouched.
bool syncUserToIm(DevServer &server, const QString &accid, bool announce)
{
    const auto user = user_store::byAccid(server.db(), accid);
    if (!user)
        return false;
    const QString extension = cache_records::userExtensionJson(*user);
    // Sets every field quietly, then one change event carries the whole record.
    server.im().ensureAccount({user->accid, user->nickname, user->avatar.value_or(QString()), user->sign, extension});
    if (announce)
        server.im().setUserServerExtension(user->accid, extension);
    return true;
}

// Writes the extension even when it is the same as before, unlike refreshTeamExtension. False
// comes from a group the store does not know or from setTeamServerExtension itself.
bool syncGroupToIm(DevServer &server, const QString &tid)
{
    const auto group = group_store::byTid(server.db(), tid);
    if (!group)
        return false;
    return server.im().setTeamServerExtension(tid, cache_records::groupExtensionJson(server, *group));
}

namespace {

// As syncGroupToIm, but an extension the action left as it was (a review) tells nobody again.
bool refreshTeamExtension(DevServer &server, const QString &tid)
{
    const auto group = group_store::byTid(server.db(), tid);
    if (!group)
        return false;
    const QString json = cache_records::groupExtensionJson(server, *group);
    // Compares the JSON text, so this relies on groupExtensionJson writing an unchanged group the
    // same way each time.
    if (server.im().teamServerExtension(tid) == json)
        return true;
    return server.im().setTeamServerExtension(tid, json);
}

} // namespace

bool isOrderCardAction(const QString &action)
{
    return cardTexts().contains(action);
}

QString defaultOrderCardText(const QString &action)
{
    // An unknown action gives an empty text.
    return cardTexts().value(action);
}

ImSendOutcome postOrderCard(DevServer &server, const QString &orderNo, const QString &action, const QString &text)
{
    // Loads the order as it is stored now, so the card shows the status after the action only if
    // that was saved before the call.
    const auto order = order_store::byNo(server.db(), orderNo);
    if (!order)
        return {404, QStringLiteral("订单不存在"), {}};
    return postOrderCard(server, *order, action, text);
}

// The card takes its status from the record passed in, while the team's extension is built from
// the store. The caller therefore has to pass the order as it stands after the action, or the two
// would differ.
ImSendOutcome postOrderCard(DevServer &server, const OrderRecord &order, const QString &action, const QString &text)
{
    // The extension first, so a client that reads the team on the card's arrival sees the same status.
    if (!refreshTeamExtension(server, order.tid))
        qWarning().noquote() << "[devserver] order" << order.orderNo << ": its team" << order.tid << "is not known";
    // An unknown team has only been logged above; the card is still tried, and its outcome is what
    // the caller gets.
    QJsonObject card;
    card.insert(QStringLiteral("type"), QStringLiteral("order"));
    card.insert(QStringLiteral("action"), action);
    card.insert(QStringLiteral("order_no"), order.orderNo);
    card.insert(QStringLiteral("status"), statusNumber(order.status));
    card.insert(QStringLiteral("text"), text.isEmpty() ? defaultOrderCardText(action) : text);
    return server.im().sendSystemMessage(kTeamConversation, order.tid, QStringLiteral("[订单消息]"), compact(card));
}

void notifyFriendRequest(DevServer &server, const QString &toAccid)
{
    notify(server, toAccid, {{QStringLiteral("type"), QStringLiteral("friend_request")}});
}

void notifyUserBanned(DevServer &server, const QString &accid)
{
    notify(server, accid, {{QStringLiteral("type"), QStringLiteral("user_banned")}});
}

void notifyUserVerified(DevServer &server, const QString &accid, std::optional<int> role)
{
    QJsonObject content{{QStringLiteral("type"), QStringLiteral("user_verified")}};
    // Without a role the key is absent, not null or 0, so a client can tell that none was given.
    if (role)
        content.insert(QStringLiteral("role"), *role);
    notify(server, accid, content);
}

// The recipient and the user whose role changed may be different people, hence the account id
// inside the content.
void notifyUserRoleChanged(DevServer &server, const QString &recipient, const QString &subjectAccid, int role)
{
    notify(server, recipient,
           {{QStringLiteral("type"), QStringLiteral("user_role_changed")},
            {QStringLiteral("accid"), subjectAccid},
            {QStringLiteral("role"), role}});
}

// The result counts only the teams this call restored. A repeated call skips them through hasTeam,
// and friendships are not counted.
int restoreImFromBackend(DevServer &server)
{
    const QSqlDatabase db = server.db();
    int restored = 0;
    for (const QString &tid : group_store::allTids(db)) {
        // The IM service keeps its own teams; only those it never stored come from the groups.
        if (server.im().hasTeam(tid))
            continue;
        const auto group = group_store::byTid(db, tid);
        if (!group)
            continue;
        NewTeam draft;
        draft.owner = group->ownerAccid;
        draft.name = group->name;
        draft.avatar = group->avatar;
        draft.announcement = group->announcement;
        draft.serverExtension = cache_records::groupExtensionJson(server, *group);
        QStringList managers;
        // The owner is named by draft.owner and stays out of the members. A manager is entered in
        // both lists, as a member and as one to be raised.
        for (const QString &accid : group_store::members(db, tid)) {
            if (accid == group->ownerAccid)
                continue;
            draft.members << accid;
            if (group_store::memberRole(db, tid, accid) == group_store::kManager)
                managers << accid;
        }
        if (server.im().restoreTeam(tid, draft, managers))
            ++restored;
        else
            qWarning().noquote() << "[devserver] the IM team of group" << tid << "cannot be restored";
    }
    // All accepted pairs are handed over on each call, whether or not a team was missing.
    for (const auto &[a, b] : friend_request_store::acceptedPairs(db))
        server.im().addFriend(a, b, false);
    return restored;
}

// The member list is completed and every account checked before the team is created, so an unknown
// user fails the call while nothing has been made yet. On failure the reason goes to error, if
// given, and the result is empty.
std::optional<CreatedGroup> createGroup(DevServer &server, NewGroup g, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<CreatedGroup> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (g.order) {
        // An order without a merchant belongs to the group's owner. This has to be settled before
        // the order's people are added to the members below.
        if (g.order->merchantAccid.isEmpty())
            g.order->merchantAccid = g.owner;
        for (const QString &accid : {g.order->merchantAccid, g.order->playerAccid, g.order->customerServiceAccid}) {
            if (!accid.isEmpty() && !g.members.contains(accid))
                g.members << accid;
        }
    }
    // Admins have to be members as well, because the loop that stores memberships goes over the
    // members and only looks up there who is a manager.
    for (const QString &accid : std::as_const(g.admins)) {
        if (!g.members.contains(accid))
            g.members << accid;
    }
    // Has to follow the additions above, which may have brought the owner in. With owner A,
    // members B and B and an order without a merchant, the list grows to B, B, A and ends as B.
    // The owner gets a membership of its own further down.
    g.members.removeAll(g.owner);
    g.members.removeAll(QString());
    g.members.removeDuplicates();
    for (const QString &accid : QStringList{g.owner} + g.members) {
        if (!user_store::byAccid(server.db(), accid))
            return fail(QStringLiteral("用户不存在: ") + accid);
    }

    GroupRecord group;
    group.name = g.name;
    group.avatar = g.avatar;
    group.announcement = g.announcement;
    group.scrolling = g.scrolling;
    group.groupType = g.groupType;
    group.ownerAccid = g.owner;

    NewTeam draft;
    draft.owner = g.owner;
    draft.name = g.name;
    draft.members = g.members;
    draft.avatar = g.avatar;
    draft.announcement = g.announcement;
    // Built before the group has an id, since createTeam gives that out. When there is an order,
    // the extension is written again once the order is stored.
    draft.serverExtension = cache_records::groupExtensionJson(server, group);
    group.tid = server.im().createTeam(draft);
    if (group.tid.isEmpty())
        return fail(QStringLiteral("创建群失败"));

    QString why;
    if (!group_store::insert(server.db(), group, &why)) {
        // A team left over from an earlier run of the IM service may hold this id.
        server.im().dismissTeam(group.tid, g.owner);
        qWarning().noquote() << "[devserver] group" << group.tid << "not stored:" << why;
        return fail(QStringLiteral("创建群失败"));
    }
    group_store::addMember(server.db(), group.tid, g.owner, group_store::kOwner);
    for (const QString &accid : std::as_const(g.members))
        group_store::addMember(server.db(), group.tid, accid,
                               g.admins.contains(accid) ? group_store::kManager : group_store::kMember);
    // The team was created with a plain list of members, so managers are raised afterwards, in the
    // owner's name.
    for (const QString &accid : std::as_const(g.admins))
        server.im().setTeamMemberRole(group.tid, g.owner, accid, group_store::kManager);

    CreatedGroup created;
    created.tid = group.tid;
    if (g.order) {
        // The order can be stored only now, because it needs the id of the team.
        g.order->tid = group.tid;
        created.order = order_store::insert(server.db(), *g.order, &why);
        if (!created.order) {
            qWarning().noquote() << "[devserver] order of group" << group.tid << "not stored:" << why;
            return fail(QStringLiteral("创建订单失败"));
        }
        // Both ways bring the order into the team's extension: posting the card refreshes it
        // first, and without a card it is synced directly.
        if (g.postCreatedCard)
            postOrderCard(server, created.order->orderNo, QStringLiteral("created"));
        else
            syncGroupToIm(server, group.tid);
    }
    return created;
}

} // namespace devserver
