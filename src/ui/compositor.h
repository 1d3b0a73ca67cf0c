#pragma once

// Whether the desktop composites translucent windows. Without a compositor (plain X11 window
// managers, Xvfb) a translucent window's see-through parts are shown black.

#include <optional>

namespace ui {

bool compositorRuns();

// Tests decide the answer; nullopt asks the desktop again.
void setCompositorOverride(std::optional<bool> runs);

} // namespace ui
