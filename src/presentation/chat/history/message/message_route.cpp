/*
 * Decides from a message's data what row it gets and which texts and fields that row needs,
 * without touching a widget. route splits by message type: tips and team notifications become
 * system lines, custom messages go on to routeCustom, and the rest become bubbles. routeCustom
 * reads the attachment's JSON and chooses by "type", then by "action". A default MessageRoute
 * means no row, and so does a system line with empty text. Display names come from the caller's
 * nameFor, so no cache is needed here.
 */
#include "presentation/chat/history/message/message_route.h"

#include "presentation/chat/history/message/message_format.h"
#include "utils/app_constants.h"
#include "utils/json_reader.h"
#include "utils/shown_text.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSet>

namespace message_route {

namespace {

using message_format::optInteger;
using message_format::optObject;
using message_format::optText;

// Empty text turns into no row, so callers can pass on whatever a card or notification gave them
// without testing it first. Text of spaces alone still makes a line.
MessageRoute line(const QString &text)
{
    MessageRoute r;
    r.kind = text.isEmpty() ? RowKind::nothing : RowKind::systemLine;
    r.text = text;
    return r;
}

// A value written in its JSON form: numbers compact, texts as they are.
QString jsonForm(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isUndefined())
        return QString();
    // A JSON document holds only an array or an object, so the value is wrapped in an array and
    // the brackets are cut off again: 12.5 is written as [12.5] and returned as 12.5.
    QJsonArray a{v};
    QByteArray t = QJsonDocument(a).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(t.mid(1, t.size() - 2));
}

// Cards that only the backend's system account may post.
bool isBackendCard(const QString &type)
{
    static const QSet<QString> types{QStringLiteral("order"),  QStringLiteral("group_setting"), QStringLiteral("wallet"),
                                     QStringLiteral("group_invite"), QStringLiteral("merchant_team"), QStringLiteral("intent")};
    return types.contains(type);
}

// Used when the attachment cannot be read. Trimming only decides whether there is text to show;
// the line keeps the text with its spaces.
MessageRoute textFallback(const im::Message &m)
{
    return line(m.text.trimmed().isEmpty() ? QString() : m.text);
}

} // namespace

QString unsupportedLabel(im::MessageType type)
{
    switch (type) {
    case im::MessageType::Audio: return QStringLiteral("[语音]");
    case im::MessageType::Video: return QStringLiteral("[视频]");
    case im::MessageType::Location: return QStringLiteral("[位置]");
    default: return QStringLiteral("[未知消息]");
    }
}

