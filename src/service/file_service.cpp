/*
 * Records the documents, temporary and cache folders and creates the working folders under the
 * first. init hands the platform's locations to initAt, which stores them and lets createSubDir
 * build on them. Until that has run, the stored paths are empty.
 */
#include "service/file_service.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

FileService &FileService::instance()
{
    static FileService *service = new FileService;
    return *service;
}

QCoro::Task<> FileService::init()
{
    co_await initAt(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                    QStandardPaths::writableLocation(QStandardPaths::TempLocation),
                    QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
}

QCoro::Task<> FileService::initAt(QString documentsDir, QString tempDir, QString cacheDir)
{
    qDebug().noquote() << QStringLiteral("[FileService] 初始化...");
    // Set before the createSubDir calls, which read it: with "/docs" the first one gives
    // "/docs/audio".
    m_appDocDir = documentsDir;
    m_tempDir = tempDir;
    m_cacheDir = cacheDir;
    m_audioDir = createSubDir(QStringLiteral("audio"));
    m_imageDir = createSubDir(QStringLiteral("image"));
    m_videoDir = createSubDir(QStringLiteral("video"));
    m_downloadDir = createSubDir(QStringLiteral("download"));
    m_logDir = createSubDir(QStringLiteral("log"));
    qDebug().noquote() << QStringLiteral("[FileService] 初始化完成");
    qDebug().noquote() << QStringLiteral("[FileService] 文档目录: ") + m_appDocDir;
    qDebug().noquote() << QStringLiteral("[FileService] 临时目录: ") + m_tempDir;
    qDebug().noquote() << QStringLiteral("[FileService] 音频目录: ") + m_audioDir;
    qDebug().noquote() << QStringLiteral("[FileService] 图片目录: ") + m_imageDir;
    qDebug().noquote() << QStringLiteral("[FileService] 下载目录: ") + m_downloadDir;
    // Nothing is awaited here; this makes the function a coroutine, so a throw from createSubDir
    // reaches whoever awaits the task.
    co_return;
}

QString FileService::createSubDir(const QString &name) const
{
    const QString path = QDir(m_appDocDir).filePath(name);
    // mkpath also succeeds when the folder already exists, so later starts reuse it.
    if (!QDir().mkpath(path))
        throw std::runtime_error(("cannot create folder " + path).toStdString());
    return path;
}
