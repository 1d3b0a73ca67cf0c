#pragma once

// Keeps the client up to date: learns the running version, asks the version
// endpoint for a newer one, downloads, checks and unpacks the package into the
// install layout, points current.json at it and restarts through the launcher.

#include "service/update/update_info.h"
#include "utils/clock.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;

// Everything the service takes from its surroundings; tests replace each part.
struct UpdateEnvironment {
    // The running program; empty: QCoreApplication::applicationFilePath().
    QString executablePath;
    // Version text and build number text of the running program; empty: the build settings.
    std::function<QPair<QString, QString>()> platformVersion;
    // Folder for the downloaded package; empty: the system temporary folder.
    QString tempDir;
    // GET /app/version with its whole body; empty: the shared HTTP client.
    std::function<QCoro::Task<Result<QJsonValue>>()> fetchManifest;
    // Starts a program detached; empty: QProcess::startDetached.
    std::function<bool(const QString &program, const QStringList &args, const QString &workDir)> startDetached;
    // Ends the process; empty: QCoreApplication::exit.
    std::function<void(int code)> exitProcess;
    // 0: QCoreApplication::applicationPid().
    qint64 processId = 0;
    // Largest total uncompressed size of a package.
    qint64 maxUnpackedBytes = qint64(4) << 30;
    // Abort a download that receives nothing for this long.
    int downloadStallTimeoutMs = 30'000;
    // Plain http package URLs are accepted only for a loopback host.
    bool allowLoopbackHttp = true;
};

class UpdateService {
public:
    using ProgressCallback = std::function<void(double fraction, const QString &status)>;

    static constexpr qint64 kAutoCheckIntervalMs = 28'800'000; // 8 hours
    static constexpr qint64 kStartupCheckDelayMs = 3'000;
    static constexpr int kKeptVersions = 3;

    static UpdateService &instance();
    // Replaces the process-wide instance (start-up wiring and tests). Running
    // work of the old instance drops its results.
    static UpdateService &resetInstance(UpdateEnvironment env = {});

    ~UpdateService();
    UpdateService(const UpdateService &) = delete;
    UpdateService &operator=(const UpdateService &) = delete;

    // Subject replaying the latest flag, seeded false; set true once a check finds a newer version.
    utils::ReplaySubject<bool> hasUpdate{false};
    // The last newer version found.
    const std::optional<UpdateInfo> &updateInfo() const { return m_updateInfo; }

    QCoro::Task<> initVersion();
    // version "." build, or "未知" before initVersion.
    QString currentVersionString() const;

    // The raw check; never throws. None when nothing newer or on failure.
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate();
    QCoro::Task<std::optional<UpdateInfo>> checkUpdateOnStartup();
    QCoro::Task<> checkUpdateFromBroadcast();
    // Runs checkUpdateOnStartup kStartupCheckDelayMs from now and hands a found
    // version to onFound (the root view opens its dialog from there).
    void scheduleStartupCheck(std::function<void(const UpdateInfo &)> onFound);

    // The install. Reports (fraction, text) through progress; true on success.
    QCoro::Task<bool> downloadAndUpdate(UpdateInfo info, ProgressCallback progress);

    // Starts the launcher with "--wait-pid <pid>" and ends the process. Throws
    // AppException when the launcher is missing or cannot be started.
    void restartApp();

    // The install layout, derived from the running executable.
    QString appDirectory() const;
    QString versionDirectory(const QString &version, qint64 buildNumber) const;

    // Exposed for the dialogs and tests.
    static int compareVersion(const QString &a, const QString &b);
    static bool isAllowedPackageUrl(const QUrl &url, bool allowLoopbackHttp);
    // The exact text of current.json for a folder name written at the given local time.
    static QByteArray currentJsonText(const QString &folderName, const QDateTime &localTime);

private:
    explicit UpdateService(UpdateEnvironment env);

    QPair<QString, qint64> readPlatformVersion() const;
    QString executablePath() const;
    void startAutoUpdateTimer();
    void storeFound(const UpdateInfo &info);

    // Into a file already opened for writing (a private temporary file).
    QCoro::Task<> downloadPackage(const UpdateInfo &info, QFile &file, const ProgressCallback &progress);
    void extractPackage(const QString &zipPath, const UpdateInfo &info);
    void updateCurrentVersion(const QString &folderName);
    QCoro::Task<> cleanOldVersions();
    QString ensureUnderRoot(const QString &path) const;
    QString runningVersionFolderName() const;

    UpdateEnvironment m_env;
    std::unique_ptr<QNetworkAccessManager> m_downloadClient;
    std::optional<UpdateInfo> m_updateInfo;
    std::optional<QString> m_currentVersion;
    std::optional<qint64> m_currentBuildNumber;
    utils::Timer m_autoUpdateTimer;
    utils::Timer m_startupTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
