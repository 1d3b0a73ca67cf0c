#pragma once

namespace devserver {

class DevServer;

// The backend routes of the message list: the delete of a team message for everybody.
void registerMessageRoutes(DevServer &server);

} // namespace devserver
