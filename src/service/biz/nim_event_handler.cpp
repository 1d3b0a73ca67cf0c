/*
 * Turns the IM service's event streams into cache updates and signals for the rest of the program.
 * User, friend and block-list events go to the user cache, team and member events to the group
 * cache, and status events to the presence part, while messages and custom notifications are
 * parsed here. A message may leave a mention reminder, one per conversation, or carry an order or
 * group_setting card that is passed on to the order or group cache. State is changed before the
 * matching context signal is published, so a listener reads the new value. Nothing arrives until
 * init() has run, and clear() ends the subscriptions so that init() can subscribe again.
 */
#include "service/biz/nim_event_handler.h"

#include "service/biz/group_cache.h"
#include "service/biz/order_cache.h"
#include "service/biz/presence_subscriptions.h"
#include "service/biz/user_cache.h"
#include "utils/app_constants.h"

#include <QDebug>
#include <QJsonArray>

#include <algorithm>
#include <stdexcept>

using biz::errorText;
using biz::kLog;
using biz::nowMs;

void NimEventHandler::init()
{
    qDebug().noquote() << kLog + "init() called, _initialized=" + (m_initialized ? "true" : "false");
    if (m_initialized)
        return;
    // Set before the listeners are added, so a repeated call returns above and no event is handled
    // twice; clear() is what resets it.
    m_initialized = true;
    m_ctx.cleared = false;
    qDebug().noquote() << kLog + "setting up subscriptions...";

    // Every handler catches its own failures so one bad event never ends a subscription.
    auto safe = [](const char *name, auto fn) {
        // The listener outlives init(), so the wrapper holds copies of both captures. name is kept
        // as a bare pointer, which works because the callers pass string literals.
        return [name, fn](const auto &v) {
            try {
                fn(v);
            } catch (const std::exception &e) {
                biz::warn(kLog + QString::fromLatin1(name) + " error: " + errorText(e));
            } catch (...) {
                biz::warn(kLog + QString::fromLatin1(name) + " error");
            }
        };
    };
    NimService &nim = m_ctx.nim;
    UserCache *users = &m_users;
    GroupCache *groups = &m_groups;
    // Each += puts a subscription into the bag that clear() empties. The lambdas hold plain
    // pointers to the caches and to this object, so those must live as long as the bag holds the
    // subscriptions.
    auto &s = m_subscriptions;
    s += nim.userInfoChanged().listen(safe("_onNimUserChanged", [users](const QList<im::User> &v) { users->onNimUserChanged(v); }));
    s += nim.teamInfoUpdated().listen(safe("_onNimTeamChanged", [groups](const QList<im::Team> &v) { groups->onNimTeamChanged(v); }));
    s += nim.teamMemberJoined().listen(
        safe("_onNimTeamMemberJoined", [groups](const QList<im::TeamMember> &v) { groups->onNimTeamMemberJoined(v); }));
    s += nim.teamMemberLeft().listen(
        safe("_onNimTeamMemberLeft", [groups](const QList<im::TeamMember> &v) { groups->onNimTeamMemberLeft(v); }));
    s += nim.teamMemberKicked().listen(
        safe("_onNimTeamMemberKicked", [groups](const QList<im::TeamMember> &v) { groups->onNimTeamMemberKicked(v); }));
    s += nim.teamMemberInfoUpdated().listen(
        safe("_onNimTeamMemberInfoUpdated", [groups](const QList<im::TeamMember> &v) { groups->onNimTeamMemberInfoUpdated(v); }));
    s += nim.teamDismissed().listen(safe("_onNimTeamDismissed", [groups](const im::Team &v) { groups->onNimTeamDismissed(v); }));
    s += nim.teamLeft().listen(safe("_onNimTeamLeft", [groups](const im::TeamLeftResult &v) { groups->onNimTeamLeft(v); }));
    // Join actions are only logged; no cached record changes.
    s += nim.teamJoinActionInfo().listen(safe("_onNimTeamJoinActionInfo", [](const im::TeamJoinActionInfo &v) {
        qDebug().noquote() << "Team join action info: " + v.teamId;
    }));
    s += nim.friendInfoChanged().listen(
        safe("_onNimFriendChanged", [users](const QList<im::Friend> &v) { users->onNimFriendChanged(v); }));
    s += nim.friendshipChanged().listen(safe("_onFriendshipChanged", [users](const QString &v) { users->onFriendshipChanged(v); }));
    s += nim.blockListAdded().listen(safe("_onBlockListAdded", [users](const im::User &v) { users->onBlockListAdded(v); }));
    s += nim.blockListRemoved().listen(safe("_onBlockListRemoved", [users](const QString &v) { users->onBlockListRemoved(v); }));
    s += nim.onUserStatusChanged().listen(safe("_onUserStatusChanged", [presence = &m_presence](const QList<im::UserStatus> &v) {
        presence->onUserStatusChanged(v);
    }));
    qDebug().noquote() << kLog + "subscribing to messageAdd...";
    s += nim.messageAdd().listen(safe("_onReceiveMessages", [this](const QList<im::Message> &v) { onReceiveMessages(v); }));
    qDebug().noquote() << kLog + "messageAdd subscription added, total subscriptions: " + QString::number(s.size());
    s += nim.friendAddApplication().listen(
        safe("friendAddApplication", [this](const im::FriendAddApplication &) { onFriendAddApplication(); }));
    s += nim.customNotificationStream().listen(
        safe("_onCustomNotification", [this](const im::CustomNotification &v) { onCustomNotification(v); }));
    // A mention's line names its sender: once the sender's name is known, the line is told again.
    s += m_ctx.userUpdated.stream().listen(safe("_onMentionSenderUpdated", [this](const QString &accountId) {
        // The reminder stores the sender's id and no name, so it stays unchanged here and only its
        // signal is repeated for each conversation where this account left the reminder.
        for (auto it = m_mentions.cbegin(); it != m_mentions.cend(); ++it)
            if (it.value()->senderId == accountId)
                m_ctx.mentionUpdated.publish(it.key());
    }));
}

