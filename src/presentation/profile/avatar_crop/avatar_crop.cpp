/*
 * Turns a picture and a square frame into a small JPEG on disk. The geometry helpers work in
 * picture pixels and keep the frame square and inside the picture. crop() chains encodeArea,
 * toAvatarJpeg, outputPath and writeFile on a worker thread. Each step reports failure by
 * throwing, and crop() carries the message back to the awaiting coroutine.
 */
#include "presentation/profile/avatar_crop/avatar_crop.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

namespace avatar_crop {

QImage loadUpright(const QString &file)
{
    QImageReader reader(file);
    // Has to be set before read(), which applies the orientation while decoding.
    reader.setAutoTransform(true);
    return reader.read();
}

QImage rotated(const QImage &image, int quarterTurns)
{
    // The remainder of a negative number is negative in C++, so 4 is added: -1 becomes 3, and
    // three clockwise quarters equal one to the left.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0 || image.isNull())
        return image;
    return image.transformed(QTransform().rotate(90.0 * turns));
}

// size is the picture's size before the turn. In a 400 × 300 picture, (10, 20, 100, 100) turned
// left becomes (20, 290, 100, 100), since 400 - 110 = 290.
QRectF rotateRect(const QRectF &r, QSize size, bool left)
{
    // Left: (x, y) -> (y, w - x). Right: (x, y) -> (h - y, x).
    if (left)
        return QRectF(r.top(), size.width() - r.right(), r.height(), r.width());
    return QRectF(size.height() - r.bottom(), r.left(), r.height(), r.width());
}

qreal minFrameSide(QSize imageSize)
{
    return std::min<qreal>(kMinFrame, std::min(imageSize.width(), imageSize.height()));
}

QRectF initialFrame(QSize s)
{
    const QRectF area(s.width() * kInitialFrom, s.height() * kInitialFrom, s.width() * (kInitialTo - kInitialFrom),
                      s.height() * (kInitialTo - kInitialFrom));
    // For 1000 × 500 the area is 800 × 400, giving a side of 400 at (300, 50). For 110 × 110 the
    // area's 88 is raised to the minimum of 100.
    const qreal side = std::max(std::min(area.width(), area.height()), minFrameSide(s));
    const QRectF square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    return clampFrame(square, s);
}

QRectF clampFrame(const QRectF &frame, QSize s)
{
    const qreal maxSide = std::min(s.width(), s.height());
    // minFrameSide never exceeds the shorter side, so the bounds stay ordered as std::clamp
    // requires. Fixing the side first also keeps the upper limits for x and y from going below
    // zero.
    const qreal side = std::clamp(std::min(frame.width(), frame.height()), minFrameSide(s), qreal(maxSide));
    const qreal x = std::clamp(frame.left(), 0.0, s.width() - side);
    const qreal y = std::clamp(frame.top(), 0.0, s.height() - side);
    return QRectF(x, y, side, side);
}

QByteArray encodeArea(const QImage &image, const QRectF &frame)
{
    // toAlignedRect rounds outward, so a fractional frame may come out a pixel wider than high or
    // reach past the edge; the intersection trims the latter.
    const QImage area = image.copy(frame.toAlignedRect().intersected(image.rect()));
    QByteArray bytes;
    if (!area.isNull()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(area))
            bytes.clear();
    }
    if (bytes.isEmpty())
        throw std::runtime_error("Failed to encode cropped image");
    return bytes;
}

QByteArray toAvatarJpeg(const QByteArray &pictureBytes)
{
    QImage picture;
    if (!picture.loadFromData(pictureBytes))
        throw std::runtime_error("Failed to decode image");
    // JPEG has no alpha channel, so it is dropped first. Ignoring the aspect ratio gives exactly
    // 200 × 200 even when the area is a pixel off square.
    QImage square = picture.convertToFormat(QImage::Format_RGB32)
                        .scaled(kOutputSide, kOutputSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(square))
        throw std::runtime_error("Failed to encode image");
    return jpeg;
}

QString outputPath(const QString &dir, qint64 nowMs)
{
    return QDir(dir).filePath(QStringLiteral("cropped_%1.jpg").arg(nowMs));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile replaces the target only on commit(), so a failed write leaves an existing file
    // untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("Failed to write " + path.toStdString());
}

QCoro::Task<QString> crop(QImage image, QRectF frame, QString tempDir, qint64 nowMs)
{
    // An exception on the worker comes back as its message.
    struct Outcome {
        QString path;
        QString error;
    };
    auto future = QtConcurrent::run([image, frame, tempDir, nowMs]() -> Outcome {
        try {
            const QByteArray png = encodeArea(image, frame);
            const QByteArray jpeg = toAvatarJpeg(png);
            const QString path = outputPath(tempDir, nowMs);
            writeFile(path, jpeg);
            return Outcome{path, {}};
        } catch (const std::exception &e) {
            return Outcome{{}, QString::fromUtf8(e.what())};
        }
    });
    const Outcome out = co_await future;
    if (!out.error.isEmpty())
        throw std::runtime_error(out.error.toStdString());
    co_return out.path;
}

} // namespace avatar_crop
