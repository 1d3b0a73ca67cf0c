/*
 * Turns a message's media path into a request to the shared MediaLoader, and a suggested file name
 * into one a disk accepts. The three loading calls pass their path through fetchUrl first and
 * report a refused one through done without touching the loader. Otherwise the work runs
 * asynchronously and the result goes to done, tied to the life of ctx. The naming helpers are
 * plain string work: saveSuggestion puts the result of safeFileName into a folder.
 */
#include "presentation/chat/history/message/message_media.h"

#include "utils/app_constants.h"

#include "service/media/media_loader.h"
#include "utils/bloc.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>

namespace message_media {

QUrl fetchUrl(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QUrl url(AppConstants::fullUrl(path));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

void loadImage(const QString &path, QObject *ctx, std::function<void(QImage)> done, QSize shownSize)
{
    const QUrl url = fetchUrl(path);
    if (!url.isValid()) {
        // A refused path is answered at once, before this call returns, so callers must be ready
        // for done to run inside the call.
        done(QImage());
        return;
    }
    MediaLoader::instance().requestImage(url, shownSize, ctx, [done](const QImage &img) { done(img); });
}

void fetchBytes(const QString &path, QObject *ctx, std::function<void(std::optional<QByteArray>)> done)
{
    const QUrl url = fetchUrl(path);
    if (!url.isValid()) {
        done(std::nullopt);
        return;
    }
    utils::fireAndForget("message_media", [url, guard = QPointer<QObject>(ctx), done]() -> QCoro::Task<> {
        auto bytes = co_await MediaLoader::instance().fetch(url);
        // ctx may have been destroyed while the fetch was suspended; the QPointer is then null and
        // the result is dropped.
        if (guard)
            done(std::move(bytes));
    });
}

void download(const QString &path, const QString &filePath, QObject *ctx, std::function<void(DownloadFailure)> done,
              std::function<void(qint64, qint64)> progress)
{
    const QUrl url = fetchUrl(path);
    if (!url.isValid()) {
        done(DownloadFailure::refused);
        return;
    }
    const QPointer<QObject> guard(ctx);
    MediaLoader::DownloadProgress shown;
    // Wrapped only when the caller passed a callback, since calling an empty std::function throws.
    if (progress) {
        shown = [guard, progress](qint64 received, qint64 total) {
            if (guard)
                progress(received, total);
        };
    }
    utils::fireAndForget("message_media", [url, filePath, guard, done, shown]() -> QCoro::Task<> {
        const DownloadFailure failure = co_await MediaLoader::instance().downloadToFile(url, filePath, shown);
        if (guard)
            done(failure);
    });
}

QString failureNotice(const QString &failed, DownloadFailure why)
{
    switch (why) {
    case DownloadFailure::diskFull:
        return failed + QStringLiteral("：磁盘空间不足");
    case DownloadFailure::linkDropped:
        return failed + QStringLiteral("：网络连接中断");
    case DownloadFailure::stalled:
        return failed + QStringLiteral("：网络连接超时");
    case DownloadFailure::cannotWrite:
        return failed + QStringLiteral("：无法写入所选位置");
    // These reasons add nothing to the notice: the caller's text is returned unchanged.
    case DownloadFailure::none:
    case DownloadFailure::refused:
    case DownloadFailure::http:
        break;
    }
    return failed;
}

QString saveSuggestion(const QString &suggested)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt returns an empty string when it cannot determine the download folder.
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(safeFileName(suggested));
}

// The order of steps matters: "C:\tmp\..a?b.txt " becomes "..a?b.txt ", then "..ab.txt ", then
// "..ab.txt" and at last "ab.txt". The folder part must go before the character filter, which
// would drop the separators and glue the folder names onto the file name.
QString safeFileName(const QString &suggested)
{
    QString name = suggested;
    const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    QString out;
    for (const QChar c : name) {
        const auto cat = c.category();
        const ushort u = c.unicode();
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F ||
                          u == 0x061C;
        // Invisible controls can disguise an extension: with U+202E before it, "gpj.exe" is
        // displayed as "exe.jpg".
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || bidi)
            continue;
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            continue;
        out += c;
    }
    out = out.trimmed();
    // Windows ignores dots and spaces at the end of a name, so the saved file would be called
    // something else.
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    // A leading dot hides a file on Unix; this also reduces ".." to nothing.
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    static const QStringList reserved{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL"),
                                      QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
                                      QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
                                      QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
                                      QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
                                      QStringLiteral("LPT8"), QStringLiteral("LPT9")};
    // Windows reserves device names even with an extension, in any case, so the part before the
    // first dot is compared: "con.tar.gz" gives "CON" and becomes "_con.tar.gz".
    const QString stem = out.section(QLatin1Char('.'), 0, 0).toUpper();
    if (reserved.contains(stem))
        out.prepend(QLatin1Char('_'));
    if (out.isEmpty())
        out = QStringLiteral("download");
    return out;
}

} // namespace message_media
