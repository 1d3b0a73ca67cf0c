/*
 * Registers no routes; the server passed in is left unchanged.
 */
#include "user_routes.h"

#include "dev_server.h"

namespace devserver {

void registerUserRoutes(DevServer &server)
{
    Q_UNUSED(server);
}

} // namespace devserver
