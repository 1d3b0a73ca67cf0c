#pragma once

// Where the install root, the version folders and current.json are, derived from the
// running executable (plain path arithmetic: the folders need not exist).

#include <QString>

class UpdateInstallLayout {
public:
    explicit UpdateInstallLayout(QString executablePath) : m_executablePath(std::move(executablePath)) {}

    const QString &executablePath() const { return m_executablePath; }
    // The launcher's folder: above "versions" when the client runs from a version folder.
    QString appDirectory() const;
    QString versionDirectory(const QString &version, qint64 buildNumber) const;
    QString versionsDirectory() const;
    QString currentFile() const;
    QString launcher() const;
    // The cleaned absolute path; throws AppException when it lies outside the install root.
    QString ensureUnderRoot(const QString &path) const;
    // The version folder the client runs from, empty outside the layout.
    QString runningVersionFolderName() const;

private:
    QString m_executablePath;
};
