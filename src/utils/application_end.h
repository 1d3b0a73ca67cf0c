#pragma once

namespace utils {

// Calls `release` once, while the application object is being destroyed and before the
// static destructors run: for process-wide objects whose Qt objects (a network manager
// with its thread) must not outlive the application. Registering it again does nothing.
void releaseWithTheApplication(void (*release)());

} // namespace utils