// Checks run from general to specific: a readable attachment, both routing keys, the sender, then
// the fields of the one card. An unreadable attachment falls back to the message's own text, while
// a readable one with an unknown type or action gives no row. Fields that are absent become an
// empty string or 0.
MessageRoute routeCustom(const im::Message &m)
{
    const auto parsed = message_format::attachmentObject(m.attachment.raw);
    if (!parsed)
        return textFallback(m);
    const QJsonObject &o = *parsed;
    QString type, action;
    try {
        type = optText(o, QStringLiteral("type")).value_or(QString());
        action = optText(o, QStringLiteral("action")).value_or(QString());
    } catch (const json::JsonError &e) {
        qDebug().noquote() << "error: " + e.description();
        return textFallback(m);
    }
    // Both keys are required, even for images and documents, whose action is not looked at again.
    if (type.isEmpty() || action.isEmpty())
        return {};
    // Runs before any card is built, so a user who sends
    // {"type":"wallet","action":"recharge","amount":100} produces no row instead of a line that
    // looks like a real payment.
    if (isBackendCard(type) && !AppConstants::isSystemAccount(m.senderId)) {
        qDebug().noquote() << "[ChatMessageList] card not from the system account ignored: " + type;
        return {};
    }
    // The backend writes names into its cards' texts ("打手…申请接你的订单"); without the
    // controls a name cannot reorder the rest of the line.
    const auto cardText = [&o](const QString &key, const QString &fallback = QString()) {
        return utils::withoutBidiControls(optText(o, key).value_or(fallback));
    };
    MessageRoute r;
    if (type == QLatin1String("conversation_jump_placeholder"))
        return {};
    // Handled apart from the other types because a malformed field here means no row, where the
    // block below falls back to the message text.
    if (type == QLatin1String("image") || type == QLatin1String("doc")) {
        try {
            r.kind = RowKind::bubble;
            r.url = optText(o, QStringLiteral("url")).value_or(QString());
            r.name = optText(o, QStringLiteral("name")).value_or(QString());
            r.size = optInteger(o, QStringLiteral("size")).value_or(0);
            if (type == QLatin1String("image")) {
                r.content = BubbleContent::customImage;
                r.width = optInteger(o, QStringLiteral("width")).value_or(0);
                r.height = optInteger(o, QStringLiteral("height")).value_or(0);
            } else {
                r.content = BubbleContent::customDoc;
            }
            return r;
        } catch (const json::JsonError &e) {
            qDebug().noquote() << "_bubbleMessageRow error: " + e.description();
            return {};
        }
    }
    try {
        if (type == QLatin1String("merchant_team")) {
            if (action == QLatin1String("invite")) {
                if (message_format::isOwn(m))
                    return line(QStringLiteral("商家团队邀请已发送，等待对方接受"));
                r.kind = RowKind::merchantInviteCard;
                r.name = optText(o, QStringLiteral("team_name")).value_or(QString());
                r.inviter = optText(o, QStringLiteral("owner_name")).value_or(QString());
                // Here count carries the id of the invite, not a number of people.
                r.count = optInteger(o, QStringLiteral("invite_id")).value_or(0);
                return r;
            }
            if (action == QLatin1String("joined") || action == QLatin1String("removed") || action == QLatin1String("left"))
                return line(cardText(QStringLiteral("text")));
            return {};
        }
        if (type == QLatin1String("intent")) {
            if (action != QLatin1String("interested"))
                return {};
            r.kind = RowKind::bubble;
            r.content = BubbleContent::intent;
            r.text = cardText(QStringLiteral("text"));
            // Taken as sent, unlike text: cardText is applied only to the texts written by the
            // backend.
            r.quotedText = optText(o, QStringLiteral("content")).value_or(QString());
            return r;
        }
        if (type == QLatin1String("order")) {
            static const QSet<QString> others{
                QStringLiteral("modified"), QStringLiteral("cancelled"), QStringLiteral("modification_confirmed"),
                QStringLiteral("modification_rejected"), QStringLiteral("acceptance_requested"),
                QStringLiteral("acceptance_accepted"), QStringLiteral("acceptance_rejected"), QStringLiteral("arbitrated"),
                QStringLiteral("completed"), QStringLiteral("reviewed")};
            if (action == QLatin1String("created")) {
                r.kind = RowKind::orderCreatedLine;
                r.text = cardText(QStringLiteral("text"));
                r.orderNo = optText(o, QStringLiteral("order_no")).value_or(QString());
                // Follows the rule of line(): without text there is nothing to tap, even if an
                // order number came along.
                if (r.text.isEmpty())
                    r.kind = RowKind::nothing;
                return r;
            }
            // Only listed actions are shown; a new one gets no row, even with a text, until it is
            // added to the set.
            if (others.contains(action))
                return line(cardText(QStringLiteral("text")));
            return {};
        }
        if (type == QLatin1String("group_invite")) {
            if (action != QLatin1String("invite"))
                return {};
            r.kind = RowKind::groupInviteCard;
            // The names are stored as sent. The row that shows them has to clean them, as
            // groupInviteRow does with utils::shownName for the group's name.
            r.name = optText(o, QStringLiteral("group_name")).value_or(QString());
            r.avatar = optText(o, QStringLiteral("group_avatar")).value_or(QString());
            r.inviter = optText(o, QStringLiteral("inviter_name")).value_or(QString());
            r.tid = optText(o, QStringLiteral("tid")).value_or(QString());
            r.text = cardText(QStringLiteral("text"));
            r.count = optInteger(o, QStringLiteral("member_count")).value_or(0);
            return r;
        }
        if (type == QLatin1String("quote")) {
            if (action != QLatin1String("quote"))
                return {};
            r.kind = RowKind::bubble;
            r.content = BubbleContent::quote;
            r.text = optText(o, QStringLiteral("text")).value_or(QString());
            // A reply without its quote object is still shown, with the quoted name and text left
            // empty.
            if (const auto q = optObject(o, QStringLiteral("quote"))) {
                r.name = optText(*q, QStringLiteral("name")).value_or(QString());
                r.quotedText = optText(*q, QStringLiteral("text")).value_or(QString());
            }
            return r;
        }
        if (type == QLatin1String("wallet")) {
            if (action == QLatin1String("recharge")) {
                // With no text, an amount of 100 and a balance of 250.5 the line reads "充值成功,
                // 充值100; 余额: 250.5". The default applies only when text is absent. The fixed words
                // keep the line from being empty, so a recharge always gets a row.
                const QString text = cardText(QStringLiteral("text"), QStringLiteral("充值成功"));
                return line(text + QStringLiteral(", 充值") + jsonForm(o.value(QStringLiteral("amount"))) +
                            QStringLiteral("; 余额: ") + jsonForm(o.value(QStringLiteral("balance"))));
            }
            static const QSet<QString> others{QStringLiteral("deduct"), QStringLiteral("refund"),
                                              QStringLiteral("settlement_return"), QStringLiteral("arbitration_return")};
            if (others.contains(action))
                return line(cardText(QStringLiteral("text")));
            return {};
        }
    } catch (const json::JsonError &e) {
        qDebug().noquote() << "error: " + e.description();
        // Whatever was already filled into r is dropped, so a card with one malformed field is not
        // shown in part.
        return textFallback(m);
    }
    return {};
}

