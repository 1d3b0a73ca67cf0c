#pragma once

namespace devserver {

class DevServer;

// The signed-in user's own account: profile, role choice, profile edits.
void registerUserRoutes(DevServer &server);

} // namespace devserver
