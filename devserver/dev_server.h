#pragma once

// pexo-devserver: the local stand-in for the marketplace backend and the IM
// service, on one loopback port. HTTP API under /api/v1, /app/version, media
// under /uploads/, the IM WebSocket, and the /_dev/ control API.

#include <QHostAddress>
#include <QHttpServerRequest>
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
};

struct Session {
    qint64 userId = 0;
    QString accid;
    QString token;
};

// One decoded API request. `path` is relative to /api/v1 and percent-decoded per segment.
struct ApiRequest {
    QHttpServerRequest::Method method = QHttpServerRequest::Method::Get;
    QString path;
    QStringList pathArgs;                 // values matched by {name} segments, decoded
    QList<std::pair<QString, QString>> query; // in wire order, decoded
    QJsonValue body;                      // parsed JSON body (Undefined when none or multipart)
    QByteArray rawBody;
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
    QByteArray contentType = "application/json";

    static ApiReply ok(const QJsonValue &data = QJsonValue::Null);
    static ApiReply error(int code, const QString &message, int httpStatus = 200);
    static ApiReply raw(const QByteArray &body, const QByteArray &contentType, int httpStatus = 200);
};

enum class Auth { None, Required };

using ApiHandler = std::function<ApiReply(const ApiRequest &)>;

class DevServer : public QObject {
    Q_OBJECT
public:
    explicit DevServer(DevServerConfig config = {}, QObject *parent = nullptr);
    ~DevServer() override;

    bool start();                 // listen; false with a log line on failure
    quint16 port() const;
    QString baseUrl() const;      // "http://127.0.0.1:<port>"
    const DevServerConfig &config() const;

    QSqlDatabase db() const;      // this server's own connection
    ImService &im();

    // Routes under /api/v1. pattern segments "{name}" match one path segment.
    void registerApi(QHttpServerRequest::Method method, const QString &pattern, Auth auth, ApiHandler handler);
    // Routes under /_dev/ (only when devApi is on; loopback peers only).
    void registerDev(QHttpServerRequest::Method method, const QString &pattern, ApiHandler handler);

    std::optional<Session> sessionForToken(const QString &token) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace devserver
