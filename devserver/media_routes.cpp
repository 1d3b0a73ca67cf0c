/*
 * Registers nothing: the call leaves the server it gets untouched.
 */
#include "media_routes.h"

#include "dev_server.h"

namespace devserver {

void registerMediaRoutes(DevServer &server)
{
    Q_UNUSED(server);
}

} // namespace devserver
