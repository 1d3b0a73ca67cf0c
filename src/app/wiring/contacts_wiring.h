#pragma once

// Installs the contacts screens' services: the backend endpoints and repositories, the
// business data cache, AuthService and the screens they hand over to.
void installContactServices();
