#pragma once

// Names of the install layout shared by the client and the launcher. Plain C++
// on purpose: the launcher builds without Qt and includes this header too.
//
//   <install root>/pexo(.exe)                  the launcher
//   <install root>/current.json                names the version the launcher starts
//   <install root>/versions/<version>.<build>/pexo(.exe)   one installed client

namespace update_layout {

#ifdef _WIN32
inline constexpr const char *kExecutableName = "pexo.exe";
#else
inline constexpr const char *kExecutableName = "pexo";
#endif

// The launcher and the client in each version folder carry the same name.
inline constexpr const char *kLauncherName = kExecutableName;
inline constexpr const char *kClientName = kExecutableName;

inline constexpr const char *kVersionsDir = "versions";
inline constexpr const char *kCurrentFile = "current.json";
inline constexpr const char *kWaitPidArg = "--wait-pid";

} // namespace update_layout
