/*
 * Adds no route: the registration call leaves the server unchanged.
 */
#include "auth_routes.h"

#include "dev_server.h"

namespace devserver {

void registerAuthRoutes(DevServer &server)
{
    Q_UNUSED(server);
}

} // namespace devserver
