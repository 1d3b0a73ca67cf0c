/*
 * Leaves the server unchanged: the registration call adds no route.
 */
#include "app_version_routes.h"

#include "dev_server.h"

namespace devserver {

void registerAppVersionRoutes(DevServer &server)
{
    Q_UNUSED(server);
}

} // namespace devserver
