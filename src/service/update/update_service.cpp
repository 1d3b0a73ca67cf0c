/*
 * Owns the process-wide update service: it checks for newer versions at startup, periodically and
 * on a broadcast, and passes install and path questions to its installer. The triggers all go
 * through checkUpdate, and a find is stored and announced by storeFound. Coroutines take a
 * lifetime guard before their first await and test it afterwards, because the service can be
 * replaced while they are suspended. restartApp is the final step after an install: it starts the
 * launcher, then ends this process.
 */
#include "service/update/update_service.h"

#include "api/http_client.h"
#include "service/update/update_layout.h"
#include "service/update/update_version.h"
#include "utils/application_end.h"
#include "utils/bloc.h"

#include "build_config.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <vector>

namespace {

// Function-local, so the slot exists from its first use, whichever file asks first.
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

// The services' download managers run a thread of their own: released with the application
// object, not among the static destructors after it (their thread then crashes at exit).
void releaseServices()
{
    retired().clear();
    instanceSlot().reset();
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

} // namespace

// Creates the service on first use with an empty environment, so each part falls back to its
// default. It does so again if the slot has been emptied.
UpdateService &UpdateService::instance()
{
    auto &slot = instanceSlot();
    if (!slot) {
        utils::releaseWithTheApplication(&releaseServices);
        slot.reset(new UpdateService(UpdateEnvironment{}));
    }
    return *slot;
}

// Replaces the service. References obtained earlier from instance() keep pointing to the parked
// one, which no longer stores or announces finds.
UpdateService &UpdateService::resetInstance(UpdateEnvironment env)
{
    auto &slot = instanceSlot();
    if (slot) {
        // Suspended checks see their guard turn false when they resume. The timers are stopped
        // separately, since their callbacks hold a plain pointer to the old service and would
        // start new work on it.
        slot->m_lifetime.end();
        slot->m_autoUpdateTimer.stop();
        slot->m_startupTimer.stop();
        retired().push_back(std::move(slot));
    }
    utils::releaseWithTheApplication(&releaseServices);
    slot.reset(new UpdateService(std::move(env)));
    return *slot;
}

UpdateService::UpdateService(UpdateEnvironment env) : m_env(std::move(env)) {}

UpdateService::~UpdateService()
{
    m_lifetime.end();
}

// Returns the version text with the build number parsed from its text form. It is read anew on
// each call and does not depend on initVersion.
QPair<QString, qint64> UpdateService::readPlatformVersion() const
{
    QPair<QString, QString> raw = m_env.platformVersion
        ? m_env.platformVersion()
        : QPair<QString, QString>(QString::fromUtf8(build_config::kAppVersion), QString::number(build_config::kBuildNumber));
    return {raw.first, update_version::parseBuildNumber(raw.second)};
}

// Nothing here suspends; the version is recorded and the periodic check armed before the first
// return to the caller.
QCoro::Task<> UpdateService::initVersion()
{
    const auto [version, build] = readPlatformVersion();
    m_currentVersion = version;
    m_currentBuildNumber = build;
    qInfo().noquote() << QStringLiteral("当前版本: ") + currentVersionString();
    startAutoUpdateTimer();
    co_return;
}

// Needs both values from initVersion; before that it answers with the "unknown" text.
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
        // The found version is dropped here; periodic finds become visible through storeFound
        // alone, not through the startup callback.
        utils::fireAndForget("UpdateService", [this]() -> QCoro::Task<> { co_await checkUpdateOnStartup(); });
    });
}

// Calling it again replaces the callback and starts the delay anew, so one pending check remains.
void UpdateService::scheduleStartupCheck(std::function<void(const UpdateInfo &)> onFound)
{
    m_onStartupFound = std::move(onFound);
    m_startupCheckWaiting = true;
    m_startupTimer.start(kStartupCheckDelayMs, [this] { runStartupCheck(); });
}

void UpdateService::runStartupCheck()
{
    // Taking the flag and clearing it in one step means one scheduling leads to at most one check,
    // even if this is called both directly and by the timer.
    if (!std::exchange(m_startupCheckWaiting, false))
        return;
    m_startupTimer.stop();
    // The callback is copied into the lambda, so a later scheduleStartupCheck cannot swap it while
    // this check is suspended.
    utils::fireAndForget("UpdateService", [this, onFound = m_onStartupFound]() -> QCoro::Task<> {
        const utils::LifetimeGuard alive = m_lifetime.guard();
        const auto found = co_await checkUpdateOnStartup();
        // Skipped if the service was replaced during the check, even though the lambda still holds
        // the callback.
        if (found && alive && onFound)
            onFound(*found);
    });
}

