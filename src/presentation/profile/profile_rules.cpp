/*
 * Decides what the profile dialog may show and offer, from plain values and without touching
 * widgets or services. A member query is first reduced to roles and flags. Together with the
 * friend, ban and rank flags these select an ordered list of actions, which is then split between
 * visible buttons and a menu. Roles are compared as strings, so they must come from the shared
 * role constants.
 */
#include "presentation/profile/profile_rules.h"

namespace profile_rules {

namespace {

// The row never needs more than three places: three buttons, or two buttons and the menu.
constexpr std::size_t kMaxButtons = 3;
constexpr std::size_t kButtonsBeforeMore = 2;

ActionItem item(ProfileAction a, const char *label, quint32 color, bool primary)
{
    // fromRgba keeps the alpha byte of the colour, which the plain QRgb constructor of QColor
    // ignores.
    return ActionItem{a, QString::fromUtf8(label), QColor::fromRgba(color), primary};
}

// Friendship wins over a pending request, so a user with both flags set gets the message button.
ActionItem firstEntry(const ActionInputs &in)
{
    if (in.isFriend)
        return item(ProfileAction::sendMessage, "发消息", profile_style::kAccent, true);
    if (in.friendRequested)
        return item(ProfileAction::requested, "已申请", profile_style::kActionGrey, true);
    return item(ProfileAction::addFriend, "添加好友", profile_style::kActionBlack, true);
}

} // namespace

bool isStaff(std::optional<UserRole> role)
{
    return role && (*role == UserRole::service || *role == UserRole::admin);
}

bool outranks(std::optional<UserRole> signedIn, const std::optional<UserProfileData> &shown)
{
    if (!isStaff(signedIn) || !shown)
        return false;
    // The comparison is strict, so staff never outrank somebody of their own role.
    return userRoleNumber(shown->role) < userRoleNumber(*signedIn);
}

bool canSeeBalance(bool isCurrentUser, std::optional<UserRole> signedIn, const std::optional<UserProfileData> &shown)
{
    return !isCurrentUser && isStaff(signedIn) && shown && shown->role == UserRole::merchant;
}

bool canSeeSelfBalance(bool isCurrentUser, std::optional<UserRole> signedIn)
{
    // An unset role compares unequal to merchant, so no separate check is needed.
    return isCurrentUser && signedIn == UserRole::merchant;
}

QString groupRoleText(im::TeamMemberRole role)
{
    switch (role) {
    case im::TeamMemberRole::Owner: return kOwner;
    case im::TeamMemberRole::Manager: return kAdmin;
    default: return kMember;
    }
}

GroupMemberState groupMemberStateFrom(const QList<QueriedMember> &members, const QString &shownAccid,
                                      const QString &signedInAccid, const std::optional<QString> &myRole,
                                      const std::optional<QString> &targetRole)
{
    GroupMemberState s;
    s.myRole = myRole.value_or(QString());
    s.targetRole = targetRole.value_or(QString());
    // The passed role survives only when there is no signed-in id to look for. With an id that the
    // query did not return, a passed "owner" still ends as "member".
    bool myRoleFound = signedInAccid.isEmpty();
    for (const QueriedMember &m : members) {
        if (m.accountId == shownAccid) {
            s.isTargetMember = true;
            s.chatBanned = m.chatBanned;
            s.targetRole = groupRoleText(m.role);
        } else if (m.accountId == signedInAccid) {
            s.myRole = groupRoleText(m.role);
            myRoleFound = true;
        }
    }
    // The query overrides the caller here too: a shown user missing from the list becomes
    // "not_member", whatever role was passed in.
    if (!s.isTargetMember) {
        s.chatBanned = false;
        s.targetRole = kNotMember;
    }
    if (!myRoleFound)
        s.myRole = kMember;
    return s;
}

std::vector<ActionItem> actionItems(const ActionInputs &in)
{
    std::vector<ActionItem> out;
    switch (in.context) {
    case ProfileContext::self:
        return out;
    case ProfileContext::p2p:
        if (!in.hasRecord)
            return out;
        out.push_back(firstEntry(in));
        if (in.platformRole) {
            out.push_back(in.targetBanned ? item(ProfileAction::unban, "解封", profile_style::kUnbanGreen, false)
                                          : item(ProfileAction::ban, "封号", profile_style::kBanRed, false));
        }
        return out;
    case ProfileContext::group: {
        // An unset role becomes an empty string, which equals neither owner nor admin, so an
        // unknown own role gives no moderation entries.
        const QString me = in.myGroupRole.value_or(QString());
        const QString target = in.targetGroupRole.value_or(QString());
        out.push_back(firstEntry(in));
        // Owners moderate everyone but an owner; admins moderate neither owners nor other admins.
        // An owner viewing an admin gets five entries (first entry, mute, kick, remove admin,
        // transfer), while an admin viewing a plain member gets three.
        const bool moderates = in.isTargetMember
                               && ((me == kOwner && target != kOwner)
                                   || (me == kAdmin && target != kOwner && target != kAdmin));
        if (moderates) {
            out.push_back(in.chatBanned ? item(ProfileAction::unmute, "取消禁言", profile_style::kActionBlack, false)
                                        : item(ProfileAction::mute, "禁言", profile_style::kActionBlack, false));
            out.push_back(item(ProfileAction::kick, "踢出", profile_style::kActionBlack, false));
        }
        if (me == kOwner && in.isTargetMember && target != kOwner) {
            out.push_back(target == kAdmin ? item(ProfileAction::removeAdmin, "移除管理员", profile_style::kActionBlack, false)
                                           : item(ProfileAction::addAdmin, "设为管理员", profile_style::kActionBlack, false));
            out.push_back(item(ProfileAction::transferOwner, "转让群主", profile_style::kActionBlack, false));
        }
        return out;
    }
    }
    return out;
}

ActionRow layoutActionRow(std::vector<ActionItem> items)
{
    ActionRow row;
    if (items.size() <= kMaxButtons) {
        row.buttons = std::move(items);
        return row;
    }
    // Five entries become two buttons and three menu items. The menu never holds a single item,
    // because splitting starts at four.
    row.buttons.assign(items.begin(), items.begin() + kButtonsBeforeMore);
    row.more.assign(items.begin() + kButtonsBeforeMore, items.end());
    return row;
}

QStringList labels(const std::vector<ActionItem> &items)
{
    QStringList out;
    for (const auto &i : items)
        out << i.label;
    return out;
}

} // namespace profile_rules
