#pragma once

// Whether a window manager carries out the main window's maximise requests. On a bare X server
// nothing does: the request only changes the window's state flag, so the window takes the
// screen's available geometry itself (PexoApp). Wayland compositors and the other platforms act
// on it.
bool windowManagerMaximizes();
