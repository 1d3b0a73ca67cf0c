#pragma once

// The work behind the avatar cropper: the picture as loaded (EXIF orientation applied),
// quarter turns, the square frame, and the 200 × 200 JPEG written to the temporary folder.

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

namespace avatar_crop {

inline constexpr int kOutputSide = 200;
inline constexpr int kJpegQuality = 80;
inline constexpr qreal kMinFrame = 100;
inline constexpr qreal kInitialFrom = 0.1;
inline constexpr qreal kInitialTo = 0.9;

// The picture of a file, upright as its EXIF orientation says; a null image when unreadable.
QImage loadUpright(const QString &file);

// Turned by quarter turns: negative to the left (counter-clockwise), positive to the right.
QImage rotated(const QImage &image, int quarterTurns);
// A rectangle of an image of `size` after one quarter turn to the left or right.
QRectF rotateRect(const QRectF &rect, QSize size, bool left);

// The initial square: the largest square centred in the 10 %–90 % area of the picture.
QRectF initialFrame(QSize imageSize);
// The smallest frame side for a picture: 100 pixels, or the picture's shorter side when smaller.
qreal minFrameSide(QSize imageSize);
// Keeps a square frame inside the picture and at least the smallest side.
QRectF clampFrame(const QRectF &frame, QSize imageSize);

// Lossless PNG bytes of the area; throws std::runtime_error("Failed to encode cropped image")
// when no bytes come out.
QByteArray encodeArea(const QImage &image, const QRectF &frame);
// PNG (or any picture) bytes to the 200 × 200 JPEG at quality 80; throws
// std::runtime_error("Failed to decode image") for bytes that are no picture.
QByteArray toAvatarJpeg(const QByteArray &pictureBytes);
// "cropped_<ms>.jpg" in dir.
QString outputPath(const QString &dir, qint64 nowMs);
// Writes bytes to path, replacing a file of that name; throws std::runtime_error on failure.
void writeFile(const QString &path, const QByteArray &bytes);

// The whole processing of a frame of the turned picture: encoding, scaling and writing run
// on a worker. Returns the written file; throws with the step's message.
QCoro::Task<QString> crop(QImage image, QRectF frame, QString tempDir, qint64 nowMs);

} // namespace avatar_crop
