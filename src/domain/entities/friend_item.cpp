/*
 * Reads a friend from JSON, giving missing fields a fallback, while a missing avatar stays absent.
 */
#include "domain/entities/friend_item.h"

#include "utils/json_reader.h"

FriendItem FriendItem::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("friend"));
    FriendItem f;
    f.id = r.integerOr<qint64>(QStringLiteral("id"), 0);
    f.accid = r.stringOr(QStringLiteral("accid"), QString());
    f.nickname = r.stringOr(QStringLiteral("nickname"), QString());
    f.avatar = r.optionalString(QStringLiteral("avatar"));
    f.alias = r.stringOr(QStringLiteral("alias"), QString());
    f.role = r.integerOr<int>(QStringLiteral("role"), 0);
    f.vanityNumber = r.integerOr<qint64>(QStringLiteral("vanity_number"), 0);
    // Same fallback as the member's own default, so a friend without an initial has the "#" of a
    // default-built item.
    f.nameInitial = r.stringOr(QStringLiteral("name_initial"), QStringLiteral("#"));
    return f;
}
