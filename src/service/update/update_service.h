#pragma once

// Keeps the client up to date: learns the running version, asks the version
// endpoint for a newer one, downloads, checks and unpacks the package into the
// install layout, points current.json at it and restarts through the launcher.

#include "service/update/update_environment.h"
#include "service/update/update_info.h"
#include "service/update/update_installer.h"
#include "utils/clock.h"
#include "utils/lifetime.h"
#include "utils/stream.h"

#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class UpdateService {
public:
    using ProgressCallback = UpdateInstaller::ProgressCallback;

    static constexpr qint64 kAutoCheckIntervalMs = 28'800'000; // 8 hours
    static constexpr qint64 kStartupCheckDelayMs = 3'000;
    static constexpr int kKeptVersions = UpdateInstaller::kKeptVersions;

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
    // Runs checkUpdateOnStartup once, kStartupCheckDelayMs after start, and hands a found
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
    void startAutoUpdateTimer();
    void storeFound(const UpdateInfo &info);
    void runStartupCheck();

    UpdateEnvironment m_env;
    utils::Lifetime m_lifetime;
    UpdateInstaller m_installer{m_env, m_lifetime.guard()};
    std::optional<UpdateInfo> m_updateInfo;
    std::optional<QString> m_currentVersion;
    std::optional<qint64> m_currentBuildNumber;
    utils::Timer m_autoUpdateTimer;
    utils::Timer m_startupTimer;
    std::function<void(const UpdateInfo &)> m_onStartupFound;
    bool m_startupCheckWaiting = false; // scheduled and not yet run
};
