#pragma once

// The contact screens' services over the real ones: the backend endpoints and repositories,
// the business data cache, AuthService and the screens they hand over to.

#include "presentation/contacts/contact_services.h"

namespace wiring {

ContactServices contactServices();

} // namespace wiring