// Sender first, then the targets in their order, with empty ids left out. An account that is both
// appears twice. Without a team notification the list holds the sender at most.
QStringList teamNotificationAccounts(const im::Message &m)
{
    QStringList ids;
    if (!m.senderId.isEmpty())
        ids << m.senderId;
    if (m.attachment.teamNotification)
        for (const auto &id : m.attachment.teamNotification->targetIds)
            if (!id.isEmpty())
                ids << id;
    return ids;
}

// Calls nameFor while building the sentence, so the result holds the names known at that moment
// and has to be made again when they change.
QString teamNotificationText(const im::Message &m, const std::function<QString(const QString &)> &nameFor)
{
    const auto &n = m.attachment.teamNotification;
    if (!n)
        return QStringLiteral("群通知");
    // Each name on its own isolate: a control in one cannot reorder the line around it.
    const QString op = utils::isolatedName(nameFor(m.senderId));
    QStringList names;
    for (const auto &id : n->targetIds)
        if (!id.isEmpty())
            names << utils::isolatedName(nameFor(id));
    // Two targets are joined as "甲、乙", so a removal reads "甲、乙 被移出群聊".
    const QString targets = names.join(QStringLiteral("、"));
    using T = im::TeamNotificationType;
    switch (n->type) {
    case T::Invite: return op + QStringLiteral(" 邀请 ") + targets + QStringLiteral(" 加入群聊");
    case T::Kick: return targets + QStringLiteral(" 被移出群聊");
    case T::Leave: return op + QStringLiteral(" 退出了群聊");
    case T::Dismiss: return QStringLiteral("群聊已解散");
    case T::ApplyPassed: return targets + QStringLiteral(" 通过审核加入群聊");
    case T::OwnerTransfer: return op + QStringLiteral(" 将群主转让给 ") + targets;
    case T::AddManager: return targets + QStringLiteral(" 被设为管理员");
    case T::RemoveManager: return targets + QStringLiteral(" 被取消管理员");
    case T::InviteAccepted: return targets + QStringLiteral(" 接受邀请加入群聊");
    case T::MemberChatBan: return targets + (n->chatBanned ? QStringLiteral(" 被禁言") : QStringLiteral(" 被解除禁言"));
    case T::UpdateTeamInfo: {
        // An update may carry several changes but gets one sentence: the first match in the order
        // below wins, so a new name together with a new announcement reports the name.
        const auto &u = n->updatedTeamInfo;
        // With no known field set there is only the general sentence. This differs from a field
        // that is set but has no sentence, such as serverExtension alone, which ends in an empty
        // text and no row.
        if (!u || (!u->name && !u->intro && !u->announcement && !u->avatar && !u->chatBannedMode && !u->serverExtension))
            return op + QStringLiteral(" 更新了群信息");
        if (u->name && !u->name->isEmpty())
            return op + QStringLiteral(" 修改群名称为「") + utils::isolatedName(*u->name) + QStringLiteral("」");
        if (u->announcement && !u->announcement->isEmpty())
            return op + QStringLiteral(" 更新了群公告");
        // A new avatar gives an empty text and so no row. As it is tested before the introduction
        // and the mute switch, an update that combines them stays silent too.
        if (u->avatar && !u->avatar->isEmpty())
            return {};
        if (u->intro && !u->intro->isEmpty())
            return op + QStringLiteral(" 更新了群介绍");
        if (u->chatBannedMode)
            return op + QStringLiteral(" ") +
                   (*u->chatBannedMode == im::TeamChatBannedMode::BannedNormal ? QStringLiteral("[开启]了") : QStringLiteral("[关闭]了")) +
                   QStringLiteral("全员禁言");
        return {};
    }
    }
    // Reached by notification types that have no case above.
    return QStringLiteral("群通知");
}

// Tips, notifications and custom messages return from the first switch, so the second one sees
// only kinds that end as a bubble. For text, images and files only the content kind is set; the
// bubble is bound to the message as well and takes the rest from there.
MessageRoute route(const im::Message &m, const std::function<QString(const QString &)> &nameFor)
{
    switch (m.messageType) {
    case im::MessageType::Tip:
        return line(m.text);
    case im::MessageType::Notification:
        return line(teamNotificationText(m, nameFor));
    case im::MessageType::Custom:
        return routeCustom(m);
    default:
        break;
    }
    MessageRoute r;
    r.kind = RowKind::bubble;
    switch (m.messageType) {
    case im::MessageType::Text: r.content = BubbleContent::text; break;
    case im::MessageType::Image: r.content = BubbleContent::image; break;
    case im::MessageType::File: r.content = BubbleContent::file; break;
    default:
        r.content = BubbleContent::unsupported;
        r.text = unsupportedLabel(m.messageType);
        break;
    }
    return r;
}

} // namespace message_route
