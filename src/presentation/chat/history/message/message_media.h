#pragma once

// Pictures and files that messages point at: only http and https (relative media paths
// completed first), with a time-out and a size cap for what is held in memory; downloads stream
// to disk and are written whole or not at all.

#include "service/media/media_loader.h"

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

// Streams into filePath as it arrives, any size; the file shows under its name only after a
// complete 2xx answer, and a failure leaves nothing behind. progress (received bytes, declared
// total or -1) and done run only while ctx lives.
void download(const QString &path, const QString &filePath, QObject *ctx, std::function<void(DownloadFailure)> done,
              std::function<void(qint64 received, qint64 total)> progress = {});

// The notice of a failed download: `failed` ("下载失败", "保存失败"), and why when that helps the user.
QString failureNotice(const QString &failed, DownloadFailure why);

// A suggested file name reduced to a safe base name.
QString safeFileName(const QString &suggested);
// What the save dialog starts with: the safe name in the user's download folder (else home).
QString saveSuggestion(const QString &suggested);

} // namespace message_media
