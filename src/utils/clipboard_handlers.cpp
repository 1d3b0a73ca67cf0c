/*
 * Turns a clipboard offer, or QMimeData handed in directly, into a list of file paths or
 * DocumentFile entries. The has… checks only look at the offer, while the readClipboard… calls
 * take a snapshot of it and pass that to readImages() or readDocuments(). These filter file
 * references by extension and copy them one after another on a worker thread; pictures, whether
 * copied or saved from image data, then go through preparePicture(). A file that fails inside a
 * loop is logged and left out, so the others still arrive in their offered order.
 */
#include "clipboard_handlers.h"

#include "utils/image_processor.h"
#include "utils/temp_files.h"

#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>

namespace attachment_kinds {

// Without a dot the whole input comes back in lower case, so a bare "PNG" and "a.PNG" both give
// "png".
QString extensionOf(const QString &nameOrPath)
{
    const int dot = nameOrPath.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? nameOrPath : nameOrPath.mid(dot + 1)).toLower();
}

bool isPictureExtension(const QString &ext)
{
    static const QSet<QString> set{"png", "jpg", "jpeg", "gif", "bmp", "webp", "heic", "heif", "tiff", "tif"};
    return set.contains(ext.toLower());
}

bool isDocumentExtension(const QString &ext)
{
    // Every entry needs a branch in getDocumentType() as well; one added only here would be
    // accepted but typed as unknown.
    static const QSet<QString> set{"txt", "md", "rtf", "doc", "docx", "wps", "xls",
                                   "xlsx", "et", "ppt", "pptx", "dps", "pdf", "csv"};
    return set.contains(ext.toLower());
}

} // namespace attachment_kinds

namespace {

using attachment_kinds::isDocumentExtension;
using attachment_kinds::isPictureExtension;

// The returned data belongs to the clipboard and may go away when its contents change, so it must
// not be held across a co_await.
const QMimeData *systemClipboard()
{
    auto *cb = QGuiApplication::clipboard();
    return cb ? cb->mimeData() : nullptr;
}

// Unlike extensionOf(), this cuts the path down to its file name first and gives an empty string
// when there is no dot: "/a.b/readme" yields "", not "b/readme".
QString pathExtension(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QStringList localFiles(const QMimeData *data)
{
    QStringList out;
    if (!data || !data->hasUrls())
        return out;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            out << url.toLocalFile();
    return out;
}

// Copies into a folder of its own, so the copy keeps the user's file name (the name the
// receiver sees) and two pastes within one millisecond never meet.
QCoro::Task<QString> copyToTemp(QString source, int number)
{
    // removeTempCopy() recognises a copy's own folder by the "clipboard_" prefix, so the two must
    // change together or emptied folders stay behind.
    const QString dir = utils::createUniqueTempDir(QStringLiteral("clipboard_") + utils::tempTimeStamp() +
                                                   QLatin1Char('_') + QString::number(number));
    if (dir.isEmpty())
        throw std::runtime_error("cannot create a temporary folder");
    const QString target = dir + QLatin1Char('/') + QFileInfo(source).fileName();
    // The paths are captured by value because the copy runs on a pool thread while this coroutine
    // is suspended.
    QFuture<bool> job = QtConcurrent::run([source, target] { return QFile::copy(source, target); });
    const bool copied = co_await job;
    if (!copied) {
        // Removes the folder together with any partial copy; the exception then ends up in the
        // reader's inner catch, which skips just this file.
        QDir(dir).removeRecursively();
        throw std::runtime_error(("cannot copy " + source).toStdString());
    }
    co_return target;
}

// Deletes a temporary picture that a processed one has replaced. rmdir() removes only an empty
// folder, so one that still holds something else is left in place.
void removeTempCopy(const QString &file)
{
    const QFileInfo info(file);
    const QString dir = info.absolutePath();
    if (!QFile::remove(file)) {
        qDebug().noquote() << QStringLiteral("删除原始文件失败: ") + file;
        return;
    }
    // The copy's own folder goes with it; the temporary folder itself stays.
    if (QFileInfo(dir).fileName().startsWith(QLatin1String("clipboard_")))
        QDir().rmdir(dir);
}

QCoro::Task<QString> savePng(QByteArray png)
{
    const QString path =
        utils::createUniqueTempFile(QStringLiteral("clipboard_") + utils::tempTimeStamp(), QStringLiteral(".png"));
    if (path.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Save clipboard image error: ") + QStringLiteral("cannot create a temporary file");
        co_return QString();
    }
    // The worker reports through its return value: an empty string means success, anything else is
    // the error text.
    QFuture<QString> job = QtConcurrent::run([path, png]() -> QString {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(png) != png.size())
            return f.errorString();
        return QString();
    });
    const QString err = co_await job;
    if (!err.isEmpty()) {
        // A short write can leave part of a picture behind, so the file goes before the failure is
        // reported.
        QFile::remove(path);
        qDebug().noquote() << QStringLiteral("Save clipboard image error: ") + err;
        co_return QString();
    }
    co_return path;
}

// Clipboard pictures not offered as PNG bytes (a bare bitmap) are encoded on a worker.
QCoro::Task<QByteArray> pngBytesOf(const QMimeData *data)
{
    // Offered PNG bytes are passed on as they are, without decoding. All reading from data happens
    // before the co_await below, so the worker never touches it.
    if (data->hasFormat(QStringLiteral("image/png")))
        co_return data->data(QStringLiteral("image/png"));
    const QImage img = qvariant_cast<QImage>(data->imageData());
    if (img.isNull())
        co_return QByteArray();
    QFuture<QByteArray> job = QtConcurrent::run([img] {
        QByteArray out;
        QBuffer buf(&out);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        return out;
    });
    co_return co_await job;
}

} // namespace

