#pragma once

// The rules of the profile dialog that decide what it shows: staff rank, balance rows,
// group membership and the action row. Pure functions, so every combination is testable.

#include "presentation/profile/profile_context.h"
#include "domain/entities/user_profile_data.h"
#include "domain/entities/user_role.h"
#include "presentation/profile/profile_style.h"

#include <im_enums.h>

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace profile_rules {

inline const QString kOwner = QStringLiteral("owner");
inline const QString kAdmin = QStringLiteral("admin");
inline const QString kMember = QStringLiteral("member");
inline const QString kNotMember = QStringLiteral("not_member");


bool isStaff(std::optional<UserRole> role);
// Staff whose role comes strictly after the shown user's; a user without profile is never outranked.
bool outranks(std::optional<UserRole> signedIn, const std::optional<UserProfileData> &shown);
// Staff viewing another user who is a merchant.
bool canSeeBalance(bool isCurrentUser, std::optional<UserRole> signedIn, const std::optional<UserProfileData> &shown);
// A merchant's own profile.
bool canSeeSelfBalance(bool isCurrentUser, std::optional<UserRole> signedIn);

// owner "owner", manager "admin", anyone else "member".
QString groupRoleText(im::TeamMemberRole role);

// The group roles and flags learned from one member query.
struct GroupMemberState {
    QString myRole;
    QString targetRole;
    bool isTargetMember = false;
    bool chatBanned = false;
};
struct QueriedMember {
    QString accountId;
    im::TeamMemberRole role = im::TeamMemberRole::Normal;
    bool chatBanned = false;
};
GroupMemberState groupMemberStateFrom(const QList<QueriedMember> &members, const QString &shownAccid,
                                      const QString &signedInAccid, const std::optional<QString> &myRole,
                                      const std::optional<QString> &targetRole);

enum class ProfileAction {
    sendMessage, addFriend, requested, ban, unban, mute, unmute, kick, addAdmin, removeAdmin, transferOwner
};

struct ActionItem {
    ProfileAction action;
    QString label;
    QColor color;
    bool primary = false;
};

struct ActionInputs {
    ProfileContext context = ProfileContext::self;
    bool hasRecord = false;
    bool isFriend = false;
    bool friendRequested = false;
    bool targetBanned = false;
    bool platformRole = false;       // the signed-in user outranks the shown user
    std::optional<QString> myGroupRole;
    std::optional<QString> targetGroupRole;
    bool isTargetMember = true;
    bool chatBanned = false;
};

// Every entry of the action row in order; none for the own context.
std::vector<ActionItem> actionItems(const ActionInputs &in);

// Up to three entries are buttons; from four on, the first two are buttons and the rest
// go into the "更多" menu.
struct ActionRow {
    std::vector<ActionItem> buttons;
    std::vector<ActionItem> more;
    bool hasMore() const { return !more.empty(); }
};
ActionRow layoutActionRow(std::vector<ActionItem> items);

QStringList labels(const std::vector<ActionItem> &items);

} // namespace profile_rules
