#include "service/media/media_loader.h"

#include "utils/lifetime.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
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
    if (shownSize.isValid() && !shownSize.isEmpty()) {
        QSize own = reader.size();
        // The orientation may swap the sides before the scaled size applies.
        if (own.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            own.transpose();
        if (own.isValid() && (own.width() > shownSize.width() || own.height() > shownSize.height()))
            reader.setScaledSize(own.scaled(shownSize, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull())
        qDebug().noquote() << "[MediaLoader] cannot decode picture:" << reader.errorString();
    return image;
}

qint64 costOf(const QImage &image) { return qMax<qint64>(1, image.sizeInBytes()); }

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
    co_return co_await fetchOnce(std::move(url));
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
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        qDebug().noquote() << "[MediaLoader] answer larger than" << cap << "bytes refused";
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        qDebug().noquote() << "[MediaLoader] fetch failed:" << status << reply->errorString();
        co_return std::nullopt;
    }
    QByteArray body = reply->read(cap + 1);
    if (body.size() > cap)
        co_return std::nullopt;
    co_return body;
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
