/*
 * Declares the conversions between IM records and JSON, plus the form of a conversation id.
 * Messages, references and conversations go both ways, while teams, users, friends and
 * notifications are only read. A single-record reader can be handed to listFromJson() to read an
 * array, as the conversation service does with its events.
 */
#pragma once

// JSON forms of the records as they travel between im::Client and the IM service.
// Reading never fails: a missing or mistyped field takes its default.

#include "im_types.h"

#include <QJsonArray>
#include <QJsonObject>

namespace im::codec {

QJsonObject toJson(const Message &m);
QJsonObject toJson(const MessageRefer &r);
QJsonObject toJson(const Conversation &c);
QJsonObject toJson(const MessageAttachment &a, MessageType type);

Message messageFromJson(const QJsonObject &o);
MessageRefer referFromJson(const QJsonObject &o);
// Together with lastMessageOf(), works from record to record without any JSON.
MessageRefer referOf(const Message &m);
Conversation conversationFromJson(const QJsonObject &o);
LastMessage lastMessageFromJson(const QJsonObject &o);
LastMessage lastMessageOf(const Message &m);
Team teamFromJson(const QJsonObject &o);
TeamMember teamMemberFromJson(const QJsonObject &o);
User userFromJson(const QJsonObject &o);
Friend friendFromJson(const QJsonObject &o);
FriendAddApplication friendApplicationFromJson(const QJsonObject &o);
UserStatus userStatusFromJson(const QJsonObject &o);
CustomNotification customNotificationFromJson(const QJsonObject &o);
BroadcastNotification broadcastFromJson(const QJsonObject &o);
RevokeNotification revokeFromJson(const QJsonObject &o);
DeletedNotification deletedFromJson(const QJsonObject &o);
ClearHistoryNotification clearHistoryFromJson(const QJsonObject &o);

// Entries that are not objects are skipped, so [{...}, 3, {...}] gives two records; a value that
// is no array gives an empty list.
template <class T, class F>
QList<T> listFromJson(const QJsonValue &v, F &&fromJson)
{
    QList<T> out;
    const QJsonArray arr = v.toArray();
    // An upper bound, as skipped entries leave room unused.
    out.reserve(arr.size());
    for (const auto &e : arr) {
        if (e.isObject())
            out.append(fromJson(e.toObject()));
    }
    return out;
}

QStringList stringList(const QJsonValue &v);
QJsonArray toArray(const QStringList &list);

// Splits "own|type|target"; false when the form is wrong.
bool splitConversationId(const QString &id, QString *own, ConversationType *type, QString *target);
// Joins the three parts without checking them.
QString conversationId(const QString &own, ConversationType type, const QString &target);

} // namespace im::codec
