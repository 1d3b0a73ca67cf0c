#pragma once

#include <QString>

// Account role; the JSON number is the position.
enum class UserRole { guest = 0, player = 1, merchant = 2, service = 3, admin = 4 };

// Any number outside 0..4 counts as guest.
inline UserRole userRoleFromNumber(qint64 n)
{
    if (n < 0 || n > 4)
        return UserRole::guest;
    return static_cast<UserRole>(n);
}

inline int userRoleNumber(UserRole r) { return static_cast<int>(r); }

// "guest", "player", ...
QString userRoleName(UserRole r);
// Text form: "UserRole." followed by the name.
inline QString userRoleText(UserRole r) { return QStringLiteral("UserRole.") + userRoleName(r); }
// Label shown to users: "游客", "打手", "商家", "客服", "管理员".
QString userRoleLabel(UserRole r);
