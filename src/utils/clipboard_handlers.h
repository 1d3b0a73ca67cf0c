#pragma once

// Turns what the user pasted into files the composer can send: PNG data or copied picture
// files, and copied office documents. Works on copies in the temporary folder, never changes
// the user's files, and never throws: a failure is an empty result and a debug line.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QMimeData;

enum class DocumentType { text, word, excel, powerpoint, pdf, csv, unknown };

struct DocumentFile {
    QString file;      // path of the file to send
    QString name;      // the name the user knows it by
    qint64 size = 0;   // bytes
    QString extension; // lower case
    std::optional<QString> error;

    DocumentType type() const;
    QString formattedSize() const;
    static QString formatSize(qint64 bytes);
    bool operator==(const DocumentFile &) const = default;
};

// The file kinds the composer accepts, by the lower-cased part after the last ".".
namespace attachment_kinds {
constexpr qint64 kDocumentLimit = 5242880;
QString extensionOf(const QString &nameOrPath);
bool isPictureExtension(const QString &ext);
bool isDocumentExtension(const QString &ext);
} // namespace attachment_kinds

class ClipboardImageHandler {
public:
    static QCoro::Task<bool> hasClipboardImage();
    static QCoro::Task<QStringList> readClipboardImages();
    // The same on given clipboard contents (tests, and a drop of data).
    static bool hasImage(const QMimeData *data);
    static QCoro::Task<QStringList> readImages(const QMimeData *data);
    // The preparation of one temporary picture: processed where needed, else as it is.
    static QCoro::Task<QString> preparePicture(QString tempFile);
};

class ClipboardDocumentHandler {
public:
    static QCoro::Task<bool> hasClipboardDocument();
    static QCoro::Task<QList<DocumentFile>> readClipboardDocuments();
    static bool hasDocument(const QMimeData *data);
    static QCoro::Task<QList<DocumentFile>> readDocuments(const QMimeData *data);
    static DocumentType getDocumentType(const QString &extension);
};
