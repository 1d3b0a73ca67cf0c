/*
 * Takes a request from the HTTP front to its answer. dispatch decodes path and query, checks the
 * size of a body held in memory and chooses by the first segment between the control API, uploaded
 * files and /api/v1. An API request then passes the observer, injections, signature check, route
 * match, session and ban checks and body parsing, in that order, before its handler runs at once
 * or is handed to the action group. Answers are written by send, either directly or by way of
 * answer when the request was grouped or an injection holds it back.
 */
#include "dev_server_impl.h"

#include "routes/request_helpers.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace devserver {

namespace {

// Codes for the JSON envelope, separate from the HTTP status: a failed signature carries code 1001
// with status 403.
constexpr int kSignatureErrorCode = 1001;
constexpr int kBannedCode = 1016;
constexpr int kBadRequestCode = 1000;

// Splits an encoded path into decoded segments ("%2F" stays inside its segment).
QStringList decodedSegments(const QByteArray &encodedPath)
{
    QStringList out;
    const QList<QByteArray> raw = encodedPath.split('/');
    for (const QByteArray &seg : raw) {
        // Empty segments are dropped, so "/api//v1/" gives the same two segments as "/api/v1".
        if (seg.isEmpty())
            continue;
        out << QString::fromUtf8(QByteArray::fromPercentEncoding(seg));
    }
    return out;
}

// Query parameters in wire order, percent-decoded; "+" is kept as a plus sign.
QueryList decodedQuery(const QByteArray &encodedQuery)
{
    QueryList out;
    if (encodedQuery.isEmpty())
        return out;
    for (const QByteArray &pair : encodedQuery.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates: "a=b=c" gives the key "a" with the value "b=c", and a bare
        // "a" gives an empty value.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

QString methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    default: return QStringLiteral("OTHER");
    }
}

} // namespace

bool DevServer::Impl::isJson(const QByteArray &contentType)
{
    // Parameters and letter case do not count: "Application/JSON; charset=utf-8" is JSON as well.
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    return type == "application/json";
}

bool DevServer::Impl::fromOwnPage(const QHttpServerRequest &request) const
{
    const QString hostPort = QUrl(q->baseUrl()).authority();
    // A Host without a port is this server's own name on the default port.
    const QStringList own = {hostPort, QStringLiteral("localhost:%1").arg(port), QUrl(q->baseUrl()).host(),
                             QStringLiteral("localhost")};
    const QByteArray host = request.value("Host");
    if (!host.isEmpty() && !own.contains(QString::fromLatin1(host).toLower()))
        return false;
    const QByteArray origin = request.value("Origin");
    if (origin.isEmpty())
        return true;
    const QUrl url(QString::fromLatin1(origin));
    // An origin consists of scheme, host and port, so a value with a path is refused. The literal
    // origin "null" has no scheme and fails here too.
    return url.scheme() == QLatin1String("http") && url.path().isEmpty()
        && own.contains(url.authority().toLower());
}

namespace {

// A file's bytes on the link as it takes them: the next chunk once what waits has drained, so
// a large download is neither held whole in memory nor queued past the link's output bound.
class FileStream : public QObject {
public:
    static constexpr qint64 kChunkBytes = 256 * 1024;

    // The socket is the parent, so a stream cut short by a closed link is deleted together with
    // it. The first chunks are written from the constructor, without waiting for a signal.
    FileStream(QTcpSocket *socket, std::unique_ptr<QFile> file)
        : QObject(socket), m_socket(socket), m_file(std::move(file))
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &FileStream::more);
        more();
    }

private:
    void more()
    {
        // Refills only while less than one chunk is waiting: at most 262,143 bytes plus a new
        // chunk of 262,144, so this loop leaves less than 512 KiB queued.
        while (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < kChunkBytes) {
            const QByteArray chunk = m_file->read(kChunkBytes);
            // Empty at the end of the file and on a read error alike; the position compared with
            // the size at the start tells them apart.
            if (chunk.isEmpty()) {
                // A file that shrank meanwhile leaves the answer short: the link goes with it.
                if (m_file->pos() < m_size)
                    m_socket->abort();
                // deleteLater acts only once control is back in the event loop. Without the
                // disconnect, a bytesWritten signal before that would enter more() again.
                disconnect(m_socket, nullptr, this, nullptr);
                deleteLater();
                return;
            }
            m_socket->write(chunk);
        }
    }

    QTcpSocket *m_socket;
    std::unique_ptr<QFile> m_file;
    // Must stay declared after m_file: members are initialised in order of declaration, and the
    // size is read through that pointer.
    qint64 m_size = m_file->size();
};

} // namespace