// Publishes nothing: listeners are not told that reminders and count are gone. Resetting the flag
// lets the next init() subscribe anew.
void NimEventHandler::clear()
{
    m_mentions.clear();
    m_friendRequestUnreadCount = 0;
    m_subscriptions.clear();
    m_initialized = false;
}

// ---------------------------------------------------------------- messages

void NimEventHandler::onReceiveMessages(const QList<im::Message> &messages)
{
    // Read once for the whole batch. While it is empty, mentions can't be matched and text
    // messages are skipped, but custom cards are still handled.
    const QString own = m_ctx.ownAccountId();
    for (const auto &m : messages) {
        // Caught per message, so an unreadable card costs only itself; the wrapper from init()
        // would also catch it, but the rest of the batch would be lost.
        try {
            if (m.messageType == im::MessageType::Text && !own.isEmpty())
                handleMentionInMessage(m, own);
            if (m.messageType == im::MessageType::Custom && !m.attachment.raw.isEmpty())
                handleCustomCard(m);
        } catch (const std::exception &e) {
            biz::warn(kLog + "_onReceiveMessages parse error: " + errorText(e));
        }
    }
}

void NimEventHandler::handleCustomCard(const im::Message &m)
{
    // Throws when the attachment isn't a JSON object, as the readers below do for a field of the
    // wrong kind; onReceiveMessages() logs it and goes on.
    const QJsonObject o = nim_json::parseObject(m.attachment.raw);
    const QString type = nim_json::optString(o, "type").value_or(QString());
    const std::optional<QString> action = nim_json::optString(o, "action");
    // Other card types leave before the sender check, so they cause no warning whoever sent them.
    if (type != QLatin1String("order") && type != QLatin1String("group_setting"))
        return;
    // Backend cards count only when the system account sent them.
    if (!AppConstants::isSystemAccount(m.senderId)) {
        biz::warn(kLog + "ignored \"" + type + "\" card from " + m.senderId);
        return;
    }
    if (type == QLatin1String("order")) {
        const auto orderNo = nim_json::optString(o, "order_no");
        const auto st = nim_json::optInt(o, "status");
        const std::optional<int> status = st ? std::optional<int>(int(*st)) : std::nullopt;
        qDebug().noquote() << "[订单更新] 1 收到订单消息: orderNo=" + orderNo.value_or("null")
                                  + ", status=" + (status ? QString::number(*status) : QStringLiteral("null"));
        if (m.conversationId.isEmpty())
            return;
        // The conversation must already be known and be a team. Otherwise the card is dropped
        // before applyCard(), so its time isn't recorded either.
        const auto item = m_ctx.conversations.item(m.conversationId);
        if (!item || !item->isTeam())
            return;
        bool changed = false;
        // The return value and changed answer different questions: false means the card is older
        // than the last one applied, while true with changed unset means it was accepted but
        // brought nothing new. With a card of time 1000 applied, one of time 900 stops here, and a
        // repeat at 1000 passes unchanged.
        if (!m_orders.applyCard(m.conversationId, m.createTime, orderNo, status, &changed)) {
            qDebug().noquote() << kLog + "ignored an older order card for " + m.conversationId;
            return;
        }
        // Published for every accepted card, even one that changes nothing.
        m_ctx.orderCardArrived.publish(m.conversationId);
        // applyCard() doesn't publish orderUpdated itself, so this is the one place that does for
        // a card. A "reviewed" card gets through with the same order number and status, since a
        // review need not alter either.
        if (changed || action == QLatin1String("reviewed")) {
            qDebug().noquote() << "[订单更新] 2 收到订单消息: orderNo=" + orderNo.value_or("null")
                                      + ", status=" + (status ? QString::number(*status) : QStringLiteral("null"));
            m_ctx.orderUpdated.publish(m.conversationId);
        }
        return;
    }
    // group_setting
    if (m.conversationId.isEmpty())
        return;
    const auto item = m_ctx.conversations.item(m.conversationId);
    const auto scrolling = nim_json::optBool(o, "scrolling");
    // Only the scrolling flag is taken from the card; name and announcement are passed as none. A
    // card without the flag does nothing.
    if (item && scrolling)
        m_groups.updateGroupField(item->targetId, std::nullopt, std::nullopt, scrolling);
}

