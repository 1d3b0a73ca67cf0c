/*
 * Creates uniquely named empty files and folders in one temporary folder. Names are tried in turn,
 * and the create call itself decides whether a name is free, so no gap lies between a check and
 * the creation. The folder is looked up for each candidate, from the override if one is set.
 */
#include "temp_files.h"

#include "utils/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace utils {

namespace {
QString &overrideFolder()
{
    static QString folder;
    return folder;
}

constexpr int kMaxAttempts = 10000;

// With stem "a" and suffix ".png", n = 0 gives a.png and n = 2 gives a_2.png.
QString candidate(const QString &stem, int n, const QString &suffix)
{
    const QString name = n == 0 ? stem : stem + QLatin1Char('_') + QString::number(n);
    return tempFolder() + QLatin1Char('/') + name + suffix;
}
} // namespace

void setTempFolderOverride(const QString &folder) { overrideFolder() = folder; }

QString tempFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString tempTimeStamp() { return QString::number(Clock::instance().nowMs()); }

QString createUniqueTempFile(const QString &stem, const QString &suffix)
{
    for (int n = 0; n < kMaxAttempts; ++n) {
        const QString path = candidate(stem, n, suffix);
        QFile f(path);
        // NewOnly refuses an existing name, so two writers never share a file.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // Nothing has this name, so the failure isn't a clash and further suffixes wouldn't help.
        if (!QFileInfo::exists(path))
            return {};
    }
    return {};
}

QString createUniqueTempDir(const QString &stem)
{
    QDir root(tempFolder());
    for (int n = 0; n < kMaxAttempts; ++n) {
        const QString path = candidate(stem, n, QString());
        if (root.mkdir(path))
            return path;
        if (!QFileInfo::exists(path))
            return {};
    }
    return {};
}

} // namespace utils
