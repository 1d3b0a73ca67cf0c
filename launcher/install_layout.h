#pragma once

// The install layout shared by the launcher and the client's update service. The client keeps
// its own copy of these names (it links nothing of the launcher); change both together.
//
//   <install root>/pexo[.exe]                          the launcher
//   <install root>/current.json                        {"version":"<folder>","updated_at":"..."}
//   <install root>/launcher.log                        the launcher's log
//   <install root>/versions/<folder>/pexo[.exe]         the client of one installed version

#include <chrono>

namespace launcher::layout {

#ifdef _WIN32
inline constexpr const char* kClientExecutableName = "pexo.exe";
inline constexpr const char* kLauncherExecutableName = "pexo.exe";
#else
inline constexpr const char* kClientExecutableName = "pexo";
inline constexpr const char* kLauncherExecutableName = "pexo";
#endif

inline constexpr const char* kCurrentVersionFileName = "current.json";
inline constexpr const char* kVersionsFolderName = "versions";
inline constexpr const char* kLogFileName = "launcher.log";

// The option the update service passes with its own process id before it exits.
inline constexpr const char* kWaitPidOption = "--wait-pid";
inline constexpr std::chrono::milliseconds kWaitForOldProcess{15000};

}  // namespace launcher::layout
