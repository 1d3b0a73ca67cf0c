#include "service/media/media_loader.h"

#include "utils/clock.h"
#include "utils/scaled_image_read.h"
#include "utils/lifetime.h"

#include <QBuffer>
#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace {

MediaLoader *&installed()
{
    static MediaLoader *l = nullptr;
    return l;
}

QImage decodeBytes(const QByteArray &bytes, QSize shownSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize decoded;
    if (shownSize.isValid() && !shownSize.isEmpty()) {
        QSize own = reader.size();
        // The orientation may swap the sides.
        if (own.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            own.transpose();
        if (own.isValid() && (own.width() > shownSize.width() || own.height() > shownSize.height()))
            decoded = own.scaled(shownSize, Qt::KeepAspectRatio);
    }
    QImage image = utils::readScaled(reader, decoded);
    if (image.isNull())
        qDebug().noquote() << "[MediaLoader] cannot decode picture:" << reader.errorString();
    return image;
}

qint64 costOf(const QImage &image) { return qMax<qint64>(1, image.sizeInBytes()); }

// What a download keeps in memory at most: the network reads no further ahead than this.
constexpr qint64 kDownloadBufferBytes = 1024 * 1024;
// Failed addresses remembered at most; past it the oldest memories go first.
constexpr qsizetype kMaxFailedAddresses = 512;

qint64 freeSpaceFor(const QString &filePath)
{
    const QStorageInfo storage(QFileInfo(filePath).absolutePath());
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Why writing the file failed, as the file says: Qt reports a full disk (ENOSPC) as a resource
// error, a read-only or forbidden place (EROFS, EACCES) as an open or write error. (On Windows Qt
// reports a full disk as a write error: it is said as "cannot write".)
DownloadFailure writeFailureOf(const QFileDevice &file)
{
    return file.error() == QFileDevice::ResourceError ? DownloadFailure::diskFull : DownloadFailure::cannotWrite;
}

} // namespace

MediaLoader::MediaLoader(MediaLoaderOptions options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    m_images.setMaxCost(m_options.memoryCacheBytes);
}

QNetworkAccessManager &MediaLoader::network()
{
    // Made on the first fetch: the disk cache writes its folders when it is given them, and the
    // loader is made with the start-up graph, before the sign-in page is painted.
    if (m_network)
        return *m_network;
    m_network = std::make_unique<QNetworkAccessManager>();
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_options.diskCacheDir.isEmpty()) {
        auto *cache = new QNetworkDiskCache(m_network.get());
        cache->setCacheDirectory(m_options.diskCacheDir);
        cache->setMaximumCacheSize(m_options.diskCacheBytes);
        m_network->setCache(cache);
    }
    return *m_network;
}

MediaLoader::~MediaLoader() = default;

MediaLoader &MediaLoader::instance()
{
    if (MediaLoader *l = installed())
        return *l;
    static MediaLoader *fallback = [] {
        MediaLoaderOptions o;
        const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!base.isEmpty())
            o.diskCacheDir = base + QStringLiteral("/media");
        return new MediaLoader(o);
    }();
    return *fallback;
}

void MediaLoader::install(MediaLoader *loader) { installed() = loader; }

bool MediaLoader::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString MediaLoader::key(const QUrl &url, QSize size)
{
    return url.toString(QUrl::FullyEncoded) + QLatin1Char('#') + QString::number(size.width()) + QLatin1Char('x')
           + QString::number(size.height());
}

qint64 MediaLoader::memoryCacheBytes() const { return m_images.totalCost(); }

QImage MediaLoader::cached(const QUrl &url, QSize shownSize) const
{
    if (const QImage *hit = m_images.object(key(url, shownSize)))
        return *hit;
    return {};
}

QCoro::Task<std::optional<QByteArray>> MediaLoader::fetch(QUrl url)
{
    if (!isFetchable(url)) {
        qDebug().noquote() << "[MediaLoader] refused to fetch" << url.scheme() << "address";
        co_return std::nullopt;
    }
    const QString address = url.toString(QUrl::FullyEncoded);
    if (failedLately(address))
        co_return std::nullopt;
    co_return co_await fetchOnce(std::move(url));
}

bool MediaLoader::failedLately(const QString &address)
{
    const auto it = m_failed.find(address);
    if (it == m_failed.end())
        return false;
    if (utils::Clock::instance().nowMs() - it->atMs < it->forMs)
        return true;
    m_failed.erase(it);
    return false;
}

