/*
 * Parses friend requests with their two users and decides when an unanswered one has expired. Both
 * the fallback date and the age come from the shared clock, so they stay consistent with each
 * other.
 */
#include "domain/entities/friend_request_item.h"

#include "utils/clock.h"
#include "utils/json_reader.h"

FriendRequestUser FriendRequestUser::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("user"));
    FriendRequestUser u;
    u.id = r.integerOr<qint64>(QStringLiteral("id"), 0);
    u.accid = r.stringOr(QStringLiteral("accid"), QString());
    u.nickname = r.stringOr(QStringLiteral("nickname"), QString());
    u.avatar = r.optionalString(QStringLiteral("avatar"));
    u.role = r.integerOr<int>(QStringLiteral("role"), 0);
    u.vanityNumber = r.integerOr<qint64>(QStringLiteral("vanity_number"), 0);
    return u;
}

FriendRequestItem FriendRequestItem::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("friend_request"));
    FriendRequestItem f;
    f.id = r.integerOr<qint64>(QStringLiteral("id"), 0);
    // A missing user stays nullopt, and displayUser() may then return an empty optional.
    if (auto o = r.optionalObject(QStringLiteral("from_user")))
        f.fromUser = FriendRequestUser::fromJson(*o);
    if (auto o = r.optionalObject(QStringLiteral("to_user")))
        f.toUser = FriendRequestUser::fromJson(*o);
    f.message = r.stringOr(QStringLiteral("message"), QString());
    f.status = r.integerOr<int>(QStringLiteral("status"), 0);
    f.direction = r.stringOr(QStringLiteral("direction"), QStringLiteral("received"));
    const QString created = r.stringOr(QStringLiteral("created_at"), QString());
    // An undated request thus starts at age zero and counts as not expired.
    f.createdAt = json::parseDateTime(created).value_or(utils::Clock::instance().now());
    return f;
}

bool FriendRequestItem::isExpired() const
{
    if (status != 0)
        return false;
    const qint64 diffMs = utils::Clock::instance().nowMs() - createdAt.toMSecsSinceEpoch();
    // Integer division drops the part day: 30 days and 23 hours give 30, not expired; 31 full days
    // give 31, expired.
    const qint64 days = diffMs / (24LL * 60 * 60 * 1000);
    return days > 30;
}
