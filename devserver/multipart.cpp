/*
 * Locates the parts of a form upload without loading their contents. parseMultipart() takes the
 * boundary out of the content type with parameter(), then walks the body from delimiter to
 * delimiter through a Scanner and notes offset and size of the bytes between them. A
 * MultipartPartReader later turns one such range into a device. Parser and reader work on the
 * caller's QIODevice and move its position, so the body has to stay open and outlive the reader.
 */
#include "multipart.h"

#include <QUrl>

namespace devserver {

namespace {

// The most of a body read at once; a part's head must fit in it.
constexpr qint64 kBlockBytes = 64 * 1024;

// Text before the first ";" is skipped, so the leading form-data is not taken for a parameter.
// `name` must be given in lower case, since keys are lowered before they are compared; a missing
// parameter and an empty one both come back empty.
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
                // The backslash is dropped and the byte after it kept, so an escaped quote does
                // not end the value.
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

// Looks through a body one block at a time.
class Scanner {
public:
    explicit Scanner(QIODevice &body) : m_body(body), m_size(body.size()) { m_block.resize(kBlockBytes); }

    // Where `needle` first starts at or after `from`; -1 when nowhere.
    qint64 find(const QByteArray &needle, qint64 from)
    {
        for (qint64 at = from; at < m_size;) {
            const qint64 n = readAt(at, m_block.data(), kBlockBytes);
            // Fewer bytes than the needle cannot hold it; a failed read (-1) ends here too. This
            // keeps the step below at 1 or more: with a 4-byte needle a full block moves on by
            // 65536 - 3 = 65533.
            if (n < needle.size())
                return -1;
            const qsizetype hit = QByteArrayView(m_block.constData(), n).indexOf(needle);
            if (hit >= 0)
                return at + hit;
            // The next block starts early enough to find a needle cut by this one's end.
            at += n - (needle.size() - 1);
        }
        return -1;
    }

    // At most one block of the body's bytes.
    QByteArray read(qint64 from, qint64 size)
    {
        QByteArray out(std::min(size, kBlockBytes), Qt::Uninitialized);
        const qint64 n = readAt(from, out.data(), out.size());
        out.resize(std::max<qint64>(0, n));
        return out;
    }

private:
    qint64 readAt(qint64 at, char *into, qint64 size)
    {
        if (!m_body.seek(at))
            return -1;
        return m_body.read(into, size);
    }

    QIODevice &m_body;
    qint64 m_size;
    QByteArray m_block;
};

} // namespace

std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentType, QIODevice &body)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray nextDelimiter = "\r\n" + delimiter;

    Scanner scan(body);
    QList<MultipartPart> parts;
    qint64 pos = scan.find(delimiter, 0);
    if (pos < 0)
        return std::nullopt;
    pos += delimiter.size();
    while (true) {
        const QByteArray after = scan.read(pos, 2);
        if (after == "--")
            return parts;
        if (after != "\r\n")
            return std::nullopt;
        pos += 2;
        const qint64 headersEnd = scan.find("\r\n\r\n", pos);
        // read() cuts at one block, so a longer head would lose its last lines unnoticed.
        if (headersEnd < 0 || headersEnd - pos > kBlockBytes)
            return std::nullopt;
        MultipartPart part;
        for (const QByteArray &line : scan.read(pos, headersEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                part.name = parameter(value, "name");
                const QByteArray extended = parameter(value, "filename*");
                // The prefix is 7 bytes long and the rest is percent-encoded: utf-8''a%20b gives
                // "a b". This form wins over a plain filename.
                if (extended.toLower().startsWith("utf-8''"))
                    part.fileName = QUrl::fromPercentEncoding(extended.mid(7));
                else
                    part.fileName = QString::fromUtf8(parameter(value, "filename"));
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        part.offset = headersEnd + 4;
        // The line break before a delimiter is not part of the data. With boundary XY, a head
        // ending at 50 and the next match at 64, the offset is 54, the size 10, and pos becomes 64
        // + 6 = 70.
        const qint64 next = scan.find(nextDelimiter, part.offset);
        if (next < 0)
            return std::nullopt;
        part.size = next - part.offset;
        parts.append(std::move(part));
        pos = next + nextDelimiter.size();
    }
}

MultipartPartReader::MultipartPartReader(QIODevice &body, const MultipartPart &part)
    : m_body(body), m_offset(part.offset), m_size(part.size)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 MultipartPartReader::readData(char *data, qint64 maxSize)
{
    // pos() counts from the part's start, and the body is sought anew on each read, so it may be
    // moved in between. With offset 54, size 10 and pos() 8, a request for 4 bytes seeks to 62 and
    // is cut to 2.
    const qint64 left = m_size - pos();
    if (left <= 0)
        return left == 0 ? 0 : -1;
    if (!m_body.seek(m_offset + pos()))
        return -1;
    return m_body.read(data, std::min(maxSize, left));
}

} // namespace devserver
