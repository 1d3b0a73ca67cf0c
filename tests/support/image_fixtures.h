#pragma once

// Picture files for the composer's tests, written on the fly: JPEGs with an EXIF orientation,
// transparent PNGs, GIFs, WebPs, padded and corrupt files.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

namespace image_fixtures {

inline QByteArray encode(const QImage &img, const char *format, int quality = -1)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, format);
    if (quality >= 0)
        w.setQuality(quality);
    w.write(img);
    return out;
}

// A two-colour picture (left half red, right half blue) so orientation can be checked.
inline QImage halves(int w, int h, bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, x < w / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    return img;
}

// Inserts an EXIF block with the given orientation tag (6 = turn 90 degrees clockwise).
inline QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray tiff;
    tiff += QByteArray("II*\0", 4);
    tiff += QByteArray("\x08\0\0\0", 4);        // first IFD at offset 8
    tiff += QByteArray("\x01\0", 2);            // one entry
    tiff += QByteArray("\x12\x01\x03\0", 4);    // tag 0x0112, type SHORT
    tiff += QByteArray("\x01\0\0\0", 4);        // count 1
    tiff += char(orientation & 0xFF);
    tiff += char(orientation >> 8);
    tiff += QByteArray("\0\0", 2);
    tiff += QByteArray("\0\0\0\0", 4);          // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    const int len = int(app1.size()) + 2;
    QByteArray seg;
    seg += char(0xFF);
    seg += char(0xE1);
    seg += char((len >> 8) & 0xFF);
    seg += char(len & 0xFF);
    seg += app1;
    return jpeg.left(2) + seg + jpeg.mid(2);
}

// Qt reads GIF but cannot write it: a 1 x 1 red GIF89a, byte for byte.
inline QByteArray tinyGif()
{
    static const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                          0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                                          0x44, 0x01, 0x00, 0x3B};
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file of exactly `size` bytes: the picture followed by padding that decoders ignore.
inline bool writePadded(const QString &path, const QByteArray &bytes, qint64 size)
{
    if (!write(path, bytes))
        return false;
    QFile f(path);
    return f.resize(size);
}

} // namespace image_fixtures
