#pragma once

// The profile and invitation dialogs' calls over the real services.

#include "dialog/profile_services.h"

namespace wiring {

ProfileServices profileServices();

} // namespace wiring
