/*
 * Turns a prepared request into a Qt network call and awaits its reply, giving back the parsed
 * answer or a transport error. transmit() joins the address, sets the headers and picks the body:
 * buildMultipart() for a form, otherwise JSON bytes or nothing. While the reply runs, its progress
 * signals and a timer share a few local flags, which record why the transfer was aborted. Once the
 * reply has finished, those flags are read before the HTTP status, and the status before Qt's own
 * error code. kindFor() translates that code when nothing more exact is known.
 */
#include "api/http_transport.h"

#include "api/signature_interceptor.h"
#include "utils/clock.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

// Deletes through the event loop: the coroutine may resume from inside the reply's own finished
// signal, where deleting it directly would pull the object out from under its caller.
struct ReplyDeleter {
    void operator()(QNetworkReply *r) const
    {
        if (r)
            r->deleteLater();
    }
};

// Header parameter text for multipart names: quotes and line breaks are encoded
// the way browsers do, so a file name cannot break out of its header.
QByteArray quotedParam(const QString &value)
{
    QByteArray v = value.toUtf8();
    // A file name a"b.png leaves here as "a%22b.png", with the outer quotes added below.
    v.replace('"', "%22");
    v.replace('\r', "%0D");
    v.replace('\n', "%0A");
    return '"' + v + '"';
}

// None, with the reason, when a streamed file cannot be opened.
QHttpMultiPart *buildMultipart(const MultipartForm &form, QString *error)
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : form.fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=") + quotedParam(name));
        part.setBody(value.toUtf8());
        multi->append(part);
    }
    for (const auto &file : form.files) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=") + quotedParam(file.field) + "; filename="
                           + quotedParam(file.fileName));
        part.setHeader(QNetworkRequest::ContentTypeHeader, file.contentType);
        // An empty sourcePath means the bytes are already in content; otherwise the file is
        // streamed from disk.
        if (file.sourcePath.isEmpty()) {
            part.setBody(file.content);
        } else {
            // Read as it is sent: the whole file never sits in memory.
            auto *source = new QFile(file.sourcePath, multi);
            if (!source->open(QIODevice::ReadOnly)) {
                *error = source->errorString();
                // Takes the QFile objects with it, the one that failed and those opened for
                // earlier parts, as they are its children.
                delete multi;
                return nullptr;
            }
            // The part does not own the device, which has to stay open until the upload ends. As a
            // child of multi, the file lives just as long as the multipart.
            part.setBodyDevice(source);
        }
        multi->append(part);
    }
    return multi;
}

// Asked last, after transmit() has dealt with its own aborts and with statuses outside 200-299.
// OperationCanceledError therefore stands for an abort that came neither from the time-out nor
// from the size limit.
TransportErrorKind kindFor(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return TransportErrorKind::connectionError;
    case QNetworkReply::SslHandshakeFailedError:
        return TransportErrorKind::badCertificate;
    case QNetworkReply::OperationCanceledError:
        return TransportErrorKind::cancel;
    case QNetworkReply::TimeoutError:
        return TransportErrorKind::receiveTimeout;
    default:
        break;
    }
    return TransportErrorKind::unknown;
}

} // namespace

