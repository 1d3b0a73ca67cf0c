/*
 * Decodes any user's profile and makes changed copies of it. Most members fall back to a default
 * when absent; the balance and creation time are checked by hand because they need their own
 * errors or conversion.
 */
#include "domain/entities/user_profile_data.h"

#include "utils/json_reader.h"

UserProfileData UserProfileData::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("profile"));
    UserProfileData p;
    p.id = r.integerOr<qint64>(QStringLiteral("id"), 0);
    p.accid = r.stringOr(QStringLiteral("accid"), QString());
    p.nickname = r.stringOr(QStringLiteral("nickname"), QString());
    p.sign = r.stringOr(QStringLiteral("sign"), QString());
    p.avatar = r.stringOr(QStringLiteral("avatar"), QString());
    // Absent counts as 0 and an unknown number such as 7 is mapped by userRoleFromNumber; both end
    // as guest.
    p.role = userRoleFromNumber(r.integerOr<qint64>(QStringLiteral("role"), 0));
    p.vanityNumber = r.integerOr<qint64>(QStringLiteral("vanity_number"), 0);
    p.isOnline = r.boolOr(QStringLiteral("is_online"), false);
    {
        // Only a JSON number or an absent value is accepted: 12.5 is taken, while the text "12.5"
        // throws, unlike in Wallet::fromJson.
        const QJsonValue b = r.value(QStringLiteral("balance"));
        if (json::JsonReader::isAbsent(b))
            p.balance = 0;
        else if (b.isDouble())
            p.balance = b.toDouble();
        else
            throw json::JsonFormatError(
                QStringLiteral("\"%1\": expected a number, got %2").arg(r.path(QStringLiteral("balance")), json::kindName(b)));
    }
    // The default is 1, not 0, because status 0 marks a banned account.
    p.status = r.integerOr<int>(QStringLiteral("status"), 1);
    {
        // An absent time leaves createdAt none; a value of another kind than text throws.
        const QJsonValue c = r.value(QStringLiteral("created_at"));
        if (!json::JsonReader::isAbsent(c)) {
            if (!c.isString())
                throw r.typeError(QStringLiteral("created_at"), c, QStringLiteral("string"));
            p.createdAt = json::parseDateTime(c.toString());
        }
    }
    return p;
}

UserProfileData UserProfileData::copyWith(const Changes &c) const
{
    // Members without an entry in Changes, such as accid, balance and isOnline, are carried over
    // as they are.
    UserProfileData p = *this;
    if (c.id)
        p.id = *c.id;
    if (c.nickname)
        p.nickname = *c.nickname;
    if (c.sign)
        p.sign = *c.sign;
    if (c.avatar)
        p.avatar = *c.avatar;
    if (c.role)
        p.role = *c.role;
    if (c.vanityNumber)
        p.vanityNumber = *c.vanityNumber;
    return p;
}
