#pragma once

// The profile dialogs' signed-in account over the real services.

namespace wiring {

void wireProfiles();

} // namespace wiring
