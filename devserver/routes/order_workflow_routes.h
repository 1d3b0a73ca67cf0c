#pragma once

namespace devserver {

class DevServer;

// The order workflow's backend routes and its /_dev/ hooks (deadlines, wallets, history).
void registerOrderWorkflowRoutes(DevServer &server);

} // namespace devserver
