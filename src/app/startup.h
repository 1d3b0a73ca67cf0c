#pragma once

// The client's start-up after the single-instance check: services in their
// fixed order, the automatic sign-in, the router driving the root view, the tray.

#include "presentation/pexo_app.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

// Size, minimum size, centred, frameless and opaque; shown from the event
// loop without waiting for the services.
void prepareWindow(PexoApp &window);

// One start-up step: its name for the log and the work it starts.
struct StartupStep {
    const char *name;
    std::function<QCoro::Task<>()> run;
};

// Runs the steps one after another, each inside its own boundary: a step that fails is
// logged ("[main] start-up step <name> failed: <error>") and the next one still runs.
QCoro::Task<> runStartupSteps(std::vector<StartupStep> steps);

class UpdateService;

// The start-up update check, its dialog over the window, 3 s after start;
// scheduled before the awaited steps, so slow steps cannot push it back.
void scheduleStartupUpdateCheck(PexoApp &window, UpdateService &updates);

// Runs the start-up sequence; never throws (failures are logged).
QCoro::Task<> startServices(PexoApp &window);

// The five pages the router chooses between.
PexoApp::Pages appPages();
