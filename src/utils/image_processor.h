#pragma once

// Makes pictures fit for sending: big or unusual pictures are decoded, fitted into
// 2000 x 2000 and re-encoded as JPEG (quality 85) in the temporary folder. The decoding and
// encoding run on a short-lived worker of their own; the bytes are copied in and out.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct ProcessResult {
    bool success = false;
    std::optional<QString> file;
    std::optional<QString> error;
};

class ImageProcessor {
public:
    static constexpr qint64 kMaxBytes = 5242880;
    static constexpr int kMaxSide = 2000;
    static constexpr int kJpegQuality = 85;

    static QCoro::Task<bool> needsProcessing(QString path);
    static QCoro::Task<ProcessResult> processImage(QString path);

    // Synchronous forms of the two steps, for the worker and for tests.
    static bool needsProcessingNow(const QString &path);
    // Decode (EXIF orientation applied), fit, white under transparency, JPEG. None when undecodable.
    static std::optional<QByteArray> transform(QByteArray bytes);
    // The size a picture of `size` is scaled to (unchanged when it fits).
    static QSize targetSize(QSize size);
};
