/*
 * Builds the server and implements its public methods, with the state kept in Impl. The
 * constructor fills in config defaults, opens the database, prepares media storage and the HTTP
 * front and registers the routes; after that it creates the IM service, restores its teams and
 * seeds demo data if asked. Listening begins only with start(), which refuses when the database
 * did not open. Sessions are rows found by the hash of a random token, so creating, checking and
 * revoking one all go through the same hash function.
 */
#include "dev_server.h"
#include "dev_server_impl.h"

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

#include <algorithm>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

namespace devserver {

namespace {

// 2,592,000 seconds, counted from creation: sessionForToken only reads the row, so using a session
// does not extend it.
constexpr qint64 kSessionLifetimeSecs = 30LL * 24 * 3600;

// Empty parts are skipped, so "/user/me" and "user/me/" both give two segments. Requests are split
// the same way, which matters because a match first compares the number of segments.
QStringList splitPattern(const QString &pattern)
{
    return pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// createSession stores this hex digest in place of the token, so its return value is the one
// chance to hand the token out. The hash takes no salt, which lets a session be looked up by
// equality.
QString hashToken(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A link may queue a few of the largest answers (a whole uploaded file) before it is dropped.
LinkLimits outputBounds(const DevServerConfig &config)
{
    // With the default body cap of 16 MiB the output bound is at least 48 MiB; a larger configured
    // bound is kept.
    LinkLimits links = config.links;
    links.maxOutputBytes = std::max(links.maxOutputBytes, 3 * config.maxBodyBytes);
    return links;
}

} // namespace

QString ApiRequest::queryValue(const QString &key) const
{
    // The first match in wire order wins when a key is repeated. A missing key and a key without a
    // value both give an empty string.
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

// The file is not looked at here: Impl::send opens it and answers 404 when that fails.
ApiReply ApiReply::file(const QString &path, const QByteArray &contentType)
{
    ApiReply r;
    r.envelope = false;
    r.filePath = path;
    r.contentType = contentType;
    return r;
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
    d->group = std::make_unique<ActionGroup>(*this);
    // The verifier is given the salt here, so an empty one must have been replaced by the build
    // setting before this line.
    d->verifier = std::make_unique<SignatureVerifier>(d->config.signSalt);

    QString dbError;
    // A failed open does not end construction: the routes are still registered, but nothing is
    // restored or seeded and start() returns false.
    d->dbReady = d->database.open(d->config.databasePath, &dbError);
    if (!d->dbReady)
        qWarning().noquote() << "[devserver] database failed:" << dbError;

    QString uploads = d->config.uploadsDir;
    if (uploads.isEmpty()) {
        // QTemporaryDir deletes its folder when it is destroyed, so it is a member that lives on
        // with the media store rather than a local.
        d->tempUploads = std::make_unique<QTemporaryDir>();
        uploads = d->tempUploads->path();
    }
    d->media = std::make_unique<MediaStore>(uploads);

    HttpLimits limits;
    limits.maxBodyBytes = d->config.maxBodyBytes;
    limits.links = outputBounds(d->config);
    // Uploads go to disk as they arrive, as large as the upload cap allows.
    limits.spoolsBody = [](const QByteArray &requestLine) {
        // "POST /api/v1/upload/doc?x=1 HTTP/1.1" splits into three parts, and the query is cut off
        // before the path is compared. The comparison is exact and on the undecoded path, so a new
        // upload route must be listed here too or its body is held in memory under maxBodyBytes.
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3 || parts.at(0) != "POST")
            return false;
        static const QList<QByteArray> uploads = {"/api/v1/upload/image", "/api/v1/upload/doc",
                                                  "/api/v1/user/avatar/upload"};
        return uploads.contains(parts.at(1).split('?').value(0));
    };
    limits.maxUploadBytes = d->config.maxUploadBytes;
    d->http = std::make_unique<HttpFrontend>(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder, QTcpSocket *socket,
               RequestBody body) { d->dispatch(request, std::move(responder), socket, std::move(body)); },
        limits);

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
        // Comes up at each start with this setting; seedDemo itself checks for existing users, so
        // restarting on the same database adds no second set.
        if (d->config.seed == QLatin1String("demo"))
            d->seedLines = seedDemo(*this);
    }
    connect(d->http.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // Takes all connections that are pending, not just one per signal; ownership of each
        // socket passes to the IM service.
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
    // Released after the front, whose request callback leads through dispatch to the group.
    d->group.reset();
    d->im.reset();
}

bool DevServer::start()
{
    if (!d->dbReady) {
        qWarning() << "[devserver] not started: the database is not ready";
        return false;
    }
    // The returned port is kept instead of the configured one, because a configured 0 picks a free
    // port. A result of 0 means that listening failed.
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
    // An empty function brings the system clock back, so the stored one can be called without a
    // check.
    d->now = nowSecs ? std::move(nowSecs) : std::function<qint64()>([] { return QDateTime::currentSecsSinceEpoch(); });
}

void DevServer::registerApi(QHttpServerRequest::Method method, const QString &pattern, Auth auth, ApiHandler handler,
                            Grouping grouping)
{
    Route r{method, splitPattern(pattern), auth, std::move(handler)};
    r.grouping = grouping;
    // The number of literal segments decides between patterns that fit the same path: "/a/b"
    // counts 2 and "/a/{x}" counts 1, so match prefers the first.
    for (const QString &s : r.segments)
        r.literals += s.startsWith(QLatin1Char('{')) ? 0 : 1;
    // match returns pointers into this list and an append can move its elements, so no route may
    // be added while a request is being handled.
    d->apiRoutes.append(std::move(r));
}

// Stored with Auth::None, and handleDev does not look at that field: the conditions for /_dev/ are
// checked in dispatch before a handler is reached.
void DevServer::registerDev(QHttpServerRequest::Method method, const QString &pattern, ApiHandler handler)
{
    Route r{method, splitPattern(pattern), Auth::None, std::move(handler)};
    for (const QString &s : r.segments)
        r.literals += s.startsWith(QLatin1Char('{')) ? 0 : 1;
    d->devRoutes.append(std::move(r));
}

GroupFigures DevServer::groupFigures() const
{
    return d->group->figures();
}

std::optional<Session> DevServer::sessionForToken(const QString &token) const
{
    if (token.isEmpty())
        return std::nullopt;
    // The join leaves out a session whose user row is gone. Expiry is strict: a session with
    // expires_at 1000 is no longer found at second 1000. The status is returned, not filtered on,
    // so a banned account still has a session and handleApi decides what it may do.
    CachedStatement q(db(),
                      QStringLiteral("SELECT s.user_id, u.accid, u.status FROM sessions s JOIN users u ON u.id = s.user_id"
                                     " WHERE s.token_hash = ? AND s.expires_at > ?"),
                      {hashToken(token), nowSecs()});
    if (!q.ok() || !q->next())
        return std::nullopt;
    return Session{q->value(0).toLongLong(), q->value(1).toString(), token, q->value(2).toInt()};
}

QString DevServer::createSession(qint64 userId)
{
    // 32 random bytes from the system's generator become 64 hex characters. If the row cannot be
    // stored the caller gets an empty string, not a token that no lookup would find.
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
    // Without a token to keep, "-" takes the place of its hash. It cannot equal a 64-character hex
    // digest, so all sessions of the user are deleted.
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
    // Read back from the database rather than taken from the argument, because fields the caller
    // left empty, such as accid, are filled in on insert.
    created.userInfo = userInfo(*id);
    created.accid = created.userInfo.value(QStringLiteral("accid")).toString();
    created.token = createSession(*id);
    // The IM service is created late in the constructor; a user created before that is stored but
    // not pushed from here.
    if (d->im)
        syncUserToIm(*this, created.accid, false);
    return created;
}

} // namespace devserver