void MediaLoader::rememberFailure(const QString &address, int status)
{
    const qint64 now = utils::Clock::instance().nowMs();
    if (m_failed.size() >= kMaxFailedAddresses && !m_failed.contains(address)) {
        auto oldest = m_failed.begin();
        for (auto it = m_failed.begin(); it != m_failed.end(); ++it)
            if (it->atMs < oldest->atMs)
                oldest = it;
        m_failed.erase(oldest);
    }
    const bool missing = status == 404 || status == 410;
    m_failed.insert(address, Failed{now, missing ? m_options.missingMemoryMs : m_options.failureMemoryMs});
}

QCoro::Task<std::optional<QByteArray>> MediaLoader::fetchOnce(QUrl url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_options.timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QPointer<QNetworkReply> reply = network().get(request);
    const qint64 cap = m_options.maxBytes;
    bool tooLarge = false;
    // Stop a body past the cap as soon as it shows, whatever its declared length said.
    connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(), [reply, cap, &tooLarge](qint64 got, qint64 total) {
        if ((got > cap || total > cap) && reply && reply->isRunning()) {
            tooLarge = true;
            reply->abort();
        }
    });
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    const QString address = url.toString(QUrl::FullyEncoded);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        qDebug().noquote() << "[MediaLoader] answer larger than" << cap << "bytes refused";
        rememberFailure(address, status);
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        qDebug().noquote() << "[MediaLoader] fetch failed:" << status << reply->errorString();
        rememberFailure(address, status);
        co_return std::nullopt;
    }
    QByteArray body = reply->read(cap + 1);
    if (body.size() > cap) {
        rememberFailure(address, status);
        co_return std::nullopt;
    }
    m_failed.remove(address);
    co_return body;
}

QCoro::Task<DownloadFailure> MediaLoader::downloadToFile(QUrl url, QString filePath, DownloadProgress progress)
{
    if (!isFetchable(url)) {
        qDebug().noquote() << "[MediaLoader] refused to download" << url.scheme() << "address";
        co_return DownloadFailure::refused;
    }
    // Written beside the chosen name and put in its place only when complete.
    QSaveFile file(filePath);
    // Unbuffered: a write fails where the disk does, with its reason (a buffer would fail later,
    // in a flush whose reason the commit forgets).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qDebug().noquote() << "[MediaLoader] cannot write" << filePath << file.errorString();
        // Not the place for it (read-only, forbidden, not a folder); running out of file handles
        // is no full disk either.
        co_return DownloadFailure::cannotWrite;
    }
    QNetworkRequest request(url);
    // Any size: past the disk cache, straight to the file.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QPointer<QNetworkReply> reply = network().get(request);
    reply->setReadBufferSize(kDownloadBufferBytes);

    DownloadFailure failure = DownloadFailure::none;
    bool headChecked = false;
    qint64 total = -1;
    qint64 received = 0;
    utils::Timer idle;
    const qint64 idleMs = m_options.timeoutMs;
    const auto fail = [&](DownloadFailure why) {
        if (failure != DownloadFailure::none)
            return;
        failure = why;
        // On a later turn, not inside a handler: the abort finishes the reply, and that resumes
        // this coroutine, which would end under the handler's feet.
        QMetaObject::invokeMethod(
            reply.data(), [r = reply] { if (r && r->isRunning()) r->abort(); }, Qt::QueuedConnection);
    };
    const auto watchIdle = [&] { idle.start(idleMs, [&] { fail(DownloadFailure::stalled); }); };
    const auto checkHead = [&] {
        if (headChecked || !reply)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        headChecked = true;
        const int code = status.toInt();
        if (code < 200 || code >= 300) {
            fail(DownloadFailure::http);
            return;
        }
        bool known = false;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        total = known && declared >= 0 ? declared : -1;
        const qint64 free = freeSpaceFor(filePath);
        if (total > 0 && free >= 0 && free < total)
            fail(DownloadFailure::diskFull);
    };
    const auto drain = [&] {
        if (!reply)
            return;
        watchIdle();
        checkHead();
        if (failure != DownloadFailure::none || !headChecked)
            return;
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kDownloadBufferBytes);
            // A write cut short says nothing; the next one says why.
            qint64 written = 0;
            while (written < chunk.size()) {
                const qint64 n = file.write(chunk.constData() + written, chunk.size() - written);
                if (n <= 0)
                    break;
                written += n;
            }
            if (written != chunk.size()) {
                qDebug().noquote() << "[MediaLoader] writing" << filePath << "failed:" << file.errorString();
                fail(writeFailureOf(file));
                return;
            }
            received += chunk.size();
        }
        if (progress)
            progress(received, total);
    };
    const QMetaObject::Connection onHead = connect(reply.data(), &QNetworkReply::metaDataChanged, this, [&] {
        watchIdle();
        checkHead();
    });
    const QMetaObject::Connection onData = connect(reply.data(), &QNetworkReply::readyRead, this, drain);
    watchIdle();
    co_await qCoro(reply.data()).waitForFinished();
    disconnect(onHead);
    disconnect(onData);
    if (!reply) {
        file.cancelWriting();
        co_return DownloadFailure::linkDropped;
    }
    reply->deleteLater();
    if (failure == DownloadFailure::none) {
        drain();
        checkHead();
    }
    idle.stop();
    if (failure == DownloadFailure::none && !headChecked)
        failure = DownloadFailure::linkDropped;
    if (failure == DownloadFailure::none && reply->error() != QNetworkReply::NoError) {
        // An error status was handled with the head; what is left broke off on the way.
        failure = reply->error() == QNetworkReply::TimeoutError ? DownloadFailure::stalled
                                                                : DownloadFailure::linkDropped;
    }
    // A body cut short (a declared length counts the bytes as sent, before any decoding).
    if (failure == DownloadFailure::none && total >= 0 && received < total && reply->rawHeader("Content-Encoding").isEmpty())
        failure = DownloadFailure::linkDropped;
    if (failure == DownloadFailure::none && !file.commit()) {
        qDebug().noquote() << "[MediaLoader] saving" << filePath << "failed:" << file.errorString();
        failure = writeFailureOf(file);
    }
    if (failure != DownloadFailure::none) {
        file.cancelWriting();
        qDebug().noquote() << "[MediaLoader] download failed:" << int(failure) << reply->errorString();
    } else {
        m_failed.remove(url.toString(QUrl::FullyEncoded));
    }
    co_return failure;
}

