#pragma once

// The one loader of every picture and file the client shows: avatars, thumbnails, previews,
// downloads. One network manager with a disk cache, http and https only, a time-out and a size
// cap for what is held in memory (a download to a file streams to disk instead, uncapped), a
// memory cache of decoded images bounded in bytes, and decoding at the shown size on a worker
// thread. Widgets never own a network manager; they ask this.

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

// How a download to a file ended.
enum class DownloadFailure {
    none,
    refused,     // not an http or https address
    http,        // an answer other than 2xx
    linkDropped, // the connection broke off before the whole body was in
    stalled,     // nothing arrived for the loader's time-out
    diskFull,    // no room for it where it was to go
    cannotWrite, // the file could not be written there for another reason
};

struct MediaLoaderOptions {
    int timeoutMs = 15000;
    // A failed address is not asked for again this long (by any view, at any size): an answer
    // that says the file is not there (404, 410) for longer than any other failure.
    qint64 missingMemoryMs = 10LL * 60 * 1000;
    qint64 failureMemoryMs = 60 * 1000;
    qint64 maxBytes = 20LL * 1024 * 1024;
    qint64 memoryCacheBytes = 64LL * 1024 * 1024;
    // Empty: no disk cache (tests).
    QString diskCacheDir;
    qint64 diskCacheBytes = 256LL * 1024 * 1024;
};

class MediaLoader : public QObject {
    Q_OBJECT
public:
    using ImageCallback = std::function<void(const QImage &)>;

    explicit MediaLoader(MediaLoaderOptions options = {}, QObject *parent = nullptr);
    ~MediaLoader() override;

    // The client's loader: the installed one, else one made on first use with a disk cache in
    // the user's cache folder.
    static MediaLoader &instance();
    // Installs `loader` (not owned) as the client's loader; nullptr goes back to the default.
    static void install(MediaLoader *loader);

    static bool isFetchable(const QUrl &url);

    // The body of a 2xx answer, at most maxBytes long; none on any failure, and without asking
    // while the address's last failure is remembered (a success, or a download, forgets it).
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url);
    // Received bytes and the total the answer declared (-1 when it declared none).
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    // Streams the body of a 2xx answer into filePath as it arrives, whatever its size: only a
    // download that time-out drops is one that delivers nothing for that long. The file shows
    // under its name only once complete (an existing one stays as it was until then); after a
    // failure nothing of the download is left behind.
    QCoro::Task<DownloadFailure> downloadToFile(QUrl url, QString filePath, DownloadProgress progress = {});
    // Decoded at most `shownSize` pixels large (kept in proportion; an empty size keeps the
    // picture's own), EXIF orientation applied. A null image on any failure.
    QCoro::Task<QImage> image(QUrl url, QSize shownSize = {});
    // Callback form for widgets: `done` runs on the GUI thread only while `context` lives.
    void requestImage(const QUrl &url, QSize shownSize, QObject *context, ImageCallback done);
    // A decoded image already in memory, or a null one.
    QImage cached(const QUrl &url, QSize shownSize = {}) const;

    // Decodes bytes on a worker thread (shared with pasted and received pictures).
    static QCoro::Task<QImage> decode(QByteArray bytes, QSize shownSize);

    qint64 memoryCacheBytes() const;

private:
    static QString key(const QUrl &url, QSize size);
    QCoro::Task<std::optional<QByteArray>> fetchOnce(QUrl url);
    QNetworkAccessManager &network();
    // Whether the address failed within its memory; an expired memory is dropped.
    bool failedLately(const QString &address);
    void rememberFailure(const QString &address, int status);

    struct Failed {
        qint64 atMs = 0;
        qint64 forMs = 0;
    };

    MediaLoaderOptions m_options;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QCache<QString, QImage> m_images;
    // Requests for the same picture and size share one fetch and one decode.
    QHash<QString, std::vector<std::function<void(const QImage &)>>> m_waiting;
    // Addresses that failed lately, so that every paint does not ask the network again.
    QHash<QString, Failed> m_failed;
};
