#pragma once

// The update check's wiring: the client version on every backend request and a check on the
// IM service's "app_update" broadcasts.

namespace wiring {

void wireUpdates();

} // namespace wiring
