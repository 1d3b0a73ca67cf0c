#pragma once

// Which of the five pages the sign-in state calls for. Every move between the
// pages comes from this rule; no page navigates by itself.

#include "service/auth/auth_status.h"

#include <QString>

#include <optional>

enum class AppRoute { login, roleSelect, locked, banned, home };

// "/login", "/role_select", "/locked", "/banned", "/".
QString routePath(AppRoute route);
// The route of a path; nullopt for a path the client does not know.
std::optional<AppRoute> routeFromPath(const QString &path);

// What the rule reads from the sign-in state at the moment it runs.
struct RouteInputs {
    AuthStatus status = AuthStatus::unknown;
    bool banned = false;
    bool hasUser = false;
    // Without a user these are taken as guest (0) and 2.
    int role = 0;
    int roleChanged = 2;

    bool operator==(const RouteInputs &) const = default;
};

// The redirect rule for the location being resolved: the path to go to, or
// nullopt to stay. Writes the router's log lines.
std::optional<QString> redirectFor(const QString &currentPath, const RouteInputs &in);

// Resolves `current` once through the rule; one hop always settles.
AppRoute decideRoute(AppRoute current, const RouteInputs &in);
