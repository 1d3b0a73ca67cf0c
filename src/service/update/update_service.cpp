#include "service/update/update_service.h"

#include "api/http_client.h"
#include "service/update/update_layout.h"
#include "service/update/update_version.h"
#include "service/update/update_zip.h"
#include "utils/bloc.h"
#include "utils/ordered_json.h"

#include "build_config.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <vector>

namespace {

std::unique_ptr<UpdateService> &instanceSlot()
{
    static std::unique_ptr<UpdateService> slot;
    return slot;
}

// Replaced instances are parked rather than destroyed, so a download or check
// still suspended inside one never resumes into freed memory.
std::vector<std::unique_ptr<UpdateService>> &retired()
{
    static std::vector<std::unique_ptr<UpdateService>> list;
    return list;
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The version endpoint through the shared, signed HTTP client; its answer has no envelope.
QCoro::Task<Result<QJsonValue>> fetchManifestFromBackend()
{
    const QString path = QStringLiteral("/app/version");
    QList<std::pair<QByteArray, QByteArray>> headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    // Named, so no temporary lives inside the co_await expression (GCC 12 may destroy those twice).
    QCoro::Task<Result<QJsonValue>> request = HttpClient::instance().getRaw(path, headers);
    Result<QJsonValue> answer = co_await request;
    co_return answer;
}

// Worker-side steps take copies only and report failures as text.
QString md5Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString extractInWorker(const QString &zipPath, const QString &target, qint64 cap)
{
    try {
        update_zip::extract(zipPath, target, cap);
        return {};
    } catch (const AppException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("解压失败：") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("解压失败：未知错误");
    }
}

} // namespace

UpdateService &UpdateService::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot.reset(new UpdateService(UpdateEnvironment{}));
    return *slot;
}

UpdateService &UpdateService::resetInstance(UpdateEnvironment env)
{
    auto &slot = instanceSlot();
    if (slot) {
        *slot->m_alive = false;
        slot->m_autoUpdateTimer.stop();
        slot->m_startupTimer.stop();
        retired().push_back(std::move(slot));
    }
    slot.reset(new UpdateService(std::move(env)));
    return *slot;
}

UpdateService::UpdateService(UpdateEnvironment env)
    : m_env(std::move(env)), m_downloadClient(std::make_unique<QNetworkAccessManager>())
{
}

UpdateService::~UpdateService()
{
    *m_alive = false;
}

QString UpdateService::executablePath() const
{
    return m_env.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_env.executablePath;
}

QPair<QString, qint64> UpdateService::readPlatformVersion() const
{
    QPair<QString, QString> raw = m_env.platformVersion
        ? m_env.platformVersion()
        : QPair<QString, QString>(QString::fromUtf8(build_config::kAppVersion), QString::number(build_config::kBuildNumber));
    return {raw.first, update_version::parseBuildNumber(raw.second)};
}

QCoro::Task<> UpdateService::initVersion()
{
    const auto [version, build] = readPlatformVersion();
    m_currentVersion = version;
    m_currentBuildNumber = build;
    qInfo().noquote() << QStringLiteral("当前版本: ") + currentVersionString();
    startAutoUpdateTimer();
    co_return;
}

QString UpdateService::currentVersionString() const
{
    if (!m_currentVersion || !m_currentBuildNumber)
        return QStringLiteral("未知");
    return *m_currentVersion + QLatin1Char('.') + QString::number(*m_currentBuildNumber);
}

void UpdateService::startAutoUpdateTimer()
{
    m_autoUpdateTimer.stop();
    m_autoUpdateTimer.startPeriodic(kAutoCheckIntervalMs, [this] {
        qInfo().noquote() << QStringLiteral("定时任务: 检查应用更新");
        utils::fireAndForget("UpdateService", [this]() -> QCoro::Task<> { co_await checkUpdateOnStartup(); });
    });
}

void UpdateService::scheduleStartupCheck(std::function<void(const UpdateInfo &)> onFound)
{
    m_startupTimer.start(kStartupCheckDelayMs, [this, onFound = std::move(onFound)] {
        utils::fireAndForget("UpdateService", [this, onFound]() -> QCoro::Task<> {
            std::weak_ptr<bool> alive = m_alive;
            const auto found = co_await checkUpdateOnStartup();
            if (found && alive.lock() && *alive.lock() && onFound)
                onFound(*found);
        });
    });
}