void DevServer::Impl::send(QHttpServerResponder &responder, const ApiReply &reply, QTcpSocket *socket)
{
    if (!reply.filePath.isEmpty()) {
        auto file = std::make_unique<QFile>(reply.filePath);
        // A missing socket is refused as well, because the body is written straight to it and not
        // through the responder. The nested call goes no deeper, since the error reply has no
        // filePath.
        if (!file->open(QIODevice::ReadOnly) || !socket) {
            send(responder, ApiReply::error(404, QStringLiteral("请求的资源不存在"), 404), socket);
            return;
        }
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.httpStatus));
        responder.writeHeader("Content-Type", reply.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(file->size()));
        responder.writeBody(QByteArray()); // ends the head; the body follows on the link
        new FileStream(socket, std::move(file));
        return;
    }

    QByteArray body;
    QByteArray type = reply.contentType;
    if (reply.envelope) {
        QJsonObject o;
        o.insert(QStringLiteral("code"), reply.code);
        o.insert(QStringLiteral("message"), reply.message);
        // Inserting an undefined value into a QJsonObject removes the key, so null is put in its
        // place to keep "data" in the envelope.
        o.insert(QStringLiteral("data"), reply.data.isUndefined() ? QJsonValue(QJsonValue::Null) : reply.data);
        body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        type = "application/json";
    } else {
        body = reply.rawBody;
    }
    responder.write(body, type, static_cast<QHttpServerResponder::StatusCode>(reply.httpStatus));
}

ApiReply DevServer::Impl::fromInjection(const Injection &injection)
{
    // A given body comes first, then the cut-off JSON, then an ordinary envelope; the status
    // applies to all three and is 200 when not set.
    const int status = injection.httpStatus.value_or(200);
    if (injection.body)
        return ApiReply::raw(*injection.body, injection.contentType, status);
    if (injection.malformed)
        return ApiReply::raw(QByteArrayLiteral("{\"code\":0,\"message\":\"\",\"data\":{\"id\":"), "application/json",
                             status);
    // Without a code of its own the envelope repeats the HTTP status: 503 gives code 503, while
    // 200 gives 0 for success.
    const int code = injection.code.value_or(status == 200 ? 0 : status);
    return ApiReply::error(code, injection.message, status);
}

// False makes the caller answer 400. Bytes that do not parse are refused only if the content type
// mentions JSON; otherwise the route gets them in rawBody, with body left undefined. Bytes that do
// parse must hold an object, so "[1]" is refused whatever the content type.
bool DevServer::Impl::parseBody(const QHttpServerRequest &request, ApiRequest &out, const RequestBody &body)
{
    out.contentType = request.value("Content-Type");
    out.rawBody = body.bytes;
    // A spooled upload is read by its route, from its file.
    out.bodyFile = body.file;
    if (out.bodyFile || out.rawBody.isEmpty() || out.contentType.toLower().startsWith("multipart/"))
        return true;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(out.rawBody, &err);
    if (err.error != QJsonParseError::NoError)
        return !out.contentType.toLower().contains("json");
    // Every route takes an object; an array would run it with nothing in it. Lone surrogates
    // are refused as invalid UTF-8 is.
    if (!doc.isObject() || body::hasLoneSurrogate(QJsonValue(doc.object())))
        return false;
    out.body = doc.object();
    return true;
}

