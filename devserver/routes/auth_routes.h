#pragma once

namespace devserver {

class DevServer;

// Sign-in, registration, password reset, SMS codes and sign-out.
void registerAuthRoutes(DevServer &server);

} // namespace devserver