void UpdateService::storeFound(const UpdateInfo &info)
{
    // Set before publishing, so a listener that reacts at once already finds the details.
    m_updateInfo = info;
    hasUpdate.publish(true);
}

// An empty result covers three cases: no newer version, a failed check, which is logged, and a
// service that ended meanwhile. The find is returned but not stored; the callers decide on that.
QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkUpdate()
{
    const utils::LifetimeGuard alive = m_lifetime.guard();
    const auto fetch = m_env.fetchManifest ? m_env.fetchManifest : std::function(fetchManifestFromBackend);
    try {
        // Kept in a named variable rather than awaited as a temporary, for the compiler reason
        // given at fetchManifestFromBackend.
        QCoro::Task<Result<QJsonValue>> request = fetch();
        Result<QJsonValue> answer = co_await request;
        // Comes before readPlatformVersion, which uses members.
        if (!alive)
            co_return std::nullopt;
        // Thrown so that a failed request takes the same logging path as a malformed answer.
        if (answer.isFailure())
            throw AppException(answer.message());
        if (!answer.data().isObject())
            throw AppException(QStringLiteral("数据解析失败: 版本信息不是对象"));
        const QJsonObject json = answer.data().toObject();
        // Version and build are read alone first. The remaining keys are validated by fromJson
        // only when the offer is newer, so an answer without zip_url is no error for a client that
        // is up to date.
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

// Despite its name it also serves the periodic timer. It stores a find and returns it too, which
// lets runStartupCheck call its listener.
QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkUpdateOnStartup()
{
    const utils::LifetimeGuard alive = m_lifetime.guard();
    try {
        auto found = co_await checkUpdate();
        if (!alive)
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

// Same check and storage as at startup, but the caller gets no result; listeners learn of a find
// through hasUpdate.
QCoro::Task<> UpdateService::checkUpdateFromBroadcast()
{
    const utils::LifetimeGuard alive = m_lifetime.guard();
    try {
        qInfo().noquote() << QStringLiteral("收到应用更新广播通知，触发更新检查");
        auto found = co_await checkUpdate();
        if (!alive || !found)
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
    return UpdateInstaller::isAllowedPackageUrl(url, allowLoopbackHttp);
}

QByteArray UpdateService::currentJsonText(const QString &folderName, const QDateTime &localTime)
{
    return UpdateInstaller::currentJsonText(folderName, localTime);
}

QString UpdateService::appDirectory() const
{
    return m_installer.layout().appDirectory();
}

QString UpdateService::versionDirectory(const QString &version, qint64 buildNumber) const
{
    return m_installer.layout().versionDirectory(version, buildNumber);
}

// The installer reports failures through progress and the result. current.json then names the new
// version, but this process keeps running the old one until restartApp.
QCoro::Task<bool> UpdateService::downloadAndUpdate(UpdateInfo info, ProgressCallback progress)
{
    return m_installer.install(std::move(info), std::move(progress));
}

// Starts the launcher and ends this process only if that worked; otherwise the application keeps
// running and the caller gets the exception.
void UpdateService::restartApp()
{
    try {
        const UpdateInstallLayout paths = m_installer.layout();
        const QString root = paths.appDirectory();
        const QString launcher = paths.launcher();
        if (!QFileInfo(launcher).isFile())
            throw AppException(QStringLiteral("启动器不存在: ") + launcher);
        qInfo().noquote() << QStringLiteral("启动 Launcher: ") + launcher;
        // The launcher receives this process's id as two arguments, e.g. --wait-pid 4242. Zero or
        // a negative value in the environment means the real id.
        const qint64 pid = m_env.processId > 0 ? m_env.processId : QCoreApplication::applicationPid();
        const QStringList args{QLatin1String(update_layout::kWaitPidArg), QString::number(pid)};
        const bool started = m_env.startDetached ? m_env.startDetached(launcher, args, root)
                                                 : QProcess::startDetached(launcher, args, root);
        if (!started)
            throw AppException(QStringLiteral("启动 Launcher 失败: ") + launcher);
        qInfo().noquote() << QStringLiteral("退出当前应用");
        // QCoreApplication::exit only asks the event loop to stop, so this method still returns to
        // its caller.
        if (m_env.exitProcess)
            m_env.exitProcess(0);
        else
            QCoreApplication::exit(0);
    } catch (const AppException &e) {
        qWarning().noquote() << QStringLiteral("重启应用失败: ") + e.message();
        // Logged here and passed on, so the caller can tell the user that the restart did not
        // happen.
        throw;
    }
}
