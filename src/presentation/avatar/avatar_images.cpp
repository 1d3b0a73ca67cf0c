/*
 * Resolves media paths to pictures held in memory and draws them cut to an avatar's shape.
 * picture() answers from the loader's cache or files the caller under a key of address and size
 * and starts one load for it; onLoaded() then takes that key's waiters and tells them, and they
 * ask again to get the picture. paint() stands apart from the loads: it takes whatever picture it
 * is given, null included, and keeps the shaped result in QPixmapCache.
 */
#include "presentation/avatar/avatar_images.h"

#include "service/media/media_loader.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>

namespace {
const QString kDefaultAsset = QStringLiteral(":/images/header_default.png");
constexpr QRgb kNoAssetFill = theme::kGreyPale;
} // namespace

AvatarImages::AvatarImages(MediaLoader *loader, QObject *parent) : QObject(parent), m_loader(loader) {}

QUrl AvatarImages::addressOf(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QUrl url(AppConstants::fullUrl(path));
    return MediaLoader::isFetchable(url) ? url : QUrl();
}

QImage AvatarImages::picture(const QString &path, int pixels, QObject *receiver, const QString &tag,
                             std::function<void()> arrived)
{
    const QUrl url = addressOf(path);
    // The loader is held by a QPointer, so it also reads as null after its destruction, and the
    // caller is left with the default asset.
    if (!url.isValid() || !m_loader || pixels <= 0)
        return {};
    const QSize size(pixels, pixels);
    QImage hit = m_loader->cached(url, size);
    if (!hit.isNull())
        return hit;
    // The size is part of the key: one address asked at 40 and at 80 pixels makes two loads, with
    // separate waiters and separate failure times.
    const QString key = url.toString(QUrl::FullyEncoded) + QLatin1Char('#') + QString::number(pixels);
    const qint64 now = utils::Clock::instance().nowMs();
    // With a failure noted at 100000 ms, an ask at 159999 gets a null image and one at 160000 goes
    // on to load again.
    if (const auto failed = m_failedAt.constFind(key); failed != m_failedAt.cend() && now - *failed < kRetryAfterMs)
        return {};

    // Read before the next line, because operator[] inserts an entry and every key would then look
    // as if its load were running.
    const bool running = m_waiting.contains(key);
    auto &waiters = m_waiting[key];
    if (receiver) {
        auto same = std::find_if(waiters.begin(), waiters.end(),
                                 [&](const Waiter &w) { return w.receiver == receiver && w.tag == tag; });
        // A repeated ask swaps in the newer callback, so a row painted many times during one load
        // is told once.
        if (same != waiters.end())
            same->arrived = std::move(arrived);
        else
            waiters.push_back(Waiter{receiver, tag, std::move(arrived)});
    }
    if (running)
        return {};
    ++m_loadsStarted;
    // The waiter is filed before the request goes out, so the callback finds it however soon it
    // comes.
    m_loader->requestImage(url, size, this, [this, key](const QImage &image) { onLoaded(key, image); });
    return {};
}

void AvatarImages::onLoaded(const QString &key, const QImage &image)
{
    // Taken out before the callbacks run: one that calls picture() again may change m_waiting, but
    // not the list walked here.
    const std::vector<Waiter> waiters = m_waiting.take(key);
    // A failure is only noted with its time; the waiters are dropped without being called.
    if (image.isNull()) {
        // Cleared before the insert, so the hash stays within kMaxFailures; the forgotten keys may
        // be loaded again at once.
        if (m_failedAt.size() >= kMaxFailures)
            m_failedAt.clear();
        m_failedAt.insert(key, utils::Clock::instance().nowMs());
        return;
    }
    m_failedAt.remove(key);
    for (const Waiter &w : waiters)
        if (w.receiver && w.arrived)
            w.arrived();
}

// Uses QImage because QPixmap belongs to the GUI thread; the decoded image itself is dropped.
void AvatarImages::loadAhead() { QImage(kDefaultAsset).isNull(); }

QPixmap AvatarImages::defaultPicture(int pixels)
{
    static QHash<int, QPixmap> scaled;
    if (const auto it = scaled.constFind(pixels); it != scaled.cend())
        return *it;
    const QPixmap asset(kDefaultAsset);
    QPixmap out;
    if (!asset.isNull()) {
        // Expanding covers the square in both directions: a 200 by 100 asset asked at 40 becomes
        // 80 by 40.
        out = asset.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    } else {
        out = QPixmap(pixels, pixels);
        out.fill(QColor::fromRgba(kNoAssetFill));
    }
    scaled.insert(pixels, out);
    return out;
}

void AvatarImages::paint(QPainter &p, const QRectF &r, AvatarShape shape, qreal radius, const QImage &picture,
                         const QColor &background)
{
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(qMax(1, qRound(r.width() * dpr)), qMax(1, qRound(r.height() * dpr)));
    // Shaped once per picture, size and shape: clipping to the shape's path costs more than
    // the rest of a row's paint, for every row painted.
    const QString key = QStringLiteral("avatar:%1:%2x%3:%4:%5:%6:%7")
                            .arg(picture.isNull() ? 0 : picture.cacheKey())
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(int(shape))
                            .arg(radius)
                            .arg(dpr)
                            .arg(background.alpha() > 0 ? background.rgba() : 0u);
    QPixmap shaped;
    if (!QPixmapCache::find(key, &shaped)) {
        QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
        // Lets the painter below work in logical units: a 40 by 40 box at ratio 1.5 fills 60 by 60
        // pixels.
        out.setDevicePixelRatio(dpr);
        out.fill(Qt::transparent);
        {
            // The painter must end before the image is moved into the pixmap, hence the inner
            // block.
            QPainter q(&out);
            const QRectF box(QPointF(0, 0), r.size());
            q.setRenderHint(QPainter::Antialiasing);
            q.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            if (shape == AvatarShape::circle)
                clip.addEllipse(box);
            else
                clip.addRoundedRect(box, radius, radius);
            if (background.alpha() > 0)
                q.fillPath(clip, background);
            q.setClipPath(clip);
            const int side = qMax(pixels.width(), pixels.height());
            if (picture.isNull()) {
                q.drawPixmap(box, defaultPicture(side), QRectF(0, 0, side, side));
            } else {
                // Cropped to fill: the middle of the picture in the box's proportions.
                const QSizeF src = box.size().scaled(QSizeF(picture.size()), Qt::KeepAspectRatio);
                // For a 300 by 200 picture in a square box, src is 200 by 200 and the crop starts
                // at x 50, y 0.
                const QRectF from((picture.width() - src.width()) / 2, (picture.height() - src.height()) / 2,
                                  src.width(), src.height());
                q.drawImage(box, picture, from);
            }
        }
        shaped = QPixmap::fromImage(std::move(out));
        QPixmapCache::insert(key, shaped);
    }
    p.drawPixmap(r.topLeft(), shaped);
}
