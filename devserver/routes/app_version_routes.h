#pragma once

namespace devserver {

class DevServer;

// The version endpoint and the update packages it offers.
void registerAppVersionRoutes(DevServer &server);

} // namespace devserver
