/*
 * Derives the install paths from the executable's path by text alone. The install root is found
 * first, and the versions folder, the current file and the launcher are then appended to it.
 * ensureUnderRoot is the gate that callers put a built path through before they write or delete
 * there.
 */
#include "service/update/update_install_layout.h"

#include "service/update/update_layout.h"
#include "utils/result.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString UpdateInstallLayout::appDirectory() const
{
    const QString folder = QFileInfo(cleanAbsolute(m_executablePath)).path();
    const QFileInfo parent(QFileInfo(folder).path());
    if (parent.fileName() == QLatin1String(update_layout::kVersionsDir))
        return QDir::cleanPath(parent.path());
    return folder;
}

QString UpdateInstallLayout::versionsDirectory() const
{
    return appDirectory() + QLatin1Char('/') + QLatin1String(update_layout::kVersionsDir);
}

QString UpdateInstallLayout::versionDirectory(const QString &version, qint64 buildNumber) const
{
    return versionsDirectory() + QLatin1Char('/') + version + QLatin1Char('.') + QString::number(buildNumber);
}

QString UpdateInstallLayout::currentFile() const
{
    return appDirectory() + QLatin1Char('/') + QLatin1String(update_layout::kCurrentFile);
}

QString UpdateInstallLayout::launcher() const
{
    return appDirectory() + QLatin1Char('/') + QLatin1String(update_layout::kLauncherName);
}

QString UpdateInstallLayout::ensureUnderRoot(const QString &path) const
{
    const QString root = cleanAbsolute(appDirectory());
    const QString cleaned = cleanAbsolute(path);
    // Cleaning has already folded "..", and the added slash keeps /opt/app2 from passing as
    // /opt/app. The root itself is rejected too.
    if (!cleaned.startsWith(root + QLatin1Char('/')))
        throw AppException(QStringLiteral("路径超出安装目录: ") + path);
    return cleaned;
}

QString UpdateInstallLayout::runningVersionFolderName() const
{
    const QFileInfo folder(QFileInfo(cleanAbsolute(m_executablePath)).path());
    if (QFileInfo(folder.path()).fileName() == QLatin1String(update_layout::kVersionsDir))
        return folder.fileName();
    return {};
}
