#pragma once

namespace devserver {

class DevServer;

// What the conversation settings panels ask of the backend: a group's mute-all, leaving and
// dismissing a group (refused while its order is being worked on), the block list and ending
// a friendship. Every right is checked here.
void registerConversationRoutes(DevServer &server);

} // namespace devserver
