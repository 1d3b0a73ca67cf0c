#pragma once

// An in-process devserver on 127.0.0.1 (free port, in-memory database) with a
// small blocking HTTP helper that signs requests the way the client does.

#include "dev_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

namespace test_support {

struct HttpResult {
    int status = 0;                          // 0: no answer (transport error or time-out)
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    QJsonObject json() const;                // the body as an object (empty when it is not one)
    int code() const;                        // envelope "code"
    QString message() const;                 // envelope "message"
    QJsonValue data() const;                 // envelope "data"
    QByteArray header(const QByteArray &name) const;
};

struct RequestOptions {
    QString token;                           // sent as "Authorization: Bearer <token>" when not empty
    QList<std::pair<QString, QString>> query; // the caller's parameters, in order
    bool sign = true;
    QString salt;                            // empty: the server's salt
    qint64 ts = 0;                           // 0: now
    QString nonce;                           // empty: a fresh one
    QByteArray contentType = "application/json";
    int timeoutMs = 5000;
};

class DevServerFixture {
public:
    explicit DevServerFixture(devserver::DevServerConfig config = defaultConfig());
    ~DevServerFixture();

    static devserver::DevServerConfig defaultConfig();

    devserver::DevServer &server() { return *m_server; }
    bool started() const { return m_started; }
    QString baseUrl() const;                 // "http://127.0.0.1:<port>"
    QString apiBaseUrl() const;              // baseUrl() + "/api/v1"

    // A user with a session, created directly in the server.
    devserver::CreatedUser createUser(const QString &phone, const QString &nickname = {}, int role = 1,
                                      const QString &password = {});

    // Requests to /api/v1 + path, signed unless options say otherwise.
    HttpResult api(QByteArray method, const QString &path, const QByteArray &body = {},
                   const RequestOptions &options = {});
    HttpResult get(const QString &path, const RequestOptions &options = {});
    HttpResult post(const QString &path, const QJsonObject &body, const RequestOptions &options = {});
    // A multipart upload of one file part to /api/v1 + path, signed.
    HttpResult upload(const QString &path, const QByteArray &fileBytes, const QString &fileName,
                      const RequestOptions &options = {}, const QByteArray &fieldName = "file");
    // A request to the /_dev/ control API.
    HttpResult dev(QByteArray method, const QString &path, const QJsonObject &body = {});
    // Any URL below the server, unsigned.
    HttpResult raw(QByteArray method, const QString &pathAndQuery, const QByteArray &body = {},
                   const QList<std::pair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 5000);

    // The signed URL for /api/v1 + path (exposed for tests that tamper with it).
    QUrl signedUrl(const QString &path, const RequestOptions &options) const;
    static QString signText(const QList<std::pair<QString, QString>> &params, const QString &salt);

    QNetworkAccessManager &network() { return *m_network; }

private:
    HttpResult send(QByteArray method, const QUrl &url, const QByteArray &body,
                    const QList<std::pair<QByteArray, QByteArray>> &headers, int timeoutMs);

    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_started = false;
};

} // namespace test_support
