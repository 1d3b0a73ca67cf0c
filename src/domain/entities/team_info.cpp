/*
 * Decodes the signed-in user's team, its owner and its members from backend JSON.
 * TeamInfo::fromJson is the entry point and hands the nested objects to the other two decoders.
 * Numbers and texts fall back to 0 or an empty text, while avatars, join times and the owner can
 * stay none.
 */
#include "domain/entities/team_info.h"

#include "utils/json_reader.h"

TeamOwner TeamOwner::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("owner"));
    TeamOwner o;
    o.id = r.integerOr<qint64>(QStringLiteral("id"), 0);
    o.nickname = r.stringOr(QStringLiteral("nickname"), QString());
    o.avatar = r.optionalString(QStringLiteral("avatar"));
    return o;
}

TeamMemberItem TeamMemberItem::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("member"));
    TeamMemberItem m;
    m.id = r.integerOr<qint64>(QStringLiteral("id"), 0);
    m.userId = r.integerOr<qint64>(QStringLiteral("user_id"), 0);
    m.accid = r.stringOr(QStringLiteral("accid"), QString());
    m.nickname = r.stringOr(QStringLiteral("nickname"), QString());
    m.avatar = r.optionalString(QStringLiteral("avatar"));
    m.status = r.integerOr<int>(QStringLiteral("status"), 0);
    m.joinedAt = r.optionalString(QStringLiteral("joined_at"));
    return m;
}

TeamInfo TeamInfo::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("team"));
    TeamInfo t;
    t.id = r.integerOr<qint64>(QStringLiteral("id"), 0);
    t.name = r.stringOr(QStringLiteral("name"), QString());
    // Without an owner object t.owner stays none, which differs from an owner whose id fell back
    // to 0.
    if (auto o = r.optionalObject(QStringLiteral("owner")))
        t.owner = TeamOwner::fromJson(*o);
    // The fallback is an empty array, so a team without "members" gets an empty list. The
    // backend's order of members is kept.
    const QJsonArray members = r.arrayOr(QStringLiteral("members"));
    t.members.reserve(members.size());
    for (const QJsonValue &m : members)
        t.members.append(TeamMemberItem::fromJson(m));
    return t;
}
