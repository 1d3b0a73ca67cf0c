#pragma once

#include <QString>

namespace update_version {

// 1, 0 or -1. Parts split at "." and read as decimal integers (anything else
// counts 0); only the first four parts count, a missing part counts 0.
int compare(const QString &a, const QString &b);

// The offered version is newer when its version text compares higher, or
// compares equal and its build number is larger.
bool shouldUpdate(const QString &offeredVersion, qint64 offeredBuild, const QString &runningVersion,
                  qint64 runningBuild);

// Version texts that may become part of a folder name: one to four dot-separated
// runs of digits, each within a 64-bit integer.
bool isSafeVersionText(const QString &version);

// A build number text that is not an integer counts 0.
qint64 parseBuildNumber(const QString &text);

} // namespace update_version
