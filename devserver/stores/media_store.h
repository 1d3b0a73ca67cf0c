#pragma once

#include "dev_server.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

// Uploaded files under one folder, served back under /uploads/.
class MediaStore {
public:
    struct Stored {
        QString url;       // "/uploads/<category>/<file>", relative to the media base
        QString name;      // the uploader's file name, reduced to a safe base name
        qint64 size = 0;
        QString md5;       // lower-case hex
        QString filePath;
    };

    explicit MediaStore(QString root);

    QString root() const { return m_root; }

    // Writes the bytes under a fresh name in `category` ("images", "docs", "avatars").
    std::optional<Stored> store(const QString &category, const QByteArray &bytes, const QString &originalName);
    // The same for all that `source` (open, at its start) reads, copied and hashed through a buffer
    // of a fixed size: a file of any size is never held in memory.
    std::optional<Stored> store(const QString &category, QIODevice &source, const QString &originalName);

    // Answers a GET of /uploads/<segments...>; 404 for anything outside the folder.
    ApiReply serve(const QStringList &segments) const;

    // Reduces a client-given file name to a base name without separators or control characters.
    static QString safeFileName(const QString &name);
    // Cuts a name over 120 characters in the middle, keeping its start and extension.
    static QString shortenFileName(const QString &name);

private:
    void writeAgreementPages();
    void writeDefaultAvatar();
    QString m_root;
};

} // namespace devserver