// settings and options are taken by value, so the coroutine holds its own copies while suspended.
// network is a reference and must outlive the call.
QCoro::Task<TransportOutcome> transmit(QNetworkAccessManager &network, TransportSettings settings,
                                       RequestOptions options)
{
    // The two parts are joined as they stand, with no slash put in or removed: a base ending in
    // /v1 and a path /users give /v1/users. Both must be percent-encoded already, since
    // fromEncoded() parses the result as an encoded URL.
    QByteArray encoded = settings.baseUrl.toUtf8() + options.path.toUtf8();
    if (!options.query.isEmpty())
        encoded += '?' + encodeQuery(options.query);
    const QUrl url = QUrl::fromEncoded(encoded);
    if (!url.isValid()) {
        TransportError e;
        e.kind = TransportErrorKind::unknown;
        e.message = QStringLiteral("invalid request URL");
        co_return e;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // Runs after Accept is set, so a caller's own Accept replaces the default. The JSON
    // Content-Type is set later and in turn replaces one given here.
    for (const auto &[name, value] : options.headers)
        request.setRawHeader(name, value);

    QNetworkReply *raw = nullptr;
    const RequestBody &body = options.body;
    if (body.form()) {
        QString unreadable;
        QHttpMultiPart *multi = buildMultipart(*body.form(), &unreadable);
        if (!multi) {
            TransportError e;
            e.kind = TransportErrorKind::unknown;
            e.message = QStringLiteral("文件读取失败: ") + unreadable;
            co_return e;
        }
        raw = network.sendCustomRequest(request, options.method, multi);
        // Qt reads the multipart while sending and does not take ownership of it. As a child of
        // the reply it is freed, with its open files, when the reply is.
        multi->setParent(raw);
    } else {
        QByteArray data;
        if (body.json()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            data = *body.json();
        }
        // deleteResource() cannot carry a body, so a DELETE with JSON goes through
        // sendCustomRequest() like POST or PUT.
        if (options.method == "GET")
            raw = network.get(request);
        else if (options.method == "DELETE" && !body.json())
            raw = network.deleteResource(request);
        else
            raw = network.sendCustomRequest(request, options.method, data);
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);

    // Progress in either direction restarts the time-out, so a slow but moving
    // transfer is not cut; a silent peer is.
    bool timedOut = false;
    bool tooLarge = false;
    // Starts true when there is nothing to upload, so that a time-out is not put down to sending.
    bool uploadDone = !body.form() && !body.json();
    utils::Timer timer;
    QPointer<QNetworkReply> guard(raw);
    // The flag is set before abort(), because abort() emits finished and the awaiting code then
    // needs to see the reason. The guard becomes null if the reply is destroyed first.
    auto onTimeout = [&timedOut, guard] {
        timedOut = true;
        if (guard)
            guard->abort();
    };
    timer.start(settings.timeoutMs, onTimeout);
    // Ties the progress handlers to this coroutine. They use its locals by reference while the
    // reply lives on until deleteLater() runs; being declared last, context is destroyed first and
    // cuts the connections.
    QObject context;
    QObject::connect(raw, &QNetworkReply::uploadProgress, &context, [&](qint64 sent, qint64 total) {
        // Qt reports a total of -1 when the size is unknown, so such an upload is not marked as
        // done here.
        if (total > 0 && sent >= total)
            uploadDone = true;
        timer.start(settings.timeoutMs, onTimeout);
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, &context, [&, guard](qint64 received, qint64) {
        // An answer of exactly maxResponseBytes passes; one byte more aborts. The timer is not
        // started again after that.
        if (received > settings.maxResponseBytes && guard) {
            tooLarge = true;
            guard->abort();
            return;
        }
        timer.start(settings.timeoutMs, onTimeout);
    });

    co_await raw;
    timer.stop();

    const QVariant statusAttr = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool hasStatus = statusAttr.isValid();
    const int status = statusAttr.toInt();

    // Has to come before the checks of raw->error(): the abort leaves OperationCanceledError
    // there, which kindFor() would report as a cancellation.
    if (timedOut) {
        TransportError e;
        // Tells the stage reached. With a status the answer had begun; without one, a finished
        // upload gives connectionTimeout and an unfinished one sendTimeout. A GET left without a
        // word for 30000 ms is thus a connectionTimeout, a form stuck halfway a sendTimeout.
        e.kind = hasStatus ? TransportErrorKind::receiveTimeout
                           : (uploadDone ? TransportErrorKind::connectionTimeout : TransportErrorKind::sendTimeout);
        e.message = QStringLiteral("no answer within %1 ms").arg(settings.timeoutMs);
        co_return e;
    }
    if (tooLarge) {
        TransportError e;
        e.kind = TransportErrorKind::unknown;
        e.message = QStringLiteral("answer larger than %1 bytes").arg(settings.maxResponseBytes);
        co_return e;
    }

    // Checked before raw->error(), since Qt also sets an error for statuses such as 404. This way
    // a 404 becomes badResponse with its body kept for the caller.
    if (hasStatus && (status < 200 || status > 299)) {
        TransportError e;
        e.kind = TransportErrorKind::badResponse;
        e.message = QStringLiteral("status %1").arg(status);
        e.response = HttpResponse::fromRaw(status, raw->readAll());
        co_return e;
    }
    // A 2xx status is not enough: if the connection breaks in the middle of the body, the status
    // is still 200 but the error is set, and the partial body is not passed on as an answer.
    if (raw->error() != QNetworkReply::NoError || !hasStatus) {
        TransportError e;
        e.kind = raw->error() == QNetworkReply::NoError ? TransportErrorKind::unknown : kindFor(raw->error());
        e.message = raw->errorString();
        co_return e;
    }
    co_return HttpResponse::fromRaw(status, raw->readAll());
}
