/*
 * Carries out one update as a single coroutine: check the version and address, download, verify
 * the digest, unpack, move into place, switch current.json and prune old folders. Each step throws
 * on failure, and install turns that into a log line, a progress text and a false result. Hashing,
 * unpacking and deleting run on worker threads with copied arguments, while the rest stays with
 * the caller. The order matters: current.json changes only once the new folder is complete, and
 * pruning reads current.json afterwards. After the awaits in install the lifetime guard is tested
 * before any member is used again.
 */
#include "service/update/update_installer.h"

#include "service/update/update_layout.h"
#include "service/update/update_version.h"
#include "service/update/update_zip.h"
#include "utils/clock.h"
#include "utils/ordered_json.h"
#include "utils/result.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>

namespace {

// Worker-side steps take copies only and report failures as text.
QString md5Of(const QString &path)
{
    QFile f(path);
    // An empty text stands for a file that could not be read; a real digest is always 32 hex
    // digits.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Returns an empty text on success and the failure message otherwise, so no exception has to cross
// from the worker thread to the awaiting coroutine.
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

UpdateInstaller::UpdateInstaller(const UpdateEnvironment &env, utils::LifetimeGuard guard)
    : m_env(env), m_guard(std::move(guard))
{
}

UpdateInstaller::~UpdateInstaller() = default;

// Built anew on each call from the environment, so no cached path can go stale.
UpdateInstallLayout UpdateInstaller::layout() const
{
    return UpdateInstallLayout(m_env.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                              : m_env.executablePath);
}

QNetworkAccessManager &UpdateInstaller::downloadClient()
{
    if (!m_downloadClient)
        m_downloadClient = std::make_unique<QNetworkAccessManager>();
    return *m_downloadClient;
}

// Accepts https for any host, and plain http only when the flag is set and the host is this
// machine. It is used for the first address and again for each redirect target.
bool UpdateInstaller::isAllowedPackageUrl(const QUrl &url, bool allowLoopbackHttp)
{
    // Relative addresses have no host and are refused here.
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

QByteArray UpdateInstaller::currentJsonText(const QString &folderName, const QDateTime &localTime)
{
    // Qt's clock has millisecond resolution, so the microsecond digits are always zero and left out.
    const QString stamp = localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return OrderedJson().add(QStringLiteral("version"), folderName).add(QStringLiteral("updated_at"), stamp).toJson();
}

// Both parameters are taken by value because the coroutine outlives the call that started it.
// Exceptions thrown by the steps end in the handlers below, so the caller learns of a failure
// through the false result.
QCoro::Task<bool> UpdateInstaller::install(UpdateInfo info, ProgressCallback progress)
{
    // Copied into the coroutine's own frame, so it can still be asked after the installer itself
    // is gone.
    const utils::LifetimeGuard alive = m_guard;
    // A named std::function: a lambda converted inside a co_await expression would
    // be a temporary there, which GCC 12 can destroy twice.
    const ProgressCallback report = [progress](double fraction, const QString &status) {
        if (!progress)
            return;
        // A throwing listener must not fail the install, nor escape from the handlers below, which
        // report as well.
        try {
            progress(fraction, status);
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Update progress listener failed");
        }
    };
    // Stays empty until the file is open; the cleanup at the end relies on that.
    QString packagePath;
    // A folder of our own (owner-only) holds the package: nothing planted in the shared
    // temporary folder is followed or overwritten, and it all goes when this run ends.
    std::unique_ptr<QTemporaryDir> privateDir;
    // Declared after privateDir and so destroyed before it: the file goes first, then the folder
    // around it.
    std::unique_ptr<QTemporaryFile> package;
    try {
        report(0.0, QStringLiteral("准备下载..."));
        // Repeated here although fromJson checks the same, since UpdateInfo is a plain struct that
        // a caller can fill by hand, and both values become part of a folder name.
        if (!update_version::isSafeVersionText(info.version) || info.buildNumber < 0)
            throw AppException(QStringLiteral("版本号格式无效: ") + info.version);
        if (!isAllowedPackageUrl(QUrl(info.zipUrl), m_env.allowLoopbackHttp))
            throw AppException(QStringLiteral("下载地址不安全: ") + info.zipUrl);
        const QString folderName = info.folderName();
        const UpdateInstallLayout paths = layout();
        // Fail before touching the disk when the version folder would leave the install root.
        paths.ensureUnderRoot(paths.versionDirectory(info.version, info.buildNumber));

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
        // The download works on references to info, the file and report; they all live in this
        // frame, which stays suspended until it ends.
        co_await downloadPackage(info, *package, report);
        if (!alive)
            throw AppException(QStringLiteral("更新已取消"));

        report(0.7, QStringLiteral("校验文件..."));
        // Hashing a large package would block the event loop, so it runs on a worker with its own
        // copy of the path.
        const QString digest = co_await QtConcurrent::run(md5Of, packagePath);
        if (!alive)
            throw AppException(QStringLiteral("更新已取消"));
        // Tested before the comparison so that a read error is not reported as a mismatch.
        if (digest.isEmpty())
            throw AppException(QStringLiteral("无法读取安装包: ") + packagePath);
        // toHex yields lower case, so an upper-case digest from the manifest has to be lowered to
        // match.
        if (digest != info.zipMd5.toLower())
            throw AppException(QStringLiteral("文件校验失败，MD5 不匹配"));

        report(0.75, QStringLiteral("解压文件..."));
        const QString versionDir = paths.ensureUnderRoot(paths.versionDirectory(info.version, info.buildNumber));
        const QString partialDir = paths.ensureUnderRoot(QFileInfo(versionDir).absolutePath() + QStringLiteral("/.")
                                                   + folderName + QStringLiteral(".partial"));
        // Clears what an interrupted run may have left, so its files do not mix with the new ones.
        QDir(partialDir).removeRecursively();
        const QString unpackError =
            co_await QtConcurrent::run(extractInWorker, packagePath, partialDir, m_env.maxUnpackedBytes);
        if (!alive)
            throw AppException(QStringLiteral("更新已取消"));
        if (!unpackError.isEmpty()) {
            QDir(partialDir).removeRecursively();
            throw AppException(unpackError);
        }
        // Must come before updateCurrentVersion: if the move throws, current.json still names the
        // version it named before.
        movePackageIntoPlace(partialDir, info);

        report(0.9, QStringLiteral("更新配置..."));
        updateCurrentVersion(folderName);

        report(0.95, QStringLiteral("清理临时文件..."));
        QFile::remove(packagePath);
        // Runs after current.json is switched, so the folder just installed is among the names it
        // keeps. It logs the failures it catches, as the install itself is already done.
        co_await cleanOldVersions();
        if (!alive)
            co_return true; // installed; nobody is left to tell

        report(1.0, QStringLiteral("更新完成"));
        co_return true;
    } catch (const AppException &e) {
        // AppException texts are written for the user and passed on; other exceptions are logged
        // in detail, but the listener only gets a general text.
        qWarning().noquote() << QStringLiteral("Update failed: ") + e.message();
        report(0.0, QStringLiteral("更新失败: ") + e.toString());
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Update failed with unexpected error: ") + QString::fromUtf8(e.what());
        report(0.0, QStringLiteral("更新失败，请重试"));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Update failed with unexpected error: unknown");
        report(0.0, QStringLiteral("更新失败，请重试"));
    }
    // Reached only on failure, since the success path returns inside the try block.
    if (!packagePath.isEmpty())
        QFile::remove(packagePath);
    co_return false;
}

// Writes the body to the file as it arrives and throws unless exactly info.zipSize bytes were
// received. The parameters are references, so the caller has to keep them alive until the task
// ends.
QCoro::Task<> UpdateInstaller::downloadPackage(const UpdateInfo &info, QFile &file, const ProgressCallback &report)
{
    const QString path = file.fileName();

    QNetworkRequest request{QUrl(info.zipUrl)};
    // With this policy Qt holds each redirect until redirectAllowed is emitted, which lets the
    // handler below check the target first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(m_env.downloadStallTimeoutMs);

    // Holds the reason found by the handlers. It is set before abort(), because aborting can emit
    // further signals at once, and drain then returns early instead of replacing the reason.
    QString failure;
    const qint64 expected = info.zipSize;
    const bool allowHttp = m_env.allowLoopbackHttp;
    QNetworkReply *reply = downloadClient().get(request);
    // The handlers refer to locals of this coroutine, so they are disconnected before the abort
    // can signal them. Being declared after failure, the guard is also destroyed before it.
    // deleteLater is used because the reply may still be in the middle of emitting a signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> guard(reply, [](QNetworkReply *r) {
        r->disconnect();
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    });

    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, allowHttp, &failure](const QUrl &url) {
        // A redirect may be relative: /files/a.zip is resolved against the address that sent it
        // before the check.
        const QUrl target = reply->url().resolved(url);
        if (isAllowedPackageUrl(target, allowHttp)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            failure = QStringLiteral("下载地址重定向不安全: ") + target.toString();
            reply->abort();
        }
    });
    // Moves the bytes waiting in the reply to the file. It runs on each readyRead and once more
    // after the end, and an empty read is harmless.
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
        // Checked before writing, so the file never grows past the announced size: with 1000
        // expected and 900 stored, a chunk of 200 makes 1100 and aborts the download.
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
        // The total is -1 when the server sends no length; no percentage can be given then.
        if (total <= 0)
            return;
        const double fraction = double(received) / double(total);
        // The download fills the first 0.7 of the bar: 25 of 100 MB reports 0.175 with the text
        // "25.0%". The verify step then starts at 0.7.
        report(0.7 * fraction,
               QStringLiteral("下载中... ") + QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%'));
    });

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    // Picks up bytes that arrived with the end of the transfer, and records an HTTP error status
    // that came without a body.
    drain();

    // Comes before the reply's own error, because after an abort that would only say the operation
    // was cancelled.
    if (!failure.isEmpty())
        throw AppException(failure);
    // Without an HTTP answer the attribute is invalid and gives 0; the network error below is then
    // thrown first.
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
    // Buffered bytes can still fail to reach the disk, for example when it is full, so this is
    // checked before the size is trusted.
    if (!file.flush())
        throw AppException(QStringLiteral("无法写入临时文件: ") + path);
    const qint64 size = file.size();
    file.close();
    // Too long a body was stopped in drain, so this catches a short one, such as 990 of 1000
    // bytes.
    if (size != expected)
        throw AppException(QStringLiteral("文件大小不匹配: 期望 %1 字节，实际 %2 字节").arg(expected).arg(size));
}

