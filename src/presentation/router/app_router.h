#pragma once

// The one router of the client. It holds the page shown and re-applies the
// redirect rule whenever the sign-in status, the role, the role-changed mark or
// the banned flag changes. The root view switches pages from routeStream().

#include "presentation/router/route_rule.h"
#include "presentation/router/router_refresh_stream.h"
#include "utils/stream.h"

#include <functional>
#include <memory>

class AppRouter {
public:
    using InputsReader = std::function<RouteInputs()>;

    // Resolves the initial location "/" at once. The reader is asked for the
    // latest sign-in state every time the rule runs.
    explicit AppRouter(InputsReader reader);
    AppRouter(const AppRouter &) = delete;
    AppRouter &operator=(const AppRouter &) = delete;

    // The process-wide router, following AuthService.
    static AppRouter &instance();

    AppRoute currentRoute() const { return m_route.value(); }
    QString currentPath() const { return routePath(currentRoute()); }
    // Replays the current page, then every change of page.
    utils::Stream<AppRoute> routeStream() const { return m_route.stream(); }

    // Resolves a location through the rule (the rule may send it elsewhere).
    void go(AppRoute route);
    // Re-applies the rule to the current location.
    void refresh();

    // Streams whose changes make the router re-apply the rule.
    RouterRefreshStream &refreshTrigger() { return m_refresh; }

private:
    void resolve(AppRoute location);

    InputsReader m_reader;
    utils::ReplaySubject<AppRoute> m_route;
    RouterRefreshStream m_refresh;
};
