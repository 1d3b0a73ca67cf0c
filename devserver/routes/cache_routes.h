#pragma once

namespace devserver {

class DevServer;

// What the client's business data cache asks of the backend (user and group profiles,
// active order teams, the friend-request notice) and the /_dev/ hooks that play the
// backend's IM side (notifications, order cards, groups backed by IM teams).
void registerCacheRoutes(DevServer &server);

} // namespace devserver
