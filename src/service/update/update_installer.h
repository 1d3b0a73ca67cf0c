#pragma once

// The install of a newer version: downloads the package into a private temporary folder,
// checks its MD5, unpacks it beside the running version, points current.json at it and
// removes old versions, reporting (fraction, text) as it goes.

#include "service/update/update_environment.h"
#include "service/update/update_info.h"
#include "service/update/update_install_layout.h"
#include "utils/lifetime.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;

class UpdateInstaller {
public:
    using ProgressCallback = std::function<void(double fraction, const QString &status)>;
    static constexpr int kKeptVersions = 3;

    // env outlives the installer; guard says whether its owner still lives.
    UpdateInstaller(const UpdateEnvironment &env, utils::LifetimeGuard guard);
    ~UpdateInstaller();

    // True on success; failures are logged and reported through progress.
    QCoro::Task<bool> install(UpdateInfo info, ProgressCallback progress);

    UpdateInstallLayout layout() const;

    static bool isAllowedPackageUrl(const QUrl &url, bool allowLoopbackHttp);
    // The exact text of current.json for a folder name written at the given local time.
    static QByteArray currentJsonText(const QString &folderName, const QDateTime &localTime);

private:
    // Into a file already opened for writing (a private temporary file).
    QCoro::Task<> downloadPackage(const UpdateInfo &info, QFile &file, const ProgressCallback &progress);
    void movePackageIntoPlace(const QString &partialDir, const UpdateInfo &info);
    void updateCurrentVersion(const QString &folderName);
    QCoro::Task<> cleanOldVersions();
    QNetworkAccessManager &downloadClient();

    const UpdateEnvironment &m_env;
    utils::LifetimeGuard m_guard;
    // Made on the first download: most runs never install anything.
    std::unique_ptr<QNetworkAccessManager> m_downloadClient;
};
