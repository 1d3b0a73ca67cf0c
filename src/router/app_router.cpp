/*
 * Decides the route from freshly read inputs and publishes it only when it differs from the
 * current one; without a reader, default inputs are used.
 */
#include "router/app_router.h"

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
    if (next != m_route.value())
        m_route.publish(next);
}
