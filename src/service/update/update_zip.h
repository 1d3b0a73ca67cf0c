#pragma once

#include <QString>

namespace update_zip {

// Why an entry name is refused, or empty when it is a safe relative name.
QString entryNameProblem(const QString &name);

// Unpacks the ZIP package at zipPath into targetDir (created with its parents).
// The whole directory is checked before anything is written: absolute names,
// drive letters, ".." segments, empty names, links and special files are
// refused, as is a package whose uncompressed size exceeds maxTotalBytes.
// Throws AppException with a "解压失败：" text on any problem.
void extract(const QString &zipPath, const QString &targetDir, qint64 maxTotalBytes);

} // namespace update_zip