void NimEventHandler::handleMentionInMessage(const im::Message &m, const QString &own)
{
    // Mentions travel in the server extension, not in the text, so a message without one can't
    // mention anybody.
    if (m.serverExtension.isEmpty())
        return;
    try {
        const QJsonObject o = nim_json::parseObject(m.serverExtension);
        const QJsonValue mentions = o.value(QLatin1String("mentions"));
        const bool atAll = nim_json::optBool(o, "at_all").value_or(false);
        // at_all settles the question at once, and "mentions" is then not looked at, whatever its
        // kind.
        bool mentioned = atAll;
        if (!mentioned && mentions.isArray()) {
            for (const QJsonValue &el : mentions.toArray()) {
                const QJsonValue accid = el.toObject().value(QLatin1String("accid"));
                // An element that isn't an object, or whose accid isn't text, is passed over
                // without spoiling the rest of the list.
                if (el.isObject() && accid.isString() && accid.toString() == own) {
                    mentioned = true;
                    break;
                }
            }
        } else if (!mentioned && !mentions.isUndefined() && !mentions.isNull()) {
            // An absent or null list simply means no mention; any other kind is reported through
            // the catch below and leaves no reminder.
            throw std::runtime_error("\"mentions\" is not a list");
        }
        if (!mentioned)
            return;
        // The account's own messages leave no reminder, even with at_all set.
        if (m.senderId.isEmpty() || m.senderId == own)
            return;
        if (m.conversationId.isEmpty())
            return;
        // A new object for each mention: readers may still hold the previous one from mention(),
        // and its content must not change under them.
        auto reminder = std::make_shared<MentionReminder>();
        reminder->senderId = m.senderId;
        reminder->text = m.text;
        // A message without a positive creation time is dated by the local clock.
        reminder->time = m.createTime > 0 ? m.createTime : nowMs();
        reminder->atAll = atAll;
        reminder->messageClientId = m.messageClientId;
        // Replaces the conversation's earlier reminder, so only the mention handled last is kept.
        m_mentions.insert(m.conversationId, reminder);
        m_ctx.mentionUpdated.publish(m.conversationId);
        // A sender known to nobody here yet (no chat with them) would be shown by account id.
        if (m_users.displayNameFor(m.senderId).isEmpty())
            m_users.ensureUsers({m.senderId});
    } catch (const std::exception &e) {
        biz::warn(kLog + "parse mention error: " + errorText(e));
    }
}

// The ids come in hash order, which is unspecified; the list is empty when the account sent none
// of the reminders.
QStringList NimEventHandler::mentionsBy(const QString &senderId) const
{
    QStringList ids;
    for (auto it = m_mentions.cbegin(); it != m_mentions.cend(); ++it)
        if (it.value()->senderId == senderId)
            ids << it.key();
    return ids;
}

void NimEventHandler::clearMention(const QString &conversationId)
{
    // Publishes only when a reminder was really removed, so clearing a conversation twice sends
    // one signal.
    if (m_mentions.remove(conversationId) > 0)
        m_ctx.mentionUpdated.publish(conversationId);
}

// ---------------------------------------------------------------- notifications

