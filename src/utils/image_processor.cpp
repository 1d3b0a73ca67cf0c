/*
 * Decides whether a picture must be converted and, if so, turns it into a JPEG in a new temporary
 * file. The check looks at file size and extension. The conversion reads the file in a coroutine,
 * hands the bytes to the thread pool for decoding, scaling and encoding, then writes the result
 * from the coroutine. Worker failures come back as an empty optional and file errors are thrown
 * and caught in processImage; both end as a ProcessResult with an error text. No mutable state is
 * shared between calls.
 */
#include "utils/image_processor.h"

#include "utils/scaled_image_read.h"
#include "utils/temp_files.h"

#include <QBuffer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSet>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <exception>

namespace {

const QSet<QString> &exoticExtensions()
{
    // Entries must be lower case, because extensionOf lowers the text that is looked up here.
    static const QSet<QString> set{QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tiff"),
                                   QStringLiteral("tif"), QStringLiteral("bmp"), QStringLiteral("gif")};
    return set;
}

// Takes what follows the last dot: "photo.HEIC" gives "heic". A path without a dot gives an empty
// text, which is not in the set.
QString extensionOf(const QString &path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1).toLower();
}

QString mb(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 2); }

// A rotation by 90 or 270 degrees swaps the sides the user sees.
bool swapsSides(QImageIOHandler::Transformations t) { return t & QImageIOHandler::TransformationRotate90; }

QImage flattenOnWhite(const QImage &img)
{
    // JPEG has no alpha channel, so transparent pixels need a background before encoding; opaque
    // images skip the extra copy.
    if (!img.hasAlphaChannel())
        return img;
    QImage out(img.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, img);
    // The painter must let go of the image before it is returned.
    p.end();
    return out;
}

std::optional<QByteArray> transformImpl(QByteArray bytes)
{
    // The buffer points at `bytes` and the reader at the buffer, so both must outlive the
    // decoding.
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setAutoTransform(true);
    // The size as stored, before any rotation. It is invalid when the format cannot tell it
    // without decoding; the size is then taken from the decoded image.
    const QSize raw = reader.size();
    QSize shown = raw;
    if (raw.isValid() && swapsSides(reader.transformation()))
        shown.transpose();
    // Decoding straight at the target size keeps a 24-megapixel photo cheap.
    const QSize target = raw.isValid() ? ImageProcessor::targetSize(raw) : QSize();
    QSize decoded;
    if (target.isValid() && target != raw)
        decoded = swapsSides(reader.transformation()) ? target.transposed() : target;
    QImage img = utils::readScaled(reader, decoded);
    if (img.isNull()) {
        qDebug().noquote() << QStringLiteral("无法解码图片");
        return std::nullopt;
    }
    if (!raw.isValid())
        shown = img.size();
    qDebug().noquote() << QStringLiteral("原始尺寸: ") + QString::number(shown.width()) + QLatin1Char('x') +
                              QString::number(shown.height());
    // Works on the sides as the user sees them: a photo stored as 4000 x 3000 with a quarter turn
    // is shown as 3000 x 4000 and becomes 1500 x 2000.
    const QSize wanted = ImageProcessor::targetSize(shown);
    if (wanted != shown) {
        qDebug().noquote() << QStringLiteral("调整尺寸: ") + QString::number(wanted.width()) + QLatin1Char('x') +
                                  QString::number(wanted.height());
    }
    // Covers a decode that did not land on the wanted size, for instance because the size was
    // unknown beforehand. The aspect ratio can be ignored since `wanted` already carries it.
    if (img.size() != wanted)
        img = img.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    img = flattenOnWhite(img);

    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpg");
    writer.setQuality(ImageProcessor::kJpegQuality);
    if (!writer.write(img)) {
        qDebug().noquote() << QStringLiteral("后台处理错误: ") + writer.errorString();
        return std::nullopt;
    }
    // Too large a result is logged but still returned; no second pass at a lower quality follows.
    if (jpeg.size() > ImageProcessor::kMaxBytes)
        qDebug().noquote() << QStringLiteral("警告: 处理后文件仍超过 5MB (") + mb(jpeg.size()) + QStringLiteral(" MB)");
    return jpeg;
}

} // namespace

