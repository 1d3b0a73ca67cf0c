#pragma once

// What row a message gets: the custom-message router by "type" and "action", the texts of
// team notifications and wallet lines. Pure functions so the tables are testable.

#include <im_types.h>

#include <QString>

#include <functional>
#include <optional>

enum class RowKind {
    nothing,            // no row at all
    systemLine,         // a centred grey line: text
    orderCreatedLine,   // a system line that copies orderNo on a tap
    bubble,             // a bubble row; content below
    groupInviteCard,
    merchantInviteCard,
};

enum class BubbleContent { text, image, file, unsupported, customImage, customDoc, intent, quote };

struct MessageRoute {
    RowKind kind = RowKind::nothing;
    BubbleContent content = BubbleContent::text;
    QString text;          // system line text, unsupported label, quote reply or intent text
    QString url;           // image and doc
    qint64 width = 0, height = 0, size = 0;
    QString name;          // doc name, quoted name, group/team name
    QString quotedText;    // quote; intent "content"
    QString orderNo;
    QString avatar;        // group invite
    QString inviter;       // group invite inviter, merchant invite owner
    QString tid;
    qint64 count = 0;      // member count or invite id

    bool operator==(const MessageRoute &) const = default;
};

namespace message_route {

// The row of a message of any kind. nameFor gives display names for team notifications.
MessageRoute route(const im::Message &m, const std::function<QString(const QString &)> &nameFor);

// The custom-message router alone.
MessageRoute routeCustom(const im::Message &m);

// The text of a team notification ("" shows no row).
QString teamNotificationText(const im::Message &m, const std::function<QString(const QString &)> &nameFor);

// The accounts a team notification names (operator and targets).
QStringList teamNotificationAccounts(const im::Message &m);

// The label of a bubble whose kind the client does not show.
QString unsupportedLabel(im::MessageType type);

} // namespace message_route
