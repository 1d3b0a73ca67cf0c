#include "dev_server.h"

#include "routes/app_version_routes.h"
#include "routes/auth_routes.h"
#include "im/cache_sync.h"
#include "routes/cache_routes.h"
#include "routes/message_routes.h"
#include "routes/contact_routes.h"
#include "routes/conversation_routes.h"
#include "routes/order_workflow_routes.h"
#include "stores/database.h"
#include "seed/demo_seed.h"
#include "routes/dev_routes.h"
#include "http_frontend.h"
#include "im/im_service.h"
#include "routes/media_routes.h"
#include "stores/media_store.h"
#include "request_injections.h"
#include "signature_verifier.h"
#include "routes/user_routes.h"
#include "routes/group_member_routes.h"
#include "routes/profile_admin_routes.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include "build_config.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace devserver {

namespace {

constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
constexpr qint64 kSessionLifetimeSecs = 30LL * 24 * 3600;
constexpr int kSignatureErrorCode = 1001;
constexpr int kBannedCode = 1016;
constexpr int kBadRequestCode = 1000;

struct Route {
    QHttpServerRequest::Method method;
    QStringList segments; // "{name}" or a literal
    Auth auth = Auth::None;
    ApiHandler handler;
    int literals = 0;
};

QStringList splitPattern(const QString &pattern)
{
    return pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Splits an encoded path into decoded segments ("%2F" stays inside its segment).
QStringList decodedSegments(const QByteArray &encodedPath)
{
    QStringList out;
    const QList<QByteArray> raw = encodedPath.split('/');
    for (const QByteArray &seg : raw) {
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
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

QString hashToken(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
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

QString ApiRequest::queryValue(const QString &key) const
{
    for (const auto &[k, v] : query) {
        if (k == key)
            return v;
    }
    return {};
}

ApiReply ApiReply::ok(const QJsonValue &data)
{
    ApiReply r;
    r.data = data;
    return r;
}

ApiReply ApiReply::error(int code, const QString &message, int httpStatus)
{
    ApiReply r;
    r.code = code;
    r.message = message;
    r.httpStatus = httpStatus;
    return r;
}

ApiReply ApiReply::raw(const QByteArray &body, const QByteArray &contentType, int httpStatus)
{
    ApiReply r;
    r.envelope = false;
    r.rawBody = body;
    r.contentType = contentType;
    r.httpStatus = httpStatus;
    return r;
}

struct DevServer::Impl {
    DevServer *q = nullptr;
    DevServerConfig config;
    Database database;
    bool dbReady = false;
    std::unique_ptr<HttpFrontend> http;
    std::unique_ptr<ImService> im;
    std::unique_ptr<SignatureVerifier> verifier;
    std::unique_ptr<MediaStore> media;
    std::unique_ptr<QTemporaryDir> tempUploads;
    RequestInjections injections;
    std::function<void(QHttpServerRequest::Method, const QString &)> apiObserver;
    QList<Route> apiRoutes;
    QList<Route> devRoutes;
    std::function<qint64()> now;
    quint16 port = 0;
    QStringList seedLines;

    void dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder, QTcpSocket *socket);
    ApiReply handleApi(const QHttpServerRequest &request, const QStringList &segments, const QueryList &query,
                       std::optional<Injection> &injection);
    ApiReply handleDev(const QHttpServerRequest &request, const QStringList &segments, const QueryList &query);
    const Route *match(const QList<Route> &routes, QHttpServerRequest::Method method, const QStringList &segments,
                       QStringList *args, bool *pathKnown) const;
    std::optional<Session> sessionFrom(const QHttpServerRequest &request) const;
    static void send(QHttpServerResponder &responder, const ApiReply &reply);
    static ApiReply fromInjection(const Injection &injection);
    static bool parseBody(const QHttpServerRequest &request, ApiRequest &out);
    // A web page opened on this machine cannot drive the control API: it would name
    // another Origin, or (through a rebound name) another Host.
    bool fromOwnPage(const QHttpServerRequest &request) const;
    static bool isJson(const QByteArray &contentType);
};

bool DevServer::Impl::isJson(const QByteArray &contentType)
{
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
    return url.scheme() == QLatin1String("http") && url.path().isEmpty()
        && own.contains(url.authority().toLower());
}

DevServer::DevServer(DevServerConfig config, QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->config = std::move(config);
    if (d->config.signSalt.isEmpty())
        d->config.signSalt = QString::fromLatin1(build_config::kSignSalt);
    if (d->config.systemAccount.isEmpty())
        d->config.systemAccount = QString::fromLatin1(build_config::kSystemAccount);
    d->now = [] { return QDateTime::currentSecsSinceEpoch(); };
    d->verifier = std::make_unique<SignatureVerifier>(d->config.signSalt);

    QString dbError;
    d->dbReady = d->database.open(d->config.databasePath, &dbError);
    if (!d->dbReady)
        qWarning().noquote() << "[devserver] database failed:" << dbError;

    QString uploads = d->config.uploadsDir;
    if (uploads.isEmpty()) {
        d->tempUploads = std::make_unique<QTemporaryDir>();
        uploads = d->tempUploads->path();
    }
    d->media = std::make_unique<MediaStore>(uploads);

    d->http = std::make_unique<HttpFrontend>(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder, QTcpSocket *socket) {
            d->dispatch(request, std::move(responder), socket);
        },
        HttpLimits{kMaxBodyBytes});

    registerAuthRoutes(*this);
    registerUserRoutes(*this);
    registerMediaRoutes(*this);
    registerDevRoutes(*this);
    registerAppVersionRoutes(*this);
    registerCacheRoutes(*this);
    registerMessageRoutes(*this);
    registerOrderWorkflowRoutes(*this);
    registerConversationRoutes(*this);
    registerProfileAdminRoutes(*this);
    registerGroupMemberRoutes(*this);
    registerContactRoutes(*this);

    // The IM service registers its own routes and tables, so it comes after the database.
    d->im = std::make_unique<ImService>(*this);
    if (d->dbReady) {
        // Its world lives in memory: the teams and friendships the backend kept come back first.
        restoreImFromBackend(*this);
        if (d->config.seed == QLatin1String("demo"))
            d->seedLines = seedDemo(*this);
    }
    connect(d->http.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (d->http->hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> socket = d->http->nextPendingWebSocketConnection();
            if (socket)
                d->im->acceptConnection(std::move(socket));
        }
    });
}

DevServer::~DevServer()
{
    // Sockets and the IM service go before the database connection they use.
    d->http.reset();
    d->im.reset();
}

bool DevServer::start()
{
    if (!d->dbReady) {
        qWarning() << "[devserver] not started: the database is not ready";
        return false;
    }
    const quint16 port = d->http->listenGuarded(d->config.host, d->config.port);
    if (port == 0) {
        qWarning().noquote() << "[devserver] cannot listen on" << d->config.host.toString() << d->config.port;
        return false;
    }
    d->port = port;
    return true;
}

quint16 DevServer::port() const
{
    return d->port;
}

QString DevServer::listenUrl() const
{
    QString host = d->config.host.toString();
    if (d->config.host.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(d->port);
}

QString DevServer::baseUrl() const
{
    QString host = d->config.host.toString();
    if (d->config.host == QHostAddress::LocalHost || d->config.host == QHostAddress::Any
        || d->config.host == QHostAddress::AnyIPv4)
        host = QStringLiteral("127.0.0.1");
    else if (d->config.host.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(d->port);
}

const DevServerConfig &DevServer::config() const
{
    return d->config;
}

QSqlDatabase DevServer::db() const
{
    return d->database.connection();
}

ImService &DevServer::im()
{
    return *d->im;
}

MediaStore &DevServer::media()
{
    return *d->media;
}

RequestInjections &DevServer::injections()
{
    return d->injections;
}

void DevServer::setApiObserver(std::function<void(QHttpServerRequest::Method, const QString &)> observer)
{
    d->apiObserver = std::move(observer);
}

QString DevServer::uploadsDir() const
{
    return d->media->root();
}

QStringList DevServer::seedSummary() const
{
    return d->seedLines;
}

void DevServer::appendSeedSummary(const QStringList &lines)
{
    d->seedLines += lines;
}

qint64 DevServer::nowSecs() const
{
    return d->now();
}

void DevServer::setTimeSource(std::function<qint64()> nowSecs)
{
    d->now = nowSecs ? std::move(nowSecs) : std::function<qint64()>([] { return QDateTime::currentSecsSinceEpoch(); });
}

void DevServer::registerApi(QHttpServerRequest::Method method, const QString &pattern, Auth auth, ApiHandler handler)
{
    Route r{method, splitPattern(pattern), auth, std::move(handler)};
    for (const QString &s : r.segments)
        r.literals += s.startsWith(QLatin1Char('{')) ? 0 : 1;
    d->apiRoutes.append(std::move(r));
}

void DevServer::registerDev(QHttpServerRequest::Method method, const QString &pattern, ApiHandler handler)
{
    Route r{method, splitPattern(pattern), Auth::None, std::move(handler)};
    for (const QString &s : r.segments)
        r.literals += s.startsWith(QLatin1Char('{')) ? 0 : 1;
    d->devRoutes.append(std::move(r));
}

std::optional<Session> DevServer::sessionForToken(const QString &token) const
{
    if (token.isEmpty())
        return std::nullopt;
    CachedStatement q(db(),
                      QStringLiteral("SELECT s.user_id, u.accid FROM sessions s JOIN users u ON u.id = s.user_id"
                                     " WHERE s.token_hash = ? AND s.expires_at > ?"),
                      {hashToken(token), nowSecs()});
    if (!q.ok() || !q->next())
        return std::nullopt;
    return Session{q->value(0).toLongLong(), q->value(1).toString(), token};
}

QString DevServer::createSession(qint64 userId)
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const QString token = QString::fromLatin1(bytes.toHex());
    const qint64 now = nowSecs();
    QSqlQuery q(db());
    if (!execSql(q, QStringLiteral("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
                 {hashToken(token), userId, now, now + kSessionLifetimeSecs}))
        return {};
    return token;
}

void DevServer::revokeSession(const QString &token)
{
    QSqlQuery q(db());
    execSql(q, QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {hashToken(token)});
}

void DevServer::revokeSessions(qint64 userId, const QString &exceptToken)
{
    QSqlQuery q(db());
    execSql(q, QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?"),
            {userId, exceptToken.isEmpty() ? QStringLiteral("-") : hashToken(exceptToken)});
}

QJsonObject DevServer::userInfo(qint64 userId) const
{
    const auto user = user_store::byId(db(), userId);
    return user ? user_store::userInfoJson(*user) : QJsonObject();
}

std::optional<CreatedUser> DevServer::createUser(const NewUser &user, QString *error)
{
    const auto id = user_store::insert(db(), user, error);
    if (!id)
        return std::nullopt;
    CreatedUser created;
    created.id = *id;
    created.userInfo = userInfo(*id);
    created.accid = created.userInfo.value(QStringLiteral("accid")).toString();
    created.token = createSession(*id);
    if (d->im)
        syncUserToIm(*this, created.accid, false);
    return created;
}

// ---- dispatch ----

void DevServer::Impl::send(QHttpServerResponder &responder, const ApiReply &reply)
{
    QByteArray body;
    QByteArray type = reply.contentType;
    if (reply.envelope) {
        QJsonObject o;
        o.insert(QStringLiteral("code"), reply.code);
        o.insert(QStringLiteral("message"), reply.message);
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
    const int status = injection.httpStatus.value_or(200);
    if (injection.body)
        return ApiReply::raw(*injection.body, injection.contentType, status);
    if (injection.malformed)
        return ApiReply::raw(QByteArrayLiteral("{\"code\":0,\"message\":\"\",\"data\":{\"id\":"), "application/json",
                             status);
    const int code = injection.code.value_or(status == 200 ? 0 : status);
    return ApiReply::error(code, injection.message, status);
}

bool DevServer::Impl::parseBody(const QHttpServerRequest &request, ApiRequest &out)
{
    out.rawBody = request.body();
    out.contentType = request.value("Content-Type");
    if (out.rawBody.isEmpty() || out.contentType.toLower().startsWith("multipart/"))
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
    return q->sessionForToken(QString::fromLatin1(header.mid(7).trimmed()));
}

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
        if (!best || r.literals > best->literals) {
            best = &r;
            *args = captured;
        }
    }
    return best;
}

ApiReply DevServer::Impl::handleApi(const QHttpServerRequest &request, const QStringList &segments,
                                    const QueryList &query, std::optional<Injection> &injection)
{
    const QString path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    if (apiObserver)
        apiObserver(request.method(), path);
    injection = injections.take(request.method(), path);
    if (injection && injection->replacesAnswer())
        return fromInjection(*injection);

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
    req.session = sessionFrom(request);
    if (route->auth == Auth::Required) {
        if (!req.session)
            return ApiReply::error(401, QStringLiteral("登录已过期，请重新登录"), 401);
        static const QStringList allowedWhileBanned = {QStringLiteral("/user/me"), QStringLiteral("/auth/logout")};
        if (!allowedWhileBanned.contains(path)) {
            const auto status = user_store::statusById(q->db(), req.session->userId);
            if (status && *status == 0)
                return ApiReply::error(kBannedCode, QStringLiteral("账号已被封禁"), 403);
        }
    }
    if (!parseBody(request, req))
        return ApiReply::error(kBadRequestCode, QStringLiteral("请求参数有误"), 400);
    try {
        return route->handler(req);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[devserver]" << methodName(req.method) << path << "failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "[devserver]" << methodName(req.method) << path << "failed";
    }
    return ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
}

ApiReply DevServer::Impl::handleDev(const QHttpServerRequest &request, const QStringList &segments,
                                    const QueryList &query)
{
    ApiRequest req;
    bool pathKnown = false;
    const Route *route = match(devRoutes, request.method(), segments, &req.pathArgs, &pathKnown);
    if (!route)
        return ApiReply::error(404, QStringLiteral("请求的资源不存在"), pathKnown ? 405 : 404);
    req.method = request.method();
    req.path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    req.query = query;
    req.raw = &request;
    req.session = sessionFrom(request);
    if (!parseBody(request, req))
        return ApiReply::error(kBadRequestCode, QStringLiteral("请求参数有误"), 400);
    try {
        return route->handler(req);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[devserver] dev" << req.path << "failed:" << e.what();
    } catch (...) {
    }
    return ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
}

void DevServer::Impl::dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder, QTcpSocket *socket)
{
    const QUrl url = request.url();
    const QStringList segments = decodedSegments(url.path(QUrl::FullyEncoded).toUtf8());
    const QueryList query = decodedQuery(url.query(QUrl::FullyEncoded).toUtf8());

    bool lengthOk = false;
    const qint64 declared = request.value("Content-Length").toLongLong(&lengthOk);
    if (request.body().size() > kMaxBodyBytes || (lengthOk && declared > kMaxBodyBytes)) {
        send(responder, ApiReply::error(413, QStringLiteral("上传内容过大"), 413));
        return;
    }

    ApiReply reply;
    std::optional<Injection> injection;
    const QString first = segments.value(0);
    if (first == QLatin1String("_dev")) {
        if (!config.devApi || !request.remoteAddress().isLoopback())
            reply = ApiReply::error(404, QStringLiteral("请求的资源不存在"), 404);
        else if (!fromOwnPage(request))
            reply = ApiReply::error(403, QStringLiteral("请求来源不被允许"), 403);
        else if (request.method() != QHttpServerRequest::Method::Get && !isJson(request.value("Content-Type")))
            reply = ApiReply::error(kBadRequestCode, QStringLiteral("请求内容须为 JSON"), 415);
        else
            reply = handleDev(request, segments.mid(1), query);
    } else if (first == QLatin1String("uploads")) {
        if (request.method() != QHttpServerRequest::Method::Get)
            reply = ApiReply::error(405, QStringLiteral("请求方法不支持"), 405);
        else
            reply = media->serve(segments.mid(1));
    } else if (first == QLatin1String("api") && segments.value(1) == QLatin1String("v1")) {
        reply = handleApi(request, segments.mid(2), query, injection);
    } else {
        reply = ApiReply::error(404, QStringLiteral("请求的资源不存在"), 404);
    }

    if (!injection || (!injection->stall && injection->delayMs <= 0)) {
        send(responder, reply);
        return;
    }
    // Keep the responder for a later answer; drop it if the client went away meanwhile.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    if (injection->stall) {
        QObject::connect(socket, &QObject::destroyed, q, [held] {});
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(injection->delayMs, q, [held, guard, reply] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            send(*held, reply);
    });
}

} // namespace devserver
