#pragma once

#include <QString>

namespace utils {

// Creates an empty file in the user's temporary folder named stem + suffix. When that name is
// taken (two pictures within one millisecond), "_1", "_2", ... goes after the stem, so no file
// is ever overwritten or shared. Empty on failure.
QString createUniqueTempFile(const QString &stem, const QString &suffix);

// The same for a folder; a copied file keeps its own name inside one.
QString createUniqueTempDir(const QString &stem);

// The current time in ms as the temporary names carry it.
QString tempTimeStamp();

// The temporary folder the helpers above use; tests may point it elsewhere (empty: the system's).
void setTempFolderOverride(const QString &folder);
QString tempFolder();

} // namespace utils
