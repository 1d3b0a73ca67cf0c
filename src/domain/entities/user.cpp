/*
 * Decodes, encodes, copies, prints and hashes the signed-in account. fromJson is strict about most
 * members, since a record without an id or accid is no usable account; only the avatar and sign
 * may be left out. toJson writes the same keys back, and qHash covers the members that the
 * defaulted operator== compares. A new member has to be added to all of these by hand.
 */
#include "domain/entities/user.h"

#include "utils/json_reader.h"

User User::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("user"));
    User u;
    u.id = r.requiredTruncated<qint64>(QStringLiteral("id"));
    u.phone = r.requiredString(QStringLiteral("phone"));
    u.accid = r.requiredString(QStringLiteral("accid"));
    u.nickname = r.requiredString(QStringLiteral("nickname"));
    u.avatar = r.optionalString(QStringLiteral("avatar"));
    // Unlike the texts above, a missing sign is accepted and becomes empty.
    u.sign = r.stringOr(QStringLiteral("sign"), QString());
    {
        // Role is read by hand to separate two cases: a missing or non-numeric role throws, while
        // a number is accepted whatever its size. 2 gives merchant and 9 gives guest; a number
        // with no qint64 value becomes -1, which is outside 0..4 and so also a guest.
        const QJsonValue role = r.value(QStringLiteral("role"));
        if (!role.isDouble())
            throw r.typeError(QStringLiteral("role"), role, QStringLiteral("number"));
        // Any number outside the known roles, however large, is a guest.
        u.role = userRoleFromNumber(json::truncatedValue<qint64>(role).value_or(-1));
    }
    u.status = r.requiredTruncated<int>(QStringLiteral("status"));
    u.roleChanged = r.requiredTruncated<int>(QStringLiteral("role_changed"));
    u.vanityNumber = r.requiredTruncated<qint64>(QStringLiteral("vanity_number"));
    u.teamId = r.requiredTruncated<qint64>(QStringLiteral("team_id"));
    u.teamMemberCount = r.requiredTruncated<int>(QStringLiteral("team_member_count"));
    u.nameInitial = r.requiredString(QStringLiteral("name_initial"));
    return u;
}

OrderedJson User::toJson() const
{
    OrderedJson o;
    o.add(QStringLiteral("id"), id)
        .add(QStringLiteral("phone"), phone)
        .add(QStringLiteral("accid"), accid)
        .add(QStringLiteral("nickname"), nickname)
        .addOrNull(QStringLiteral("avatar"), avatar)
        .add(QStringLiteral("sign"), sign)
        .add(QStringLiteral("role"), userRoleNumber(role))
        .add(QStringLiteral("status"), status)
        .add(QStringLiteral("role_changed"), roleChanged)
        .add(QStringLiteral("vanity_number"), vanityNumber)
        .add(QStringLiteral("team_id"), teamId)
        .add(QStringLiteral("team_member_count"), teamMemberCount)
        .add(QStringLiteral("name_initial"), nameInitial);
    return o;
}

// Starts from a full copy and overwrites only the members present in the change set. A present but
// empty text counts as a change: a nickname of "" clears the nickname.
User User::copyWith(const Changes &c) const
{
    User u = *this;
    if (c.nickname)
        u.nickname = *c.nickname;
    if (c.avatar)
        u.avatar = *c.avatar;
    if (c.role)
        u.role = *c.role;
    if (c.roleChanged)
        u.roleChanged = *c.roleChanged;
    return u;
}

QString User::toString() const
{
    // Concatenated rather than arg()-ed: member texts may themselves hold "%1".
    return QStringLiteral("User(id: ") + QString::number(id) + QStringLiteral(", phone: ") + phone
        + QStringLiteral(", accid: ") + accid + QStringLiteral(", nickname: ") + nickname
        + QStringLiteral(", nameInitial: ") + nameInitial + QStringLiteral(", avatar: ")
        + avatar.value_or(QStringLiteral("null")) + QStringLiteral(", sign: ") + sign + QStringLiteral(", role: ")
        + userRoleText(role) + QStringLiteral(", status: ") + QString::number(status)
        + QStringLiteral(", roleChanged: ") + QString::number(roleChanged) + QStringLiteral(", vanityNumber: ")
        + QString::number(vanityNumber) + QLatin1Char(')');
}

size_t qHash(const User &u, size_t seed) noexcept
{
    // The avatar goes in as text plus a presence flag, because no avatar and an empty one are
    // unequal but would give the same text.
    return qHashMulti(seed, u.id, u.phone, u.accid, u.nickname, u.avatar.value_or(QString()), u.avatar.has_value(),
                      u.sign, int(u.role), u.status, u.roleChanged, u.vanityNumber, u.teamId, u.teamMemberCount,
                      u.nameInitial);
}
