/*
 * Decides which source wins when a user or team is known both from IM and from the backend, and
 * merges IM extension data into the backend profile. Display getters pass over empty strings as
 * well as absent values. The merges raise the version only when the profile really differs, since
 * equality and the views go by version, not by content.
 */
#include "service/biz/biz_data_models.h"

#include <QStringList>

namespace {

bool nonEmpty(const std::optional<QString> &s) { return s && !s->isEmpty(); }

} // namespace

QString MergedUserInfo::displayName() const
{
    if (profile && !profile->nickname.isEmpty())
        return profile->nickname;
    if (nonEmpty(nimName))
        return *nimName;
    return accountId;
}

std::optional<QString> MergedUserInfo::displaySign() const
{
    if (nonEmpty(nimSign))
        return nimSign;
    if (profile && !profile->sign.isEmpty())
        return profile->sign;
    return std::nullopt;
}

std::optional<QString> MergedUserInfo::displayAvatar() const
{
    if (profile && !profile->avatar.isEmpty())
        return profile->avatar;
    if (nonEmpty(nimAvatar))
        return nimAvatar;
    return std::nullopt;
}

// Without a profile the user is shown as a guest.
QString MergedUserInfo::roleText() const
{
    return userRoleLabel(profile ? profile->role : UserRole::guest);
}

bool MergedUserInfo::applyNimExtension(const NimUserExtension &ext)
{
    if (ext.isEmpty())
        return false;
    const std::optional<UserRole> role = ext.role ? std::optional<UserRole>(userRoleFromNumber(*ext.role)) : std::nullopt;
    // No profile yet, so one is made from the IM fields and the extension. An extension carrying
    // just vanity number 88 gives id 0, role guest and number 88.
    if (!profile) {
        UserProfileData p;
        p.id = ext.id.value_or(0);
        p.accid = accountId;
        p.nickname = nimName.value_or(QString());
        p.sign = nimSign.value_or(QString());
        p.avatar = nimAvatar.value_or(QString());
        p.role = role.value_or(UserRole::guest);
        p.vanityNumber = ext.vanityNumber.value_or(0);
        p.isOnline = false;
        p.balance = 0;
        // isBanned() looks for 0, so a user known from IM alone does not count as banned.
        p.status = 1;
        profile = p;
        touch();
        return true;
    }
    UserProfileData::Changes c;
    c.id = ext.id;
    c.role = role;
    c.vanityNumber = ext.vanityNumber;
    const UserProfileData next = profile->copyWith(c);
    // The same extension may arrive again; returning before touch() keeps the version still, so
    // views see no change.
    if (next == *profile)
        return false;
    profile = next;
    touch();
    return true;
}

std::optional<QString> MergedGroupInfo::displayAvatar() const
{
    if (nonEmpty(nimAvatar))
        return nimAvatar;
    if (profile && !profile->avatar.isEmpty())
        return profile->avatar;
    return std::nullopt;
}

QString MergedGroupInfo::announcement() const
{
    if (nonEmpty(nimAnnouncement))
        return *nimAnnouncement;
    if (profile)
        return profile->announcement;
    return QString();
}

// Leaves the record itself unchanged; the caller decides whether to store the result. Ownership
// and admin rights are not among the IM fields held here, so both are set to false.
GroupProfileData MergedGroupInfo::profileFromIm(bool scrolling, int groupType, std::optional<QString> orderNo) const
{
    GroupProfileData p;
    p.tid = teamId;
    p.name = nimName.value_or(QString());
    p.avatar = nimAvatar.value_or(QString());
    p.announcement = nimAnnouncement.value_or(QString());
    p.memberCount = memberCount.value_or(0);
    p.scrolling = scrolling;
    p.groupType = groupType;
    p.isOwner = false;
    p.isAdmin = false;
    p.orderNo = std::move(orderNo);
    return p;
}

bool MergedGroupInfo::applyNimExtension(const NimGroupExtension &ext)
{
    if (ext.isEmpty())
        return false;
    if (!profile) {
        profile = profileFromIm(ext.scrolling.value_or(false), ext.groupType.value_or(0), ext.orderNo);
        // A new record starts out stale; building its profile clears that, while the merge below
        // leaves the flag as it was.
        isStale = false;
        touch();
        return true;
    }
    GroupProfileData::Changes c;
    c.scrolling = ext.scrolling;
    c.groupType = ext.groupType;
    c.orderNo = ext.orderNo;
    const GroupProfileData next = profile->copyWith(c);
    if (next == *profile)
        return false;
    profile = next;
    touch();
    return true;
}

// "me|2|77" gives type 2 and target "77"; the own account is dropped. "me|2|a|b" has four parts
// and "me||77" has no number, so both give none. "me|2|" does parse, with an empty target.
std::optional<ConversationCachItem> ConversationCachItem::parse(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return std::nullopt;
    const QStringList parts = conversationId.split(QLatin1Char('|'));
    if (parts.size() != 3)
        return std::nullopt;
    bool ok = false;
    const int type = parts[1].toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return ConversationCachItem{type, parts[2]};
}
