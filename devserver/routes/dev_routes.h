#pragma once

namespace devserver {

class DevServer;

// The /_dev/ control API of tests and the demo: users, sessions, SMS codes, injected faults.
void registerDevRoutes(DevServer &server);

} // namespace devserver
