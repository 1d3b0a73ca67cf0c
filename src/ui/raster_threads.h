#pragma once

// The raster engine blends a tall translucent fill (a scroll bar's groove, for one) in bands
// on a pool of threads, which it starts at its first such fill: some 8 ms of thread creation
// and waiting inside that frame. Called at an idle moment before such a frame, this starts
// them with a small fill of its own; they stay for the pool's idle time-out.
namespace ui {
void startRasterThreads();
}
