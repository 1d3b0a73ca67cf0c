/*
 * Maps routes to paths and back, and decides from the sign-in state whether a path may stay.
 * redirectFor() works on paths and logs its reasoning; decideRoute() wraps it for callers that
 * hold routes. A ban outranks every sign-in status, and after it the status and the role pair
 * choose the page.
 */
#include "presentation/router/route_rule.h"

#include <QDebug>

QString routePath(AppRoute route)
{
    switch (route) {
    case AppRoute::login:
        return QStringLiteral("/login");
    case AppRoute::roleSelect:
        return QStringLiteral("/role_select");
    case AppRoute::locked:
        return QStringLiteral("/locked");
    case AppRoute::banned:
        return QStringLiteral("/banned");
    case AppRoute::home:
        return QStringLiteral("/");
    }
    // Reached only by a value outside the enumeration, which is treated as home.
    return QStringLiteral("/");
}

std::optional<AppRoute> routeFromPath(const QString &path)
{
    // Searching through routePath() keeps both directions in agreement. The match is exact, so
    // "/login/" is unknown, and a new route must be added to this list to be found.
    for (AppRoute r : {AppRoute::login, AppRoute::roleSelect, AppRoute::locked, AppRoute::banned, AppRoute::home})
        if (routePath(r) == path)
            return r;
    return std::nullopt;
}

namespace {

void log(const QString &line) { qDebug().noquote() << line; }

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Go to target unless it is already shown.
std::optional<QString> goUnlessThere(const QString &path, const QString &target)
{
    if (path == target)
        return std::nullopt;
    return target;
}

QString targetText(const std::optional<QString> &t) { return t ? *t : QStringLiteral("null"); }

} // namespace

std::optional<QString> redirectFor(const QString &path, const RouteInputs &in)
{
    log(QStringLiteral("[Router] redirect 函数被调用"));
    const bool onLogin = path == QLatin1String("/login");
    const bool onRoleSelect = path == QLatin1String("/role_select");
    const bool onBanned = path == QLatin1String("/banned");
    const int role = in.hasUser ? in.role : 0;
    const int roleChanged = in.hasUser ? in.roleChanged : 2;

    log(QStringLiteral("[Router] redirect called: currentPath=") + path + QStringLiteral(", authStatus=")
        + authStatusText(in.status));

    switch (in.status) {
    case AuthStatus::unknown:
        if (!in.banned) {
            log(QStringLiteral("[Router] -> null (unknown - waiting for auth initialization)"));
            return std::nullopt;
        }
        break;
    case AuthStatus::loading:
        log(QStringLiteral("[Router] -> null (loading - banned: ") + boolText(in.banned) + QStringLiteral(")"));
        if (!in.banned) {
            log(QStringLiteral("[Router] -> null (loading - auth in progress)"));
            return std::nullopt;
        }
        break;
    case AuthStatus::authenticated:
        log(QStringLiteral("[Router] -> null (authenticated - banned: ") + boolText(in.banned) + QStringLiteral(")"));
        if (!in.banned) {
            if (!in.hasUser) {
                log(QStringLiteral("[Router] -> null (waiting for user data)"));
                return std::nullopt;
            }
            // Tested before the mismatch check below, which catches the other guest cases: role 0
            // with mark 0 goes to the role choice, while role 0 with mark 1 or 2 is locked.
            if (role == 0 && roleChanged == 0) {
                auto t = goUnlessThere(path, QStringLiteral("/role_select"));
                log(QStringLiteral("[Router] -> ") + targetText(t) + QStringLiteral(" (role=0)"));
                return t;
            }
            if (role < 0 || role > 4 || roleChanged < 0 || roleChanged > 2) {
                auto t = goUnlessThere(path, QStringLiteral("/locked"));
                log(QStringLiteral("[Router] ->  ") + targetText(t) + QStringLiteral(" invalid params"));
                return t;
            }
            // Only roles 1 and 2 need a mark above 0. Role 3 with mark 0 passes this test, as does
            // role 1 with mark 1.
            if (((role == 1 || role == 2) && roleChanged == 0) || (role == 0 && roleChanged > 0)) {
                auto t = goUnlessThere(path, QStringLiteral("/locked"));
                log(QStringLiteral("[Router] ->  ") + targetText(t)
                    + QStringLiteral(" ((role == 1 || role == 2) && roleChanged == 0) || (role == 0 && roleChanged > 0)"));
                return t;
            }
            // The account is in order here, so the sign-in and role pages have nothing left to
            // ask; with role 1 and mark 1, "/login" becomes "/".
            if (onLogin || onRoleSelect) {
                log(QStringLiteral("[Router] -> / (from auth pages to home)"));
                return QStringLiteral("/");
            }
            log(QStringLiteral("[Router] -> null (stay on current)"));
            return std::nullopt;
        }
        break;
    case AuthStatus::unauthenticated:
        log(QStringLiteral("[Router] -> null (unauthenticated - banned: ") + boolText(in.banned) + QStringLiteral(")"));
        if (!in.banned) {
            std::optional<QString> t;
            // The banned page is kept as well, so signing out there does not replace it with the
            // login page.
            if (!onLogin && !onBanned)
                t = QStringLiteral("/login");
            log(QStringLiteral("[Router] -> ") + targetText(t) + QStringLiteral(" (unauthenticated)"));
            return t;
        }
        break;
    }
    // Every case above returns when the account is not banned, so only banned ones arrive here,
    // whatever their status.
    return goUnlessThere(path, QStringLiteral("/banned"));
}

// From home with an unauthenticated, unbanned state the rule answers "/login", which comes back as
// AppRoute::login. No answer, or a path without a route, keeps the current page.
AppRoute decideRoute(AppRoute current, const RouteInputs &in)
{
    const auto target = redirectFor(routePath(current), in);
    if (!target)
        return current;
    const auto next = routeFromPath(*target);
    if (!next)
        return current;
    // The new location is resolved too; the rule never moves twice, so this only confirms it.
    redirectFor(*target, in);
    return *next;
}
