#pragma once

// The composition root. The client's few long-lived services are single instances,
// each built once on first use; here they are wired to each other. Start-up calls
// wireServices() once before the services start; tests that run the client against the
// devserver call the same functions, so they exercise this wiring rather than a copy.

#include "presentation/home/home_services.h"

namespace composition {

// Backend access: a sign-out on an invalid session, and the client version, the token
// and the device id on every request.
void wireBackendAccess();

// The IM wrapper over our IM SDK, with the backend's uploads and the sign-in flows' IM session.
void wireIm();

// The business data cache over the backend endpoints and the sign-in state: seeded and
// started at sign-in, emptied at sign-out, told of own-profile changes.
void wireBusinessCache();
// All of the above, in this order, then the update check and the profile dialogs' calls
// (app/wiring/). Once per process; later calls do nothing.
void wireServices();

// The home page's services over the real ones.
HomeServices homeServices();

} // namespace composition
