#pragma once

// The one way to open another user's profile: the backend profile is fetched behind the
// loading indicator and stored in the cache, the friend and block state refreshed, and
// only then the dialog opens, already current.

#include "presentation/profile/profile_context.h"

#include <im_enums.h>

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// Returns once the dialog is shown, or at once when nothing opens (empty account id, nobody
// signed in, the profile request failed: a red notice, or the calling view went away).
QCoro::Task<> openUserProfileWithAccurateStatus(QWidget *context, ProfileContext profileContext, QString accid,
                                                std::optional<QString> groupTid = std::nullopt,
                                                std::optional<QString> myGroupRole = std::nullopt,
                                                std::optional<QString> targetGroupRole = std::nullopt);

// "owner", "admin" or "member" for an IM member role.
QString groupRoleText(im::TeamMemberRole role);
// The signed-in user's role in a group from the cached group's flags: "owner", else
// "admin", else "member".
QString myGroupRoleFor(const QString &tid);
// The shown user's role in a group from an IM member query; none when it fails or finds nobody.
QCoro::Task<std::optional<QString>> targetGroupRoleFor(QString tid, QString accid);
