#pragma once

// Avatars through the one media loader. A media path is completed with fullUrl and fetched only
// over http or https; until its picture is in memory, when it fails and when there is no
// address, the default asset is painted. Rows of a list ask with their own tag and are told
// when their picture arrived, so a list repaints only those rows; pictures come from the
// loader's memory cache afterwards, and a failed one is not asked for again for a minute.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class MediaLoader;
class QPainter;
class QRectF;

enum class AvatarShape { rounded, circle };

class AvatarImages : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRetryAfterMs = 60'000;
    // Failed pictures remembered at most; older ones are forgotten all at once.
    static constexpr int kMaxFailures = 2048;

    // Without a loader nothing is fetched and every avatar shows the default asset.
    explicit AvatarImages(MediaLoader *loader, QObject *parent = nullptr);

    // The address a media path is fetched from: fullUrl of it, invalid unless http or https.
    static QUrl addressOf(const QString &path);

    // The picture of path decoded `pixels` wide, or a null image. With a null image a load is
    // started when none runs for it (and it did not fail within the last minute); `arrived`
    // runs once the picture is in, only while receiver lives. Asks of the same receiver and tag
    // during one load are joined.
    QImage picture(const QString &path, int pixels, QObject *receiver, const QString &tag, std::function<void()> arrived);

    // The default asset, `pixels` wide.
    static QPixmap defaultPicture(int pixels);
    // Reads the default asset once on the calling thread (a worker): the first picture read
    // scans the image-format plug-ins, which then need not happen in the first paint of a list.
    static void loadAhead();
    // Paints picture cropped to fill r, or the default asset when it is null, inside the shape,
    // over background (filled inside the shape, for a picture with transparent parts).
    static void paint(QPainter &p, const QRectF &r, AvatarShape shape, qreal radius, const QImage &picture,
                      const QColor &background = Qt::transparent);

    // Loads started so far (a picture shown again must not be fetched again), and running now.
    int loadsStarted() const { return m_loadsStarted; }
    int pending() const { return int(m_waiting.size()); }

private:
    struct Waiter {
        QPointer<QObject> receiver;
        QString tag;
        std::function<void()> arrived;
    };
    void onLoaded(const QString &key, const QImage &image);

    QPointer<MediaLoader> m_loader;
    QHash<QString, std::vector<Waiter>> m_waiting;
    QHash<QString, qint64> m_failedAt;
    int m_loadsStarted = 0;
};