QCoro::Task<QImage> MediaLoader::decode(QByteArray bytes, QSize shownSize)
{
    if (bytes.isEmpty())
        co_return QImage();
    QFuture<QImage> work = QtConcurrent::run(decodeBytes, std::move(bytes), shownSize);
    co_return co_await work;
}

QCoro::Task<QImage> MediaLoader::image(QUrl url, QSize shownSize)
{
    const QString k = key(url, shownSize);
    if (const QImage *hit = m_images.object(k))
        co_return *hit;
    const std::optional<QByteArray> bytes = co_await fetch(url);
    if (!bytes)
        co_return QImage();
    QImage decoded = co_await decode(*bytes, shownSize);
    if (!decoded.isNull()) {
        const qint64 cost = costOf(decoded);
        if (cost <= m_images.maxCost())
            m_images.insert(k, new QImage(decoded), cost);
    }
    co_return decoded;
}

void MediaLoader::requestImage(const QUrl &url, QSize shownSize, QObject *context, ImageCallback done)
{
    const utils::LifetimeGuard guard = utils::guard(context);
    auto deliver = [guard, done = std::move(done)](const QImage &img) {
        if (guard && done)
            done(img);
    };
    if (const QImage *hit = m_images.object(key(url, shownSize))) {
        deliver(*hit);
        return;
    }
    const QString k = key(url, shownSize);
    auto &waiting = m_waiting[k];
    waiting.push_back(std::move(deliver));
    if (waiting.size() > 1)
        return; // one fetch for every widget showing the same picture
    [](MediaLoader *loader, QUrl url, QSize size, QString k) -> QCoro::Task<> {
        const utils::LifetimeGuard alive = utils::guard(loader);
        QImage img;
        try {
            img = co_await loader->image(url, size);
        } catch (...) {
            qWarning() << "[MediaLoader] image load failed";
        }
        if (!alive)
            co_return;
        const auto callbacks = loader->m_waiting.take(k);
        for (const auto &cb : callbacks)
            cb(img);
    }(this, url, shownSize, k);
}

#include "moc_media_loader.cpp"
