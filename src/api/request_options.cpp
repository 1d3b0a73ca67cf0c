/*
 * Builds multipart forms from disk files, measures what a body holds in memory, edits header lists
 * and turns raw answers into JSON values. A form made from a file carries its path and no bytes,
 * so the size of a body built on it leaves that file out. Header writes and lookups share one
 * case-insensitive comparison, which keeps a name set through here from appearing twice.
 */
#include "api/request_options.h"

#include "api/api_client.h"
#include "utils/json_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeDatabase>

std::optional<MultipartForm> MultipartForm::fromFile(const QString &path, const QString &field, QString *error)
{
    // Lets each failing check leave in one statement; callers may pass a null error pointer and
    // then get only the nullopt.
    auto fail = [&](const QString &why) -> std::optional<MultipartForm> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Opened to tell now whether it can be read; the transport opens it again to send it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // Pipes and similar devices open fine but have no fixed size and cannot be rewound, so only
    // random-access files go on.
    if (file.isSequential())
        return fail(QStringLiteral("不是普通文件"));

    MultipartFile part;
    part.field = field;
    part.fileName = QFileInfo(path).fileName();
    part.sourcePath = path;
    // Looks at the file extension alone, not at the content: "a.png" gives image/png. An unknown
    // extension yields the default type, and the part then keeps its own
    // "application/octet-stream".
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (mime.isValid() && !mime.isDefault())
        part.contentType = mime.name().toLatin1();
    MultipartForm form;
    form.files.append(std::move(part));
    return form;
}

qint64 MultipartForm::byteSize() const
{
    qint64 n = 0;
    for (const auto &f : fields)
        n += f.first.size() + f.second.toUtf8().size();
    for (const auto &f : files)
        n += f.content.size();
    return n;
}

RequestBody::RequestBody(const QJsonObject &json) : m_json(QJsonDocument(json).toJson(QJsonDocument::Compact)) {}

qint64 RequestBody::byteSize() const
{
    if (m_json)
        return m_json->size();
    if (m_form)
        return m_form->byteSize();
    return 0;
}

void RequestOptions::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces the value in place and keeps the first spelling of the name: setting "content-type"
    // after "Content-Type" changes that entry and adds none.
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({name, value});
}

std::optional<QByteArray> RequestOptions::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return std::nullopt;
}

HttpResponse HttpResponse::fromRaw(int status, const QByteArray &raw)
{
    HttpResponse r;
    r.status = status;
    r.rawBody = raw;
    // Blank bodies are caught before the parser sees them. So "  \n" becomes null, {"a":1} an
    // object, and "Bad gateway", which does not parse, a string.
    if (raw.trimmed().isEmpty())
        r.body = QJsonValue(QJsonValue::Null);
    else if (auto v = json::parse(raw))
        r.body = *v;
    else
        r.body = QJsonValue(QString::fromUtf8(raw));
    return r;
}

QString transportErrorKindName(TransportErrorKind kind)
{
    // Without a default label the compiler can warn when a new enumerator has no case; values
    // outside the enum end up as "unknown" too.
    switch (kind) {
    case TransportErrorKind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case TransportErrorKind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case TransportErrorKind::badCertificate:
        return QStringLiteral("badCertificate");
    case TransportErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case TransportErrorKind::cancel:
        return QStringLiteral("cancel");
    case TransportErrorKind::connectionError:
        return QStringLiteral("connectionError");
    case TransportErrorKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}