std::optional<Session> DevServer::Impl::sessionFrom(const QHttpServerRequest &request) const
{
    const QByteArray header = request.value("Authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    // Seven is the length of "Bearer ". If nothing follows it the token is empty, which
    // sessionForToken answers with no session.
    return q->sessionForToken(QString::fromLatin1(header.mid(7).trimmed()));
}

// Returns the best route for path and method, or null. pathKnown is set as soon as a pattern fits
// the path, even under another method, which is how the callers tell 405 from 404. args is written
// only together with a match.
const Route *DevServer::Impl::match(const QList<Route> &routes, QHttpServerRequest::Method method,
                                    const QStringList &segments, QStringList *args, bool *pathKnown) const
{
    const Route *best = nullptr;
    *pathKnown = false;
    for (const Route &r : routes) {
        if (r.segments.size() != segments.size())
            continue;
        QStringList captured;
        bool ok = true;
        for (qsizetype i = 0; i < segments.size() && ok; ++i) {
            const QString &p = r.segments.at(i);
            if (p.startsWith(QLatin1Char('{')) && p.endsWith(QLatin1Char('}')))
                captured << segments.at(i);
            else
                ok = p == segments.at(i);
        }
        if (!ok)
            continue;
        *pathKnown = true;
        if (r.method != method)
            continue;
        // For "/user/me" the pattern "/user/me" with 2 literals beats "/user/{id}" with 1,
        // whichever was registered first. On a tie the earlier registration stays.
        if (!best || r.literals > best->literals) {
            best = &r;
            *args = captured;
        }
    }
    return best;
}

// The result is the answer unless grouped is filled, in which case the handler has not run yet.
// injection is handed back to dispatch because a delay or stall also applies to an ordinary
// answer.
ApiReply DevServer::Impl::handleApi(const QHttpServerRequest &request, const RequestBody &body,
                                    const QStringList &segments, const QueryList &query,
                                    std::optional<Injection> &injection,
                                    std::optional<std::pair<const Route *, ApiRequest>> &grouped)
{
    const QString path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    if (apiObserver)
        apiObserver(request.method(), path);
    // Looked up before the signature check, so an injected answer also replaces one that would
    // have been a refusal.
    injection = injections.take(request.method(), path);
    if (injection && injection->replacesAnswer())
        return fromInjection(*injection);

    // Comes before route matching: an unsigned request to an unknown path gets 403, not 404.
    if (config.verifySignature) {
        switch (verifier->verify(query, now())) {
        case SignatureVerifier::Outcome::Ok:
            break;
        case SignatureVerifier::Outcome::Stale:
            return ApiReply::error(kSignatureErrorCode, QStringLiteral("请求已过期"), 403);
        case SignatureVerifier::Outcome::Replayed:
            return ApiReply::error(kSignatureErrorCode, QStringLiteral("请求重复"), 403);
        case SignatureVerifier::Outcome::Missing:
        case SignatureVerifier::Outcome::Mismatch:
            return ApiReply::error(kSignatureErrorCode, QStringLiteral("签名校验失败"), 403);
        }
    }

    ApiRequest req;
    bool pathKnown = false;
    const Route *route = match(apiRoutes, request.method(), segments, &req.pathArgs, &pathKnown);
    if (!route) {
        if (pathKnown)
            return ApiReply::error(405, QStringLiteral("请求方法不支持"), 405);
        return ApiReply::error(404, QStringLiteral("请求的资源不存在"), 404);
    }
    req.method = request.method();
    req.path = path;
    req.query = query;
    req.raw = &request;
    // Looked up for open routes too, so their handlers can see who is signed in; only
    // Auth::Required turns a missing session into an error.
    req.session = sessionFrom(request);
    if (route->auth == Auth::Required) {
        if (!req.session)
            return ApiReply::error(401, QStringLiteral("登录已过期，请重新登录"), 401);
        // With status 0 the account can still read its own record and sign out; other routes that
        // require a session answer 403.
        static const QStringList allowedWhileBanned = {QStringLiteral("/user/me"), QStringLiteral("/auth/logout")};
        if (!allowedWhileBanned.contains(path) && req.session->status == 0)
            return ApiReply::error(kBannedCode, QStringLiteral("账号已被封禁"), 403);
    }
    if (!parseBody(request, req, body))
        return ApiReply::error(kBadRequestCode, QStringLiteral("请求参数有误"), 400);
    if (route->grouping == Grouping::Grouped) {
        grouped.emplace(route, std::move(req));
        // This empty reply is not sent: dispatch sees that grouped is filled and leaves the answer
        // to the group's callback.
        return {};
    }
    group->run();
    // Exceptions must end here, since Qt does not support throwing through its event loop. The
    // client gets a 500 and the server carries on.
    try {
        return route->handler(req);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[devserver]" << methodName(req.method) << path << "failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "[devserver]" << methodName(req.method) << path << "failed";
    }
    return ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
}

// Needs no signature or session, as dispatch has already limited who can get here. A session is
// still looked up and passed on when the request carries one.
ApiReply DevServer::Impl::handleDev(const QHttpServerRequest &request, const RequestBody &body,
                                    const QStringList &segments, const QueryList &query)
{
    ApiRequest req;
    bool pathKnown = false;
    const Route *route = match(devRoutes, request.method(), segments, &req.pathArgs, &pathKnown);
    // The envelope's code is 404 in both cases; only the HTTP status shows that the path exists
    // under another method.
    if (!route)
        return ApiReply::error(404, QStringLiteral("请求的资源不存在"), pathKnown ? 405 : 404);
    req.method = request.method();
    req.path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    req.query = query;
    req.raw = &request;
    req.session = sessionFrom(request);
    if (!parseBody(request, req, body))
        return ApiReply::error(kBadRequestCode, QStringLiteral("请求参数有误"), 400);
    group->run();
    try {
        return route->handler(req);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[devserver] dev" << req.path << "failed:" << e.what();
    } catch (...) {
    }
    return ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
}

void DevServer::Impl::dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder, QTcpSocket *socket,
                               RequestBody body)
{
    const QUrl url = request.url();
    const QStringList segments = decodedSegments(url.path(QUrl::FullyEncoded).toUtf8());
    const QueryList query = decodedQuery(url.query(QUrl::FullyEncoded).toUtf8());

    // Concerns bodies held in memory. A spooled upload arrives as a file with no bytes here, so
    // this cap does not stop it.
    if (body.bytes.size() > config.maxBodyBytes) {
        send(responder, ApiReply::error(413, QStringLiteral("上传内容过大"), 413), socket);
        return;
    }

    ApiReply reply;
    std::optional<Injection> injection;
    std::optional<std::pair<const Route *, ApiRequest>> grouped;
    const QString first = segments.value(0);
    if (first == QLatin1String("_dev")) {
        // When the control API is switched off or the peer is not on loopback, the answer is the
        // same as for a path that does not exist.
        if (!config.devApi || !request.remoteAddress().isLoopback())
            reply = ApiReply::error(404, QStringLiteral("请求的资源不存在"), 404);
        else if (!fromOwnPage(request))
            reply = ApiReply::error(403, QStringLiteral("请求来源不被允许"), 403);
        else if (request.method() != QHttpServerRequest::Method::Get && !isJson(request.value("Content-Type")))
            reply = ApiReply::error(kBadRequestCode, QStringLiteral("请求内容须为 JSON"), 415);
        else
            reply = handleDev(request, body, segments.mid(1), query);
    } else if (first == QLatin1String("uploads")) {
        if (request.method() != QHttpServerRequest::Method::Get)
            reply = ApiReply::error(405, QStringLiteral("请求方法不支持"), 405);
        else
            reply = media->serve(segments.mid(1));
    } else if (first == QLatin1String("api") && segments.value(1) == QLatin1String("v1")) {
        reply = handleApi(request, body, segments.mid(2), query, injection, grouped);
    } else {
        reply = ApiReply::error(404, QStringLiteral("请求的资源不存在"), 404);
    }

    if (grouped) {
        // A responder can be moved but not copied; behind a shared pointer it can be captured by
        // callbacks that are copied. The QPointer below becomes null if the socket is destroyed
        // before the group answers.
        auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
        group->add(grouped->first->handler, std::move(grouped->second),
                   [this, held, guard = QPointer<QTcpSocket>(socket), injection](const ApiReply &r) {
                       answer(held, guard, r, injection);
                   });
        return;
    }
    if (!injection || (!injection->stall && injection->delayMs <= 0)) {
        send(responder, reply, socket);
        return;
    }
    answer(std::make_shared<QHttpServerResponder>(std::move(responder)), socket, reply, injection);
}

void DevServer::Impl::answer(std::shared_ptr<QHttpServerResponder> responder, QPointer<QTcpSocket> socket,
                             const ApiReply &reply, const std::optional<Injection> &injection)
{
    // Held for a later answer, the responder is dropped if the client went away meanwhile.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (!injection || (!injection->stall && injection->delayMs <= 0)) {
        send(*responder, reply, socket);
        return;
    }
    // A stall wins over a delay. Nothing is written: the empty lambda merely keeps the responder
    // alive until the socket is destroyed, so the client waits on an open request.
    if (injection->stall) {
        QObject::connect(socket, &QObject::destroyed, q, [responder] {});
        return;
    }
    // The link is checked again because it can close during the delay. With q as the context
    // object, the timer does not fire after the server is gone.
    QTimer::singleShot(injection->delayMs, q, [responder, socket, reply] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            send(*responder, reply, socket);
    });
}

} // namespace devserver