// Renames the unpacked folder to its final name, replacing an installed copy of the same version
// unless that copy is running. The partial folder is removed on each failure thrown after a check
// or rename here.
void UpdateInstaller::movePackageIntoPlace(const QString &partialDir, const UpdateInfo &info)
{
    const UpdateInstallLayout paths = layout();
    const QString client = partialDir + QLatin1Char('/') + QLatin1String(update_layout::kClientName);
    // Verified before an existing version is touched, so a package without the client cannot
    // displace a working copy.
    if (!QFileInfo(client).isFile()) {
        QDir(partialDir).removeRecursively();
        throw AppException(QStringLiteral("解压失败：主程序文件不存在"));
    }
#ifndef Q_OS_WIN
    // Adds read and execute for the owner to whatever the unpacked file has, as the client must be
    // startable.
    QFile::setPermissions(client, QFile::permissions(client) | QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser
                                      | QFile::ExeUser);
#endif
    const QString versionDir = paths.ensureUnderRoot(paths.versionDirectory(info.version, info.buildNumber));
    if (QFileInfo::exists(versionDir)) {
        if (info.folderName() == paths.runningVersionFolderName()) {
            QDir(partialDir).removeRecursively();
            throw AppException(QStringLiteral("无法覆盖正在运行的版本: ") + info.folderName());
        }
        // The old copy is first renamed aside rather than deleted in place: if the rename fails,
        // nothing of it has been lost yet.
        const QString old = paths.ensureUnderRoot(partialDir + QStringLiteral(".old"));
        // A leftover of that name would make the rename fail.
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

void UpdateInstaller::updateCurrentVersion(const QString &folderName)
{
    const UpdateInstallLayout paths = layout();
    const QString root = paths.appDirectory();
    const QString path = paths.ensureUnderRoot(paths.currentFile());
    if (!QDir().mkpath(root))
        throw AppException(QStringLiteral("无法创建目录: ") + root);
    qInfo().noquote() << QStringLiteral("更新 current.json: ") + folderName;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a reader sees either
    // the old text or the new one, never a part.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppException(QStringLiteral("无法写入 ") + path);
    const QByteArray text = currentJsonText(folderName, utils::Clock::instance().now().toLocalTime());
    // After a short write commit is not reached, and the destructor drops the temporary file,
    // leaving the previous current.json.
    if (file.write(text) != text.size() || !file.commit())
        throw AppException(QStringLiteral("无法写入 ") + path);
}

// Collects the folders to delete first, then removes them on a worker. Errors while collecting end
// the cleanup with a log line, and nothing has been deleted by then.
QCoro::Task<> UpdateInstaller::cleanOldVersions()
{
    QStringList doomed;
    try {
        const UpdateInstallLayout paths = layout();
        const QDir versions(paths.versionsDirectory());
        if (!versions.exists())
            co_return;
        // Hidden entries (half-unpacked folders) are not versions.
        QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::stable_sort(names.begin(), names.end(),
                         [](const QString &a, const QString &b) { return update_version::compare(a, b) > 0; });

        QStringList keep;
        // Empty when the client runs outside a version folder; it then matches no entry.
        keep << paths.runningVersionFolderName();
        QFile current(paths.currentFile());
        if (current.open(QIODevice::ReadOnly)) {
            // Unreadable JSON gives an empty object here, so no name is added.
            const QJsonValue named = QJsonDocument::fromJson(current.readAll()).object().value(QLatin1String("version"));
            if (named.isString())
                keep << named.toString();
        }

        // The names are sorted from highest to lowest version, so with five folders and
        // kKeptVersions at 3 only indexes 3 and 4 are candidates. The running version and the one
        // named in current.json stay even there, so more than three folders can remain.
        for (int i = kKeptVersions; i < names.size(); ++i) {
            const QString &name = names.at(i);
            if (!keep.contains(name))
                doomed << paths.ensureUnderRoot(versions.absoluteFilePath(name));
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
                // One folder that cannot be removed does not keep the others from being tried.
                continue;
            }
            qInfo().noquote() << QStringLiteral("Deleted old version: ") + name;
        }
    });
    // No member is used after this point, so resuming is fine even if the installer has gone
    // meanwhile.
    co_await removal;
}

