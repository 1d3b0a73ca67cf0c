/*
 * Turns requests for a page and changes of the sign-in state into the page shown. go() and
 * refresh() both end in resolve(), which reads fresh inputs, asks decideRoute() and publishes the
 * answer.
 */
#include "presentation/router/app_router.h"

#include "service/auth/auth_service.h"

AppRouter::AppRouter(InputsReader reader)
    : m_reader(std::move(reader)), m_route(AppRoute::home), m_refresh([this] { refresh(); })
{
    resolve(AppRoute::home);
}

void AppRouter::go(AppRoute route) { resolve(route); }

void AppRouter::refresh() { resolve(currentRoute()); }

void AppRouter::resolve(AppRoute location)
{
    const RouteInputs in = m_reader ? m_reader() : RouteInputs{};
    const AppRoute next = decideRoute(location, in);
    // Publishing only a different page keeps listeners quiet when the rule changes nothing, which
    // matters because four streams trigger refresh() and several of them can fire for one sign-in.
    if (next != m_route.value())
        m_route.publish(next);
}

AppRouter &AppRouter::instance()
{
    static AppRouter *router = [] {
        AuthService &auth = AuthService::instance();
        auto *r = new AppRouter([&auth] {
            const AuthSessionState &s = auth.currentState();
            RouteInputs in;
            in.status = s.status;
            in.banned = s.banned;
            in.hasUser = s.user.has_value();
            if (s.user) {
                in.role = userRoleNumber(s.user->role);
                in.roleChanged = s.user->roleChanged;
            }
            return in;
        });
        r->refreshTrigger().add(auth.authStatus());
        r->refreshTrigger().add(auth.role());
        r->refreshTrigger().add(auth.roleChanged());
        r->refreshTrigger().add(auth.bannedStream());
        return r;
    }();
    return *router;
}