// Ignores case but expects the extension without its dot: "PDF" gives pdf, ".pdf" gives unknown.
DocumentType ClipboardDocumentHandler::getDocumentType(const QString &extension)
{
    const QString e = extension.toLower();
    if (e == "txt" || e == "md" || e == "rtf")
        return DocumentType::text;
    if (e == "doc" || e == "docx" || e == "wps")
        return DocumentType::word;
    if (e == "xls" || e == "xlsx" || e == "et")
        return DocumentType::excel;
    if (e == "ppt" || e == "pptx" || e == "dps")
        return DocumentType::powerpoint;
    if (e == "pdf")
        return DocumentType::pdf;
    if (e == "csv")
        return DocumentType::csv;
    return DocumentType::unknown;
}

DocumentType DocumentFile::type() const { return ClipboardDocumentHandler::getDocumentType(extension); }

// Units change at 1024 and 1048576 bytes: 1023 gives "1023 B", 1536 gives "1.5 KB" and 5242880
// gives "5.00 MB".
QString DocumentFile::formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

QString DocumentFile::formattedSize() const { return formatSize(size); }

// Decides in the same order as readImages(): PNG bytes, then files, then a bare bitmap. With files
// on offer the bitmap is ignored, and the first URL alone decides, by its extension and without
// checking that the file exists.
bool ClipboardImageHandler::hasImage(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasFormat(QStringLiteral("image/png")))
        return true;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        return !urls.isEmpty() && urls.first().isLocalFile() && isPictureExtension(pathExtension(urls.first().toLocalFile()));
    }
    return data->hasImage();
}

