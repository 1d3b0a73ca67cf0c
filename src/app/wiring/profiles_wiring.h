#pragma once

// The profile and invitation dialogs' calls over the real services.

#include "presentation/profile/profile_services.h"

namespace wiring {

ProfileServices profileServices();

} // namespace wiring