void NimEventHandler::raiseFriendRequestCount()
{
    // Counts locally, one per event, until refreshFriendRequestUnread() replaces the number with
    // the backend's or markFriendRequestsSeen() resets it.
    ++m_friendRequestUnreadCount;
    m_ctx.friendRequestUnread.publish(m_friendRequestUnreadCount);
}

void NimEventHandler::onFriendAddApplication() { raiseFriendRequestCount(); }

void NimEventHandler::onCustomNotification(const im::CustomNotification &n)
{
    if (n.content.isEmpty())
        return;
    try {
        const QJsonObject o = nim_json::parseObject(n.content);
        const QString type = nim_json::optString(o, "type").value_or(QString());
        static const QStringList kBackendTypes = {"friend_request", "user_banned", "user_verified", "user_role_changed"};
        // Checked before the sender, so a type not listed is ignored without a warning.
        if (!kBackendTypes.contains(type))
            return;
        // Only the backend (the system account) may ban, verify or change roles.
        if (!AppConstants::isSystemAccount(n.senderId)) {
            biz::warn(kLog + "ignored \"" + type + "\" notification from " + n.senderId);
            return;
        }
        if (type == QLatin1String("friend_request")) {
            raiseFriendRequestCount();
        } else if (type == QLatin1String("user_banned")) {
            // The session callback may be unset, in which case a ban notification has no effect
            // here.
            if (m_ctx.session.forceLogoutWithBan)
                m_ctx.session.forceLogoutWithBan();
        } else if (type == QLatin1String("user_verified")) {
            handleUserVerified(o);
        } else {
            // Reached for user_role_changed, the one listed type without a branch above. A type
            // added to kBackendTypes needs its own branch, or it would be handled as a role
            // change.
            const auto accid = nim_json::optString(o, "accid");
            const auto role = nim_json::optInt(o, "role");
            if (!accid)
                return;
            if (auto u = m_users.find(*accid)) {
                // Built from the known profile id and the new role alone; the initial and the
                // vanity number stay none.
                NimUserExtension ext;
                if (u->profile)
                    ext.id = u->profile->id;
                // Clamped while still 64 bits wide, so a huge number can't wrap when narrowed:
                // 4294967297 becomes 5, not 1, and -7 becomes -1.
                if (role)
                    ext.role = int(std::clamp<qint64>(*role, -1, 5));
                u->applyNimExtension(ext);
                m_users.announce(*accid);
            }
            // The session keeps its own user apart from the cached record, so a change to the
            // signed-in account must reach both. A changed copy is handed to updateUser; the
            // current user isn't edited in place.
            const auto me = m_ctx.currentUser();
            if (me && me->accid == *accid && role && m_ctx.session.updateUser) {
                User next = *me;
                next.role = userRoleFromNumber(*role);
                m_ctx.session.updateUser(next);
            }
        }
    } catch (const std::exception &e) {
        biz::warn(kLog + "_onCustomNotification error: " + errorText(e));
    }
}

// Updates the signed-in user and does nothing when there is none. Without a role in the payload
// the present one is kept, yet updateUser is still called.
void NimEventHandler::handleUserVerified(const QJsonObject &payload)
{
    const auto me = m_ctx.currentUser();
    if (!me)
        return;
    const auto role = nim_json::optInt(payload, "role");
    User next = *me;
    next.role = role ? userRoleFromNumber(*role) : me->role;
    if (m_ctx.session.updateUser)
        m_ctx.session.updateUser(next);
}

QCoro::Task<> NimEventHandler::refreshFriendRequestUnread()
{
    // Taken before the wait, so an answer that belongs to an ended session is dropped. A failed
    // request leaves the last count standing.
    const BizContext::Guard g = m_ctx.guard();
    const Result<int> r = co_await m_ctx.backend.getUnreadRequestCount();
    if (!g.ok() || !r.isSuccess())
        co_return;
    m_friendRequestUnreadCount = r.data();
    m_ctx.friendRequestUnread.publish(m_friendRequestUnreadCount);
}

void NimEventHandler::markFriendRequestsSeen()
{
    // The count drops to zero at once, without waiting for the backend, and isn't restored if the
    // request fails.
    m_friendRequestUnreadCount = 0;
    m_ctx.friendRequestUnread.publish(0);
    // The backend is passed as a parameter because parameters are copied into the coroutine's
    // frame; a capture would die with this temporary lambda while the request is still running.
    [](BizBackend backend) -> QCoro::Task<> {
        try {
            co_await backend.markFriendRequestsSeen();
        } catch (...) {
            // the result is not reported
        }
    }(m_ctx.backend);
}
