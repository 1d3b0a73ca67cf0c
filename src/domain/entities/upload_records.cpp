/*
 * Decodes and encodes the backend's records of uploaded images and documents. Both decoders are
 * lenient: an absent text becomes empty and an absent number becomes 0, so a caller that needs a
 * url has to check for an empty one itself.
 */
#include "domain/entities/upload_doc.h"
#include "domain/entities/upload_image.h"

#include "utils/json_reader.h"

UploadImage UploadImage::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("upload"));
    UploadImage u;
    u.url = r.stringOr(QStringLiteral("url"), QString());
    u.name = r.stringOr(QStringLiteral("name"), QString());
    // Read as 64-bit like the size; 0 stands for a dimension the backend left out.
    u.width = r.integerOr<qint64>(QStringLiteral("width"), 0);
    u.height = r.integerOr<qint64>(QStringLiteral("height"), 0);
    u.size = r.integerOr<qint64>(QStringLiteral("size"), 0);
    u.md5 = r.stringOr(QStringLiteral("md5"), QString());
    return u;
}

OrderedJson UploadImage::toJson() const
{
    OrderedJson o;
    // The chain fixes the order of the keys in the output, so moving a line changes the JSON text.
    o.add(QStringLiteral("url"), url)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("width"), width)
        .add(QStringLiteral("height"), height)
        .add(QStringLiteral("size"), size)
        .add(QStringLiteral("md5"), md5);
    return o;
}

UploadDoc UploadDoc::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("upload"));
    UploadDoc u;
    u.url = r.stringOr(QStringLiteral("url"), QString());
    u.name = r.stringOr(QStringLiteral("name"), QString());
    u.md5 = r.stringOr(QStringLiteral("md5"), QString());
    u.size = r.integerOr<qint64>(QStringLiteral("size"), 0);
    return u;
}

OrderedJson UploadDoc::toJson() const
{
    OrderedJson o;
    // Here "size" comes before "md5", although the struct declares them the other way round.
    o.add(QStringLiteral("url"), url)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("size"), size)
        .add(QStringLiteral("md5"), md5);
    return o;
}