void UpdateService::storeFound(const UpdateInfo &info)
{
    m_updateInfo = info;
    hasUpdate.publish(true);
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkUpdate()
{
    const std::weak_ptr<bool> alive = m_alive;
    const auto fetch = m_env.fetchManifest ? m_env.fetchManifest : std::function(fetchManifestFromBackend);
    try {
        QCoro::Task<Result<QJsonValue>> request = fetch();
        Result<QJsonValue> answer = co_await request;
        const auto token = alive.lock();
        if (!token || !*token)
            co_return std::nullopt;
        if (answer.isFailure())
            throw AppException(answer.message());
        if (!answer.data().isObject())
            throw AppException(QStringLiteral("数据解析失败: 版本信息不是对象"));
        const QJsonObject json = answer.data().toObject();
        const QString version = update_manifest::readVersion(json);
        const qint64 build = update_manifest::readBuildNumber(json);
        const auto [runningVersion, runningBuild] = readPlatformVersion();
        if (!update_version::shouldUpdate(version, build, runningVersion, runningBuild))
            co_return std::nullopt;
        co_return UpdateInfo::fromJson(json);
    } catch (const AppException &e) {
        qWarning().noquote() << QStringLiteral("Check update failed: ") + e.message();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Check update failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Check update failed: unknown error");
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkUpdateOnStartup()
{
    const std::weak_ptr<bool> alive = m_alive;
    try {
        auto found = co_await checkUpdate();
        const auto token = alive.lock();
        if (!token || !*token)
            co_return std::nullopt;
        if (found)
            storeFound(*found);
        co_return found;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("检查更新失败: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("检查更新失败: unknown error");
    }
    co_return std::nullopt;
}

QCoro::Task<> UpdateService::checkUpdateFromBroadcast()
{
    const std::weak_ptr<bool> alive = m_alive;
    try {
        qInfo().noquote() << QStringLiteral("收到应用更新广播通知，触发更新检查");
        auto found = co_await checkUpdate();
        const auto token = alive.lock();
        if (!token || !*token || !found)
            co_return;
        storeFound(*found);
        qInfo().noquote() << QStringLiteral("检测到新版本: ") + found->version + QStringLiteral(", 强制更新: ")
                + (found->forceUpdate ? QStringLiteral("true") : QStringLiteral("false"));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("检查更新失败: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("检查更新失败: unknown error");
    }
}

int UpdateService::compareVersion(const QString &a, const QString &b)
{
    return update_version::compare(a, b);
}

bool UpdateService::isAllowedPackageUrl(const QUrl &url, bool allowLoopbackHttp)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http") || !allowLoopbackHttp)
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QByteArray UpdateService::currentJsonText(const QString &folderName, const QDateTime &localTime)
{
    // Qt's clock has millisecond resolution, so the microsecond digits are always zero and left out.
    const QString stamp = localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return OrderedJson().add(QStringLiteral("version"), folderName).add(QStringLiteral("updated_at"), stamp).toJson();
}

QString UpdateService::appDirectory() const
{
    // Plain path arithmetic: the folders need not exist (tests, a removed version).
    const QString folder = QFileInfo(cleanAbsolute(executablePath())).path();
    const QFileInfo parent(QFileInfo(folder).path());
    if (parent.fileName() == QLatin1String(update_layout::kVersionsDir))
        return QDir::cleanPath(parent.path());
    return folder;
}

QString UpdateService::versionDirectory(const QString &version, qint64 buildNumber) const
{
    return appDirectory() + QLatin1Char('/') + QLatin1String(update_layout::kVersionsDir) + QLatin1Char('/') + version
        + QLatin1Char('.') + QString::number(buildNumber);
}

QString UpdateService::ensureUnderRoot(const QString &path) const
{
    const QString root = cleanAbsolute(appDirectory());
    const QString cleaned = cleanAbsolute(path);
    if (!cleaned.startsWith(root + QLatin1Char('/')))
        throw AppException(QStringLiteral("路径超出安装目录: ") + path);
    return cleaned;
}

QString UpdateService::runningVersionFolderName() const
{
    const QFileInfo folder(QFileInfo(cleanAbsolute(executablePath())).path());
    if (QFileInfo(folder.path()).fileName() == QLatin1String(update_layout::kVersionsDir))
        return folder.fileName();
    return {};
}

QCoro::Task<bool> UpdateService::downloadAndUpdate(UpdateInfo info, ProgressCallback progress)
{
    const std::weak_ptr<bool> alive = m_alive;
    // A named std::function: a lambda converted inside a co_await expression would
    // be a temporary there, which GCC 12 can destroy twice.
    const ProgressCallback report = [progress](double fraction, const QString &status) {
        if (!progress)
            return;
        try {
            progress(fraction, status);
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Update progress listener failed");
        }
    };
    QString packagePath;
    // A folder of our own (owner-only) holds the package: nothing planted in the shared
    // temporary folder is followed or overwritten, and it all goes when this run ends.
    std::unique_ptr<QTemporaryDir> privateDir;
    std::unique_ptr<QTemporaryFile> package;
    try {
        report(0.0, QStringLiteral("准备下载..."));
        if (!update_version::isSafeVersionText(info.version) || info.buildNumber < 0)
            throw AppException(QStringLiteral("版本号格式无效: ") + info.version);
        if (!isAllowedPackageUrl(QUrl(info.zipUrl), m_env.allowLoopbackHttp))
            throw AppException(QStringLiteral("下载地址不安全: ") + info.zipUrl);
        const QString folderName = info.folderName();
        // Fail before touching the disk when the version folder would leave the install root.
        ensureUnderRoot(versionDirectory(info.version, info.buildNumber));

        const QString tempDir = m_env.tempDir.isEmpty() ? QDir::tempPath() : m_env.tempDir;
        privateDir = std::make_unique<QTemporaryDir>(QDir(tempDir).filePath(QStringLiteral("pexo-update-XXXXXX")));
        if (!privateDir->isValid())
            throw AppException(QStringLiteral("无法创建临时目录: ") + privateDir->errorString());
        // Created exclusively: an existing name, a link among them, makes the open fail.
        package = std::make_unique<QTemporaryFile>(
            QDir(privateDir->path()).filePath(QStringLiteral("update_") + folderName + QStringLiteral("_XXXXXX.zip")));
        if (!package->open())
            throw AppException(QStringLiteral("无法写入临时文件: ") + package->errorString());
        packagePath = package->fileName();
        co_await downloadPackage(info, *package, report);
        if (const auto t = alive.lock(); !t || !*t)
            throw AppException(QStringLiteral("更新已取消"));

        report(0.7, QStringLiteral("校验文件..."));
        const QString digest = co_await QtConcurrent::run(md5Of, packagePath);
        if (digest.isEmpty())
            throw AppException(QStringLiteral("无法读取安装包: ") + packagePath);
        if (digest != info.zipMd5.toLower())
            throw AppException(QStringLiteral("文件校验失败，MD5 不匹配"));

        report(0.75, QStringLiteral("解压文件..."));
        const QString versionDir = ensureUnderRoot(versionDirectory(info.version, info.buildNumber));
        const QString partialDir = ensureUnderRoot(QFileInfo(versionDir).absolutePath() + QStringLiteral("/.")
                                                   + folderName + QStringLiteral(".partial"));
        QDir(partialDir).removeRecursively();
        const QString unpackError =
            co_await QtConcurrent::run(extractInWorker, packagePath, partialDir, m_env.maxUnpackedBytes);
        if (const auto t = alive.lock(); !t || !*t)
            throw AppException(QStringLiteral("更新已取消"));
        if (!unpackError.isEmpty()) {
            QDir(partialDir).removeRecursively();
            throw AppException(unpackError);
        }
        extractPackage(partialDir, info);

        report(0.9, QStringLiteral("更新配置..."));
        updateCurrentVersion(folderName);

        report(0.95, QStringLiteral("清理临时文件..."));
        QFile::remove(packagePath);
        co_await cleanOldVersions();
        if (const auto t = alive.lock(); !t || !*t)
            co_return true; // installed; nobody is left to tell

        report(1.0, QStringLiteral("更新完成"));
        co_return true;
    } catch (const AppException &e) {
        qWarning().noquote() << QStringLiteral("Update failed: ") + e.message();
        report(0.0, QStringLiteral("更新失败: ") + e.toString());
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Update failed with unexpected error: ") + QString::fromUtf8(e.what());
        report(0.0, QStringLiteral("更新失败，请重试"));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Update failed with unexpected error: unknown");
        report(0.0, QStringLiteral("更新失败，请重试"));
    }
    if (!packagePath.isEmpty())
        QFile::remove(packagePath);
    co_return false;
}

QCoro::Task<> UpdateService::downloadPackage(const UpdateInfo &info, QFile &file, const ProgressCallback &report)
{
    const QString path = file.fileName();

    QNetworkRequest request{QUrl(info.zipUrl)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(m_env.downloadStallTimeoutMs);

    QString failure;
    const qint64 expected = info.zipSize;
    const bool allowHttp = m_env.allowLoopbackHttp;
    QNetworkReply *reply = m_downloadClient->get(request);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> guard(reply, [](QNetworkReply *r) {
        r->disconnect();
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    });

    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, allowHttp, &failure](const QUrl &url) {
        const QUrl target = reply->url().resolved(url);
        if (isAllowedPackageUrl(target, allowHttp)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            failure = QStringLiteral("下载地址重定向不安全: ") + target.toString();
            reply->abort();
        }
    });
    const auto drain = [reply, &file, &failure, expected] {
        if (!failure.isEmpty())
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Bodies of redirects are skipped; a followed redirect brings its own answer.
        if (status.isValid() && status.toInt() >= 300 && status.toInt() <= 399) {
            reply->readAll();
            return;
        }
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
            // Qt reports the error status itself; aborting here would report it twice.
            failure = QStringLiteral("下载失败: HTTP %1").arg(status.toInt());
            reply->readAll();
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        if (file.size() + chunk.size() > expected) {
            failure = QStringLiteral("文件大小不匹配: 超过 %1 字节").arg(expected);
            reply->abort();
            return;
        }
        if (file.write(chunk) != chunk.size()) {
            failure = QStringLiteral("无法写入临时文件: ") + file.fileName();
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [report](qint64 received, qint64 total) {
        if (total <= 0)
            return;
        const double fraction = double(received) / double(total);
        report(0.7 * fraction,
               QStringLiteral("下载中... ") + QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%'));
    });

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    drain();

    if (!failure.isEmpty())
        throw AppException(failure);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect that ended here was not followed: its target is not an accepted package address.
    if (status >= 300 && status <= 399) {
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        throw AppException(QStringLiteral("下载地址重定向不安全: ") + target.toString());
    }
    if (reply->error() != QNetworkReply::NoError)
        throw AppException(QStringLiteral("下载失败: ") + reply->errorString());
    if (status < 200 || status > 299)
        throw AppException(QStringLiteral("下载失败: HTTP %1").arg(status));
    if (!file.flush())
        throw AppException(QStringLiteral("无法写入临时文件: ") + path);
    const qint64 size = file.size();
    file.close();
    if (size != expected)
        throw AppException(QStringLiteral("文件大小不匹配: 期望 %1 字节，实际 %2 字节").arg(expected).arg(size));
}

void UpdateService::extractPackage(const QString &partialDir, const UpdateInfo &info)
{
    const QString client = partialDir + QLatin1Char('/') + QLatin1String(update_layout::kClientName);
    if (!QFileInfo(client).isFile()) {
        QDir(partialDir).removeRecursively();
        throw AppException(QStringLiteral("解压失败：主程序文件不存在"));
    }
#ifndef Q_OS_WIN
    QFile::setPermissions(client, QFile::permissions(client) | QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser
                                      | QFile::ExeUser);
#endif
    const QString versionDir = ensureUnderRoot(versionDirectory(info.version, info.buildNumber));
    if (QFileInfo::exists(versionDir)) {
        if (info.folderName() == runningVersionFolderName()) {
            QDir(partialDir).removeRecursively();
            throw AppException(QStringLiteral("无法覆盖正在运行的版本: ") + info.folderName());
        }
        const QString old = ensureUnderRoot(partialDir + QStringLiteral(".old"));
        QDir(old).removeRecursively();
        if (!QDir().rename(versionDir, old)) {
            QDir(partialDir).removeRecursively();
            throw AppException(QStringLiteral("无法替换版本目录: ") + versionDir);
        }
        QDir(old).removeRecursively();
    }
    if (!QDir().rename(partialDir, versionDir)) {
        QDir(partialDir).removeRecursively();
        throw AppException(QStringLiteral("无法创建版本目录: ") + versionDir);
    }
}

void UpdateService::updateCurrentVersion(const QString &folderName)
{
    const QString root = appDirectory();
    const QString path = ensureUnderRoot(root + QLatin1Char('/') + QLatin1String(update_layout::kCurrentFile));
    if (!QDir().mkpath(root))
        throw AppException(QStringLiteral("无法创建目录: ") + root);
    qInfo().noquote() << QStringLiteral("更新 current.json: ") + folderName;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppException(QStringLiteral("无法写入 ") + path);
    const QByteArray text = currentJsonText(folderName, utils::Clock::instance().now().toLocalTime());
    if (file.write(text) != text.size() || !file.commit())
        throw AppException(QStringLiteral("无法写入 ") + path);
}

QCoro::Task<> UpdateService::cleanOldVersions()
{
    QStringList doomed;
    try {
        const QString versionsPath = appDirectory() + QLatin1Char('/') + QLatin1String(update_layout::kVersionsDir);
        const QDir versions(versionsPath);
        if (!versions.exists())
            co_return;
        // Hidden entries (half-unpacked folders) are not versions.
        QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::stable_sort(names.begin(), names.end(),
                         [](const QString &a, const QString &b) { return update_version::compare(a, b) > 0; });

        QStringList keep;
        keep << runningVersionFolderName();
        QFile current(appDirectory() + QLatin1Char('/') + QLatin1String(update_layout::kCurrentFile));
        if (current.open(QIODevice::ReadOnly)) {
            const QJsonValue named = QJsonDocument::fromJson(current.readAll()).object().value(QLatin1String("version"));
            if (named.isString())
                keep << named.toString();
        }

        for (int i = kKeptVersions; i < names.size(); ++i) {
            const QString &name = names.at(i);
            if (!keep.contains(name))
                doomed << ensureUnderRoot(versions.absoluteFilePath(name));
        }
    } catch (const AppException &e) {
        qWarning().noquote() << QStringLiteral("Clean old versions failed: ") + e.message();
        co_return;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Clean old versions failed: ") + QString::fromUtf8(e.what());
        co_return;
    }
    if (doomed.isEmpty())
        co_return;
    // Removing whole client folders takes a while: off the GUI thread.
    QFuture<void> removal = QtConcurrent::run([doomed] {
        for (const QString &path : doomed) {
            const QString name = QFileInfo(path).fileName();
            if (!QDir(path).removeRecursively()) {
                qWarning().noquote() << QStringLiteral("Clean old versions failed: 无法删除 ") + name;
                continue;
            }
            qInfo().noquote() << QStringLiteral("Deleted old version: ") + name;
        }
    });
    co_await removal;
}

void UpdateService::restartApp()
{
    try {
        const QString root = appDirectory();
        const QString launcher = root + QLatin1Char('/') + QLatin1String(update_layout::kLauncherName);
        if (!QFileInfo(launcher).isFile())
            throw AppException(QStringLiteral("启动器不存在: ") + launcher);
        qInfo().noquote() << QStringLiteral("启动 Launcher: ") + launcher;
        const qint64 pid = m_env.processId > 0 ? m_env.processId : QCoreApplication::applicationPid();
        const QStringList args{QLatin1String(update_layout::kWaitPidArg), QString::number(pid)};
        const bool started = m_env.startDetached ? m_env.startDetached(launcher, args, root)
                                                 : QProcess::startDetached(launcher, args, root);
        if (!started)
            throw AppException(QStringLiteral("启动 Launcher 失败: ") + launcher);
        qInfo().noquote() << QStringLiteral("退出当前应用");
        if (m_env.exitProcess)
            m_env.exitProcess(0);
        else
            QCoreApplication::exit(0);
    } catch (const AppException &e) {
        qWarning().noquote() << QStringLiteral("重启应用失败: ") + e.message();
        throw;
    }
}