QCoro::Task<bool> ClipboardImageHandler::hasClipboardImage()
{
    try {
        co_return hasImage(systemClipboard());
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Check clipboard image error: ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

// Gives the processed file on success and otherwise tempFile itself. On success tempFile is
// deleted, so callers must pass a copy, not a user's file, and go on with the returned path.
QCoro::Task<QString> ClipboardImageHandler::preparePicture(QString tempFile)
{
    try {
        const bool needed = co_await ImageProcessor::needsProcessing(tempFile);
        if (!needed) {
            qDebug().noquote() << QStringLiteral("图片无需处理，直接使用: ") + tempFile;
            co_return tempFile;
        }
        qDebug().noquote() << QStringLiteral("图片需要处理: ") + tempFile;
        const ProcessResult r = co_await ImageProcessor::processImage(tempFile);
        // A result that claims success but carries no file is treated as a failure, since *r.file
        // is read below.
        if (!r.success || !r.file) {
            qDebug().noquote() << QStringLiteral("图片处理失败，使用原文件: ") + r.error.value_or(QString());
            co_return tempFile;
        }
        qDebug().noquote() << QStringLiteral("图片处理成功: ") + *r.file;
        removeTempCopy(tempFile);
        co_return *r.file;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("处理图片时出错: ") + QString::fromUtf8(e.what());
        co_return tempFile;
    }
}

QCoro::Task<QStringList> ClipboardImageHandler::readImages(const QMimeData *data)
{
    QStringList result;
    if (!data)
        co_return result;
    // PNG data wins over any file references offered alongside; a bare bitmap counts as such
    // only when no files are offered.
    const bool imageData = data->hasFormat(QStringLiteral("image/png")) || (data->hasImage() && !data->hasUrls());
    if (imageData) {
        try {
            const QByteArray png = co_await pngBytesOf(data);
            if (png.isEmpty()) {
                qDebug().noquote() << QStringLiteral("Read clipboard image error: ") + QStringLiteral("no image data");
                qDebug().noquote() << QStringLiteral("Read image data error: ") + QStringLiteral("no image data");
                co_return result;
            }
            const QString saved = co_await savePng(png);
            if (saved.isEmpty()) {
                qDebug().noquote() << QStringLiteral("Read image data error: ") + QStringLiteral("save failed");
                co_return result;
            }
            result << co_await preparePicture(saved);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Read image data error: ") + QString::fromUtf8(e.what());
        }
        co_return result;
    }
    // The paths are taken out before the first co_await of this branch, and data is not read after
    // that.
    const QStringList files = localFiles(data);
    try {
        for (const QString &path : files) {
            try {
                if (!isPictureExtension(pathExtension(path))) {
                    qDebug().noquote() << QStringLiteral("Skipping non-image file: ") + path;
                    continue;
                }
                if (!QFileInfo::exists(path)) {
                    qDebug().noquote() << QStringLiteral("File not found: ") + path;
                    continue;
                }
                // Counts the pictures already taken, not the position in files: for a.txt, b.png
                // and c.png the two copies get the numbers 0 and 1.
                const int number = int(result.size());
                const QString copy = co_await copyToTemp(path, number);
                result << co_await preparePicture(copy);
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Read file URI error: ") + QString::fromUtf8(e.what());
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Read image files error: ") + QString::fromUtf8(e.what());
        co_return QStringList();
    }
    co_return result;
}

QCoro::Task<QStringList> ClipboardImageHandler::readClipboardImages()
{
    // Copy the offer first: the clipboard may change while the copies are made.
    const QMimeData *live = systemClipboard();
    if (!live)
        co_return QStringList();
    // Owned by this coroutine's frame, so the snapshot lives until the awaited readImages() has
    // finished.
    auto snapshot = std::make_unique<QMimeData>();
    for (const QString &f : live->formats())
        snapshot->setData(f, live->data(f));
    // A bare bitmap is carried over as an image, because pngBytesOf() reads it through
    // imageData(); when PNG bytes are present they are used instead.
    if (live->hasImage() && !live->hasFormat(QStringLiteral("image/png")))
        snapshot->setImageData(live->imageData());
    co_return co_await readImages(snapshot.get());
}

// The first URL stands for the whole selection; readDocuments() checks each file again and skips
// those of other kinds.
bool ClipboardDocumentHandler::hasDocument(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty() && urls.first().isLocalFile() && isDocumentExtension(pathExtension(urls.first().toLocalFile()));
}

QCoro::Task<bool> ClipboardDocumentHandler::hasClipboardDocument()
{
    try {
        co_return hasDocument(systemClipboard());
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Check clipboard document error: ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

QCoro::Task<QList<DocumentFile>> ClipboardDocumentHandler::readDocuments(const QMimeData *data)
{
    QList<DocumentFile> result;
    if (!data || !data->hasUrls())
        co_return result;
    const QStringList files = localFiles(data);
    try {
        for (const QString &path : files) {
            try {
                if (!isDocumentExtension(pathExtension(path))) {
                    qDebug().noquote() << QStringLiteral("Skipping non-document file: ") + path;
                    continue;
                }
                const QFileInfo info(path);
                if (!info.exists()) {
                    qDebug().noquote() << QStringLiteral("File not found: ") + path;
                    continue;
                }
                DocumentFile doc;
                doc.name = info.fileName();
                doc.size = info.size();
                doc.extension = pathExtension(path);
                // The limit itself is still accepted: 5242880 bytes are copied, 5242881 take the
                // other branch.
                if (doc.size <= attachment_kinds::kDocumentLimit) {
                    const int number = int(result.size());
                    doc.file = co_await copyToTemp(path, number);
                    qDebug().noquote() << QStringLiteral("Document copied: ") + doc.name + QStringLiteral(" (") +
                                              QString::number(double(doc.size) / 1024.0, 'f', 2) + QStringLiteral(" KB)");
                } else {
                    // An oversized file stays in the result with its error set, so the caller can
                    // report it. Its path is the user's own file, not a copy, so it must not be
                    // deleted as a temporary one.
                    doc.file = path;
                    doc.error = QStringLiteral("文件大小超过 5MB");
                    qDebug().noquote() << QStringLiteral("File too large: ") + path + QStringLiteral(" (") +
                                              QString::number(double(doc.size) / 1048576.0, 'f', 2) + QStringLiteral(" MB)");
                }
                result << doc;
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Read file URI error: ") + QString::fromUtf8(e.what());
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Read document files error: ") + QString::fromUtf8(e.what());
        co_return QList<DocumentFile>();
    }
    co_return result;
}

QCoro::Task<QList<DocumentFile>> ClipboardDocumentHandler::readClipboardDocuments()
{
    try {
        const QMimeData *live = systemClipboard();
        if (!live || !live->hasUrls())
            co_return QList<DocumentFile>();
        auto snapshot = std::make_unique<QMimeData>();
        // URLs are all that readDocuments() reads, so the other formats are not copied.
        snapshot->setUrls(live->urls());
        co_return co_await readDocuments(snapshot.get());
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Read clipboard document error: ") + QString::fromUtf8(e.what());
        co_return QList<DocumentFile>();
    }
}
