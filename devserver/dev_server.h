#pragma once

// pexo-devserver: the local stand-in for the marketplace backend and the IM
// service, on one loopback port. HTTP API under /api/v1, /app/version, media
// under /uploads/, the IM WebSocket, and the /_dev/ control API.

#include "link_limits.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QHttpServer;
class QWebSocket;

namespace devserver {

class ImService;
class MediaStore;
class RequestInjections;

struct DevServerConfig {
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 18480;            // 0 picks a free port (tests)
    QString databasePath = QStringLiteral(":memory:");
    QString uploadsDir;              // empty: a temporary folder owned by the server
    QString signSalt;                // empty: the build setting's salt
    QString systemAccount;           // empty: the build setting's system account
    bool devApi = true;              // enables /_dev/
    bool verifySignature = true;
    QString seed;                    // "demo" creates the demo world
    LinkLimits links;                // time limits and output bounds of each HTTP and IM link
    qint64 maxBodyBytes = 16 * 1024 * 1024; // the largest request body held in memory
    // The largest upload taken; uploads are written to disk as they arrive, never held whole.
    qint64 maxUploadBytes = 4LL * 1024 * 1024 * 1024;
};

struct Session {
    qint64 userId = 0;
    QString accid;
    QString token;
    int status = 1;   // the account's, read with the session (0: banned)
};

// One decoded API request. `path` is relative to /api/v1 and percent-decoded per segment.
struct ApiRequest {
    QHttpServerRequest::Method method = QHttpServerRequest::Method::Get;
    QString path;
    QStringList pathArgs;                 // values matched by {name} segments, decoded
    QList<std::pair<QString, QString>> query; // in wire order, decoded
    QJsonValue body;                      // parsed JSON body (Undefined when none or multipart)
    // The body's bytes held in memory; empty for a spooled upload, whose body is bodyFile (open
    // for reading), never held whole.
    QByteArray rawBody;
    std::shared_ptr<QFile> bodyFile;
    QByteArray contentType;
    std::optional<Session> session;
    const QHttpServerRequest *raw = nullptr;

    QString queryValue(const QString &key) const;
};

struct ApiReply {
    int httpStatus = 200;
    int code = 0;
    QString message;
    QJsonValue data;
    bool envelope = true;        // false: rawBody is sent as is
    QByteArray rawBody;
    QString filePath;            // set: the body is this file, sent as it is read, never held whole
    QByteArray contentType = "application/json";

    static ApiReply ok(const QJsonValue &data = QJsonValue::Null);
    static ApiReply error(int code, const QString &message, int httpStatus = 200);
    static ApiReply raw(const QByteArray &body, const QByteArray &contentType, int httpStatus = 200);
    static ApiReply file(const QString &path, const QByteArray &contentType);
};

enum class Auth { None, Required };

// Grouped: requests of the route that arrive together (ready in one turn of the event loop) run
// in one transaction, each in a savepoint of its own; they are answered after its one commit.
enum class Grouping { Alone, Grouped };

// How the grouped requests ran so far.
struct GroupFigures {
    qint64 groups = 0;
    qint64 actions = 0;
    qint64 failedCommits = 0;
};

// A user to create directly (tests, the demo seed and /_dev/users/create).
struct NewUser {
    QString phone;
    QString nickname;                // empty: "用户" and the phone's last four digits
    int role = 0;
    QString password;                // empty: no password sign-in
    int status = 1;
    int roleChanged = 0;
    QString avatar;
    QString sign;
    QString accid;                   // empty: a fresh one
    qint64 vanityNumber = 0;         // 0: the next free one
};

struct CreatedUser {
    qint64 id = 0;
    QString accid;
    QString token;                   // a fresh session token
    QJsonObject userInfo;            // as /user/me answers it
};

using ApiHandler = std::function<ApiReply(const ApiRequest &)>;

class DevServer : public QObject {
    Q_OBJECT
public:
    explicit DevServer(DevServerConfig config = {}, QObject *parent = nullptr);
    ~DevServer() override;

    bool start();                 // listen; false with a log line on failure
    quint16 port() const;
    QString baseUrl() const;      // "http://127.0.0.1:<port>"
    QString listenUrl() const;    // the address actually listened on, e.g. "http://0.0.0.0:<port>"
    const DevServerConfig &config() const;

    QSqlDatabase db() const;      // this server's own connection
    ImService &im();

    // Routes under /api/v1. pattern segments "{name}" match one path segment.
    void registerApi(QHttpServerRequest::Method method, const QString &pattern, Auth auth, ApiHandler handler,
                     Grouping grouping = Grouping::Alone);
    // Routes under /_dev/ (only when devApi is on; loopback peers only).
    void registerDev(QHttpServerRequest::Method method, const QString &pattern, ApiHandler handler);

    std::optional<Session> sessionForToken(const QString &token) const;
    GroupFigures groupFigures() const;

    // Creates the user and a session for it; none (with a reason) when the phone is taken.
    std::optional<CreatedUser> createUser(const NewUser &user, QString *error = nullptr);
    QString createSession(qint64 userId);
    void revokeSession(const QString &token);
    void revokeSessions(qint64 userId, const QString &exceptToken = {});
    // The user object of the sign-in answers and /user/me; empty when unknown.
    QJsonObject userInfo(qint64 userId) const;

    // Seconds since the epoch as this server sees them (signature window, session expiry).
    qint64 nowSecs() const;
    void setTimeSource(std::function<qint64()> nowSecs);

    QString uploadsDir() const;
    // What the demo seed created (accounts, phones, password), for printing at start.
    QStringList seedSummary() const;
    void appendSeedSummary(const QStringList &lines);
    MediaStore &media();
    RequestInjections &injections();
    // Told of every request to /api/v1 as it arrives (method and path below /api/v1), before
    // signatures, sessions or injections are looked at (tests count requests with it).
    void setApiObserver(std::function<void(QHttpServerRequest::Method, const QString &path)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace devserver
