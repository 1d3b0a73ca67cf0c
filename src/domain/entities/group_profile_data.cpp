/*
 * Converts a group profile from and to JSON and makes changed copies. The isOwner and isAdmin
 * flags are neither read nor written as JSON, so a round trip loses them and they have to be set
 * again, for instance through copyWith.
 */
#include "domain/entities/group_profile_data.h"

#include "utils/json_reader.h"

GroupProfileData GroupProfileData::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("group"));
    GroupProfileData g;
    g.tid = r.stringOr(QStringLiteral("tid"), QString());
    g.name = r.stringOr(QStringLiteral("name"), QString());
    g.avatar = r.stringOr(QStringLiteral("avatar"), QString());
    g.announcement = r.stringOr(QStringLiteral("announcement"), QString());
    g.memberCount = r.integerOr<int>(QStringLiteral("member_count"), 0);
    g.scrolling = r.boolOr(QStringLiteral("scrolling"), false);
    g.groupType = r.integerOr<int>(QStringLiteral("group_type"), 0);
    g.orderNo = r.optionalString(QStringLiteral("order_no"));
    return g;
}

OrderedJson GroupProfileData::toJson() const
{
    OrderedJson o;
    o.add(QStringLiteral("tid"), tid)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("avatar"), avatar)
        .add(QStringLiteral("announcement"), announcement)
        .add(QStringLiteral("member_count"), memberCount)
        .add(QStringLiteral("scrolling"), scrolling)
        .add(QStringLiteral("group_type"), groupType)
        .addOrNull(QStringLiteral("order_no"), orderNo);
    return o;
}

// An unset change keeps the current value, so scrolling set to false differs from scrolling left
// unset. The original is not altered.
GroupProfileData GroupProfileData::copyWith(const Changes &c) const
{
    GroupProfileData g = *this;
    if (c.scrolling)
        g.scrolling = *c.scrolling;
    if (c.groupType)
        g.groupType = *c.groupType;
    if (c.isOwner)
        g.isOwner = *c.isOwner;
    if (c.isAdmin)
        g.isAdmin = *c.isAdmin;
    if (c.orderNo)
        g.orderNo = *c.orderNo;
    return g;
}
