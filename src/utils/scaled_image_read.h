#pragma once

// A picture read at a smaller size. The decoders scale while they read, which keeps a large
// photo cheap; Qt's PNG decoder, though, scales colours without weighting them by their alpha,
// so the transparent black around a light shape comes out as dark edges and streaks. A
// picture with an alpha channel is therefore read whole and scaled premultiplied.

#include <QImage>
#include <QSize>

class QImageReader;

namespace utils {

// The picture of `reader` at `size` (as shown, after the reader's own orientation); an
// invalid or empty size reads it as it is. A null image when it cannot be read.
QImage readScaled(QImageReader &reader, QSize size);

} // namespace utils