// One factor serves both sides, so the proportions stay: 6000 x 4000 gives f = 1/3 and 2000 x
// 1333. A side of exactly kMaxSide still fits.
QSize ImageProcessor::targetSize(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    if (w <= kMaxSide && h <= kMaxSide)
        return size;
    const double longer = w > h ? w : h;
    const double f = kMaxSide / longer;
    // std::lround rounds halves away from zero.
    return QSize(int(std::lround(w * f)), int(std::lround(h * f)));
}

bool ImageProcessor::needsProcessingNow(const QString &path)
{
    const QFileInfo info(path);
    // A missing file counts as needing processing; processImage then fails to open it and returns
    // the error text.
    if (!info.exists()) {
        qDebug().noquote() << QStringLiteral("检查图片失败: ") + QStringLiteral("file not found: ") + path;
        return true;
    }
    // Exactly kMaxBytes still passes. The kind is judged by extension, not by content.
    return info.size() > kMaxBytes || exoticExtensions().contains(extensionOf(path));
}

// Nothing is awaited, so the file check runs on the calling thread.
QCoro::Task<bool> ImageProcessor::needsProcessing(QString path) { co_return needsProcessingNow(path); }

// Catches everything, so no exception crosses from the worker into the future; the caller sees an
// empty optional and the details go to the log.
std::optional<QByteArray> ImageProcessor::transform(QByteArray bytes)
{
    try {
        return transformImpl(std::move(bytes));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("后台处理错误: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("后台处理错误: unknown");
    }
    return std::nullopt;
}

QCoro::Task<ProcessResult> ImageProcessor::processImage(QString path)
{
    QElapsedTimer watch;
    watch.start();
    qDebug().noquote() << QStringLiteral("开始处理图片: ") + path;
    try {
        QFile file(path);
        const qint64 oldSize = file.size();
        qDebug().noquote() << QStringLiteral("原始文件大小: ") + mb(oldSize) + QStringLiteral(" MB");
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        QByteArray bytes = file.readAll();
        file.close();

        // The worker gets its own copy of the bytes and hands back its own JPEG bytes.
        QFuture<std::optional<QByteArray>> job = QtConcurrent::run(&ImageProcessor::transform, std::move(bytes));
        // The coroutine is suspended here while the worker runs; `path` is a by-value parameter so
        // that it survives the wait.
        const std::optional<QByteArray> jpeg = co_await job;
        if (!jpeg) {
            ProcessResult failed;
            failed.error = QStringLiteral("图片处理失败");
            co_return failed;
        }

        const QString out = utils::createUniqueTempFile(QStringLiteral("processed_") + utils::tempTimeStamp(),
                                                        QStringLiteral(".jpg"));
        if (out.isEmpty())
            throw std::runtime_error("cannot create a temporary file");
        QFile target(out);
        // A short write counts as a failure too, and the file is removed so that no partial JPEG
        // stays behind.
        if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate) || target.write(*jpeg) != jpeg->size()) {
            // Read before close(), which clears the error text.
            const QString err = target.errorString();
            target.close();
            QFile::remove(out);
            throw std::runtime_error(err.toStdString());
        }
        target.close();

        const qint64 newSize = jpeg->size();
        qDebug().noquote() << QStringLiteral("处理完成: ") + mb(newSize) + QStringLiteral(" MB");
        qDebug().noquote() << QStringLiteral("处理耗时: ") + QString::number(watch.elapsed()) + QStringLiteral(" ms");
        // The share saved: 10 MB down to 2 MB gives 80.0, and a file that grew gives a negative
        // number. The test avoids dividing by zero.
        const double ratio = oldSize > 0 ? (1.0 - double(newSize) / double(oldSize)) * 100.0 : 0.0;
        qDebug().noquote() << QStringLiteral("压缩率: ") + QString::number(ratio, 'f', 1) + QStringLiteral("%");
        ProcessResult ok;
        ok.success = true;
        // The file is left in place on success; its path goes to the caller.
        ok.file = out;
        co_return ok;
    } catch (const std::exception &e) {
        const QString err = QString::fromUtf8(e.what());
        qDebug().noquote() << QStringLiteral("图片处理错误: ") + err;
        ProcessResult failed;
        failed.error = err;
        co_return failed;
    }
}
