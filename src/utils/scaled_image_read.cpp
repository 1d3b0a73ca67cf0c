/*
 * Picks one of two ways to shrink a picture: formats without alpha are scaled by the reader, those
 * with alpha after a full read.
 */
#include "utils/scaled_image_read.h"

#include <QImageReader>
#include <QPixelFormat>

namespace utils {

QImage readScaled(QImageReader &reader, QSize size)
{
    if (!size.isValid() || size.isEmpty())
        return reader.read();
    const QImage::Format format = reader.imageFormat();
    const bool alpha = format != QImage::Format_Invalid && QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha;
    if (!alpha) {
        // The scaled size applies before the orientation turns the picture.
        QSize read = size;
        // This flag is also part of the 270-degree turn. A picture to be shown at 300x400 is read
        // at 400x300, then turned.
        if (reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            read.transpose();
        reader.setScaledSize(read);
        return reader.read();
    }
    const QImage whole = reader.read();
    if (whole.isNull() || whole.size() == size)
        return whole;
    // Premultiplied colours make transparent pixels weigh nothing in the smoothing.
    return whole.convertToFormat(QImage::Format_ARGB32_Premultiplied).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace utils
