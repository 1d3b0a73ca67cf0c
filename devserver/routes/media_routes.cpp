#include "routes/media_routes.h"

#include "dev_server.h"
#include "stores/media_store.h"
#include "multipart.h"

#include <QBuffer>
#include <QImage>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonObject>

namespace devserver {

namespace {

constexpr int kUploadFailedCode = 1201;
constexpr int kNotAnImageCode = 1202;

std::optional<MultipartPart> filePart(const ApiRequest &req)
{
    const auto parts = parseMultipart(req.contentType, req.rawBody);
    if (!parts)
        return std::nullopt;
    for (const MultipartPart &p : *parts) {
        if (p.name == "file")
            return p;
    }
    return std::nullopt;
}

struct DecodedImage {
    QByteArray format;
    QSize size;
};

std::optional<DecodedImage> decodeImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    if (image.isNull() || format.isEmpty())
        return std::nullopt;
    return DecodedImage{format == "jpeg" ? QByteArray("jpg") : format, image.size()};
}

// Stores an image under a name whose extension matches what it really is.
std::optional<std::pair<MediaStore::Stored, QSize>> storeImage(DevServer &server, const MultipartPart &part,
                                                               const QString &category, ApiReply *error)
{
    const auto image = decodeImage(part.data);
    if (!image) {
        *error = ApiReply::error(kNotAnImageCode, QStringLiteral("图片格式不支持"));
        return std::nullopt;
    }
    const QString safeName = MediaStore::safeFileName(part.fileName);
    const QString storedName = QFileInfo(safeName).completeBaseName() + QLatin1Char('.') + QString::fromLatin1(image->format);
    auto stored = server.media().store(category, part.data, storedName);
    if (!stored) {
        *error = ApiReply::error(kUploadFailedCode, QStringLiteral("上传失败，请稍后重试"), 500);
        return std::nullopt;
    }
    stored->name = safeName;
    return std::make_pair(*stored, image->size);
}

ApiReply missingFile()
{
    return ApiReply::error(kUploadFailedCode, QStringLiteral("请选择要上传的文件"));
}

} // namespace

void registerMediaRoutes(DevServer &server)
{
    DevServer *s = &server;
    using M = QHttpServerRequest::Method;

    s->registerApi(M::Post, QStringLiteral("/upload/image"), Auth::Required, [s](const ApiRequest &req) {
        const auto part = filePart(req);
        if (!part || part->data.isEmpty())
            return missingFile();
        ApiReply error;
        const auto stored = storeImage(*s, *part, QStringLiteral("images"), &error);
        if (!stored)
            return error;
        QJsonObject o;
        o.insert(QStringLiteral("url"), stored->first.url);
        o.insert(QStringLiteral("name"), stored->first.name);
        o.insert(QStringLiteral("width"), stored->second.width());
        o.insert(QStringLiteral("height"), stored->second.height());
        o.insert(QStringLiteral("size"), stored->first.size);
        o.insert(QStringLiteral("md5"), stored->first.md5);
        return ApiReply::ok(o);
    });

    s->registerApi(M::Post, QStringLiteral("/upload/doc"), Auth::Required, [s](const ApiRequest &req) {
        const auto part = filePart(req);
        if (!part || part->data.isEmpty())
            return missingFile();
        const auto stored = s->media().store(QStringLiteral("docs"), part->data, part->fileName);
        if (!stored)
            return ApiReply::error(kUploadFailedCode, QStringLiteral("上传失败，请稍后重试"), 500);
        QJsonObject o;
        o.insert(QStringLiteral("url"), stored->url);
        o.insert(QStringLiteral("name"), stored->name);
        o.insert(QStringLiteral("size"), stored->size);
        o.insert(QStringLiteral("md5"), stored->md5);
        return ApiReply::ok(o);
    });

    s->registerApi(M::Post, QStringLiteral("/user/avatar/upload"), Auth::Required, [s](const ApiRequest &req) {
        const auto part = filePart(req);
        if (!part || part->data.isEmpty())
            return missingFile();
        ApiReply error;
        const auto stored = storeImage(*s, *part, QStringLiteral("avatars"), &error);
        if (!stored)
            return error;
        QJsonObject o;
        o.insert(QStringLiteral("url"), stored->first.url);
        return ApiReply::ok(o);
    });
}

} // namespace devserver
