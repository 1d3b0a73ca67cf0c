#include "ui/raster_threads.h"

#include <QColor>
#include <QImage>
#include <QPainter>

namespace ui {

namespace {
// The engine hands out a band per 64 lines of one call (up to 256 lines a call); gradients
// and opaque fills are not banded, a translucent colour is.
constexpr int kWidth = 16;
constexpr int kLines = 1024;
constexpr int kAlpha = 100;
} // namespace

void startRasterThreads()
{
    QImage image(kWidth, kLines, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(0, 0, 0, kAlpha));
}

} // namespace ui
