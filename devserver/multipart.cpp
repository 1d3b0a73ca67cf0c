#include "multipart.h"

#include <QUrl>

namespace devserver {

namespace {

QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    // Parameters are "; name=value" or "; name=\"value\""; a quoted value may hold ";".
    qsizetype pos = 0;
    while (pos < header.size()) {
        const qsizetype semi = header.indexOf(';', pos);
        if (semi < 0)
            return {};
        qsizetype i = semi + 1;
        while (i < header.size() && header.at(i) == ' ')
            ++i;
        const qsizetype eq = header.indexOf('=', i);
        if (eq < 0)
            return {};
        const QByteArray key = header.mid(i, eq - i).trimmed().toLower();
        qsizetype v = eq + 1;
        QByteArray value;
        if (v < header.size() && header.at(v) == '"') {
            ++v;
            while (v < header.size() && header.at(v) != '"') {
                if (header.at(v) == '\\' && v + 1 < header.size())
                    ++v;
                value += header.at(v++);
            }
            pos = v + 1;
        } else {
            const qsizetype end = header.indexOf(';', v);
            value = header.mid(v, end < 0 ? -1 : end - v).trimmed();
            pos = end < 0 ? header.size() : end;
        }
        if (key == name)
            return value;
    }
    return {};
}

} // namespace

std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;

    QList<MultipartPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    pos += delimiter.size();
    while (true) {
        if (body.mid(pos, 2) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0)
            return std::nullopt;
        MultipartPart part;
        for (const QByteArray &line : body.mid(pos, headersEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                part.name = parameter(value, "name");
                const QByteArray extended = parameter(value, "filename*");
                if (extended.toLower().startsWith("utf-8''"))
                    part.fileName = QUrl::fromPercentEncoding(extended.mid(7));
                else
                    part.fileName = QString::fromUtf8(parameter(value, "filename"));
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        const qsizetype dataStart = headersEnd + 4;
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return std::nullopt;
        // A view into the body: an upload's part is not copied (the body may be a mapped file).
        part.data = QByteArray::fromRawData(body.constData() + dataStart, next - dataStart);
        parts.append(std::move(part));
        pos = next + 2 + delimiter.size();
    }
}

} // namespace devserver
