/*
 * Adds three upload endpoints for signed-in callers: images, documents and avatars. Each handler
 * finds the multipart part named "file", refuses the request when it is absent or empty, and
 * passes its bytes to the media store under a category of its own. Images and avatars are decoded
 * first, so bytes that Qt can't read as a picture never reach the store, while documents go in
 * without a look at their content.
 */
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

// An upload's file part, read in place from its body: the spooled file, or the bytes in memory.
class FilePart {
public:
    explicit FilePart(const ApiRequest &req)
    {
        // Borrowed from the request, which must therefore outlive this object.
        QIODevice *body = req.bodyFile.get();
        if (!body) {
            m_memory.setData(req.rawBody);
            m_memory.open(QIODevice::ReadOnly);
            body = &m_memory;
        }
        const auto parts = parseMultipart(req.contentType, *body);
        if (!parts)
            return;
        // The first part named "file" wins. If parsing fails or no part has that name, both
        // optionals stay empty and present() is false.
        for (const MultipartPart &p : *parts) {
            if (p.name == "file") {
                m_part = p;
                m_reader.emplace(*body, p);
                return;
            }
        }
    }

    // A file part with bytes.
    bool present() const { return m_part && m_part->size > 0; }
    // Dereferences without a check, as bytes() does, so call either one only after present() has
    // returned true.
    const MultipartPart &part() const { return *m_part; }
    // Its bytes, from their start.
    QIODevice &bytes()
    {
        // Decoding moves the position, so without this rewind the store would miss the start of
        // the image.
        m_reader->seek(0);
        return *m_reader;
    }

private:
    // A member, not a local, because m_reader may still read from it after the constructor.
    // Declared before m_reader, so it is destroyed after it.
    QBuffer m_memory;
    std::optional<MultipartPart> m_part;
    std::optional<MultipartPartReader> m_reader;
};

struct DecodedImage {
    QByteArray format;
    QSize size;
};

// Goes by the content alone, as the reader gets no file name, and decodes the pixels instead of
// trusting the header.
std::optional<DecodedImage> decodeImage(QIODevice &bytes)
{
    QImageReader reader(&bytes);
    // Makes the reported size match the picture as shown: 4000x3000 pixels with a 90-degree
    // rotation tag give 3000x4000.
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    if (image.isNull() || format.isEmpty())
        return std::nullopt;
    return DecodedImage{format == "jpeg" ? QByteArray("jpg") : format, image.size()};
}

// Stores an image under a name whose extension matches what it really is.
std::optional<std::pair<MediaStore::Stored, QSize>> storeImage(DevServer &server, FilePart &file,
                                                               const QString &category, ApiReply *error)
{
    // On failure the reply is written to error; on success error stays untouched.
    const auto image = decodeImage(file.bytes());
    if (!image) {
        *error = ApiReply::error(kNotAnImageCode, QStringLiteral("图片格式不支持"));
        return std::nullopt;
    }
    const QString safeName = MediaStore::safeFileName(file.part().fileName);
    // The claimed extension is dropped: "a.b.png" holding JPEG data is stored as "a.b.jpg".
    const QString storedName = QFileInfo(safeName).completeBaseName() + QLatin1Char('.') + QString::fromLatin1(image->format);
    auto stored = server.media().store(category, file.bytes(), storedName);
    if (!stored) {
        *error = ApiReply::error(kUploadFailedCode, QStringLiteral("上传失败，请稍后重试"), 500);
        return std::nullopt;
    }
    // The caller gets back its own cleaned name, not the one with the replaced extension.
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
    // The handlers keep this pointer, so the server must outlive its routes.
    DevServer *s = &server;
    using M = QHttpServerRequest::Method;

    s->registerApi(M::Post, QStringLiteral("/upload/image"), Auth::Required, [s](const ApiRequest &req) {
        FilePart file(req);
        if (!file.present())
            return missingFile();
        ApiReply error;
        const auto stored = storeImage(*s, file, QStringLiteral("images"), &error);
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
        FilePart file(req);
        if (!file.present())
            return missingFile();
        const auto stored = s->media().store(QStringLiteral("docs"), file.bytes(), file.part().fileName);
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
        FilePart file(req);
        if (!file.present())
            return missingFile();
        ApiReply error;
        const auto stored = storeImage(*s, file, QStringLiteral("avatars"), &error);
        if (!stored)
            return error;
        QJsonObject o;
        // Only the URL is returned; the user's record isn't changed here.
        o.insert(QStringLiteral("url"), stored->first.url);
        return ApiReply::ok(o);
    });
}

} // namespace devserver
