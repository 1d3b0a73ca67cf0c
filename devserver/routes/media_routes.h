#pragma once

namespace devserver {

class DevServer;

// Image, document and avatar uploads.
void registerMediaRoutes(DevServer &server);

} // namespace devserver
