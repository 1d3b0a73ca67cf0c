#pragma once

// The single owner of the configured HTTP client (one QNetworkAccessManager) and
// of the one ApiClient that every endpoint class uses.

#include "api/api_client.h"
#include "api/api_config.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

class HttpClient {
public:
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Created from the build settings on first use.
    static HttpClient &instance();
    // Replaces the instance with one using `config` (tests point it at a local server).
    // Endpoint classes pick the new one up with their next call.
    static void reset(const ApiConfig &config);

    ApiClient &api() { return *m_api; }
    const ApiConfig &config() const { return m_config; }
    QNetworkAccessManager &network() { return *m_network; }

    // Called by the forced sign-out (HTTP 401, code 1015); must not block.
    // Kept across reset(). The default only logs.
    static void setSignOutHandler(std::function<void()> handler);
    // Supplies "_v"; the default answers "未知". Kept across reset().
    static void setVersionProvider(std::function<QString()> provider);
    // Supply the bearer token and the device id ("_did"); wired by the app, kept across reset().
    // Without a provider requests go without a token and with the device id "unknown".
    static void setTokenProvider(std::function<std::optional<QString>()> provider);
    static void setDeviceIdProvider(std::function<std::optional<QString>()> provider);
    static std::optional<QString> currentToken();
    static std::optional<QString> currentDeviceId();
    static void requestSignOut();
    static QString currentVersion();

    // GET through every request step, answering the whole JSON body without
    // envelope unwrapping (endpoints that answer without the envelope).
    QCoro::Task<Result<QJsonValue>> getRaw(const QString &path,
                                           QList<std::pair<QByteArray, QByteArray>> headers = {});

private:
    explicit HttpClient(ApiConfig config);

    ApiConfig m_config;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<ApiClient> m_api;
};
