#pragma once

namespace devserver {

class DevServer;

// Staff actions on other accounts: ban, unban, vanity number; the own wallet and the
// staff recharge of a merchant's wallet.
void registerProfileAdminRoutes(DevServer &server);

} // namespace devserver
