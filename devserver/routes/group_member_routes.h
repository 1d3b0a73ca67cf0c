#pragma once

namespace devserver {

class DevServer;

// What owners and managers do to one member of a group (mute, kick, manager role,
// ownership) and a user's application to join, each mirrored into the IM team.
void registerGroupMemberRoutes(DevServer &server);

} // namespace devserver
