#pragma once

// The client's start-up after the single-instance check: services in their
// fixed order, the automatic sign-in, the router driving the root view, the tray.

#include "presentation/pexo_app.h"

#include <qcoro/qcorotask.h>

// Size, minimum size, centred, frameless and transparent; shown from the event
// loop without waiting for the services.
void prepareWindow(PexoApp &window);

// Runs the start-up sequence; never throws (failures are logged).
QCoro::Task<> startServices(PexoApp &window);

// The five pages the router chooses between.
PexoApp::Pages appPages();
