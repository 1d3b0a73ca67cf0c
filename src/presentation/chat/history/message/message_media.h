#pragma once

// Pictures and files that messages point at: only http and https (relative media paths
// completed first), with a time-out and a size cap; downloads are written whole or not at all.

#include <QImage>
#include <QSize>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace message_media {

// The address a message's path is fetched from; invalid unless http or https.
QUrl fetchUrl(const QString &path);

// A picture for display at most shownSize large; done gets a null image on any failure.
// done runs only while ctx lives.
void loadImage(const QString &path, QObject *ctx, std::function<void(QImage)> done, QSize shownSize = {});

// The raw bytes of a 2xx answer; none on failure.
void fetchBytes(const QString &path, QObject *ctx, std::function<void(std::optional<QByteArray>)> done);

// Downloads into filePath; the file is written only after a complete 2xx answer.
void download(const QString &path, const QString &filePath, QObject *ctx, std::function<void(bool ok)> done);

// A suggested file name reduced to a safe base name.
QString safeFileName(const QString &suggested);
// What the save dialog starts with: the safe name in the user's download folder (else home).
QString saveSuggestion(const QString &suggested);

} // namespace message_media
