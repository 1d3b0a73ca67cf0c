/*
 * Gives each account role two texts: a fixed English name, which userRoleText builds on, and the
 * Chinese label shown to users. Both switches have no default, so a compiler can warn when a new
 * role is not handled.
 */
#include "domain/entities/user_role.h"

QString userRoleName(UserRole r)
{
    switch (r) {
    case UserRole::guest:
        return QStringLiteral("guest");
    case UserRole::player:
        return QStringLiteral("player");
    case UserRole::merchant:
        return QStringLiteral("merchant");
    case UserRole::service:
        return QStringLiteral("service");
    case UserRole::admin:
        return QStringLiteral("admin");
    }
    // Reached only by a value outside the enumerators, which reads as guest, as in
    // userRoleFromNumber.
    return QStringLiteral("guest");
}

QString userRoleLabel(UserRole r)
{
    switch (r) {
    case UserRole::guest:
        return QStringLiteral("游客");
    case UserRole::player:
        return QStringLiteral("打手");
    case UserRole::merchant:
        return QStringLiteral("商家");
    case UserRole::service:
        return QStringLiteral("客服");
    case UserRole::admin:
        return QStringLiteral("管理员");
    }
    return QStringLiteral("游客");
}
