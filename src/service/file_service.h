#pragma once

// Resolves the standard per-user folders and creates the client's working
// folders under the documents folder at start-up.

#include <QString>

#include <qcoro/qcorotask.h>

class FileService {
public:
    static FileService &instance();
    FileService() = default;

    // Uses the platform's documents, temporary and cache folders. Throws
    // std::runtime_error when a working folder cannot be created.
    QCoro::Task<> init();
    // The same under a given documents folder (tests).
    QCoro::Task<> initAt(QString documentsDir, QString tempDir, QString cacheDir);

    const QString &appDocDir() const { return m_appDocDir; }
    const QString &tempDir() const { return m_tempDir; }
    const QString &cacheDir() const { return m_cacheDir; }
    const QString &audioDir() const { return m_audioDir; }
    const QString &imageDir() const { return m_imageDir; }
    const QString &videoDir() const { return m_videoDir; }
    const QString &downloadDir() const { return m_downloadDir; }
    const QString &logDir() const { return m_logDir; }

private:
    QString createSubDir(const QString &name) const;

    QString m_appDocDir;
    QString m_tempDir;
    QString m_cacheDir;
    QString m_audioDir;
    QString m_imageDir;
    QString m_videoDir;
    QString m_downloadDir;
    QString m_logDir;
};
