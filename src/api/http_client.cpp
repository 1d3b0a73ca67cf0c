/*
 * Holds the active HTTP client and the app's hooks for sign-out, version, token and device id.
 * instance() builds the client on first use and reset() swaps it, moving the old one to a retired
 * list; both register releaseClients so that the clients go away with the application object. The
 * hooks live outside the client, so they outlast a reset and can be set before the first request.
 * None of this state is locked, so it has to be used from one thread.
 */
#include "api/http_client.h"

#include "utils/application_end.h"

#include <QDebug>
#include <QNetworkAccessManager>

#include <vector>

namespace {

std::unique_ptr<HttpClient> &current()
{
    static std::unique_ptr<HttpClient> s;
    return s;
}

// Replaced clients are kept so requests still in flight finish on them.
std::vector<std::unique_ptr<HttpClient>> &retired()
{
    static std::vector<std::unique_ptr<HttpClient>> s;
    return s;
}

// The clients' network managers run a thread of their own: released with the application
// object, not among the static destructors after it (their thread then crashes at exit).
void releaseClients()
{
    retired().clear();
    current().reset();
}

std::function<void()> &signOutHandler()
{
    static std::function<void()> h;
    return h;
}

std::function<QString()> &versionProvider()
{
    static std::function<QString()> p;
    return p;
}

std::function<std::optional<QString>()> &tokenProvider()
{
    static std::function<std::optional<QString>()> p;
    return p;
}

std::function<std::optional<QString>()> &deviceIdProvider()
{
    static std::function<std::optional<QString>()> p;
    return p;
}

// A missing provider and a throwing one both end as "no value", so a failing hook does not stop
// the request. The last argument only names the hook in the log.
std::optional<QString> ask(const std::function<std::optional<QString>()> &p, const char *what)
{
    if (!p)
        return std::nullopt;
    try {
        return p();
    } catch (...) {
        qWarning().noquote() << "[API Error]" << what << "provider failed";
        return std::nullopt;
    }
}

} // namespace

// Members are built in declaration order, so config and network exist when ApiClient receives
// *this; m_api, declared last, is destroyed first.
HttpClient::HttpClient(ApiConfig config)
    : m_config(std::move(config)),
      m_network(std::make_unique<QNetworkAccessManager>()),
      m_api(std::make_unique<ApiClient>(*this))
{
    // Endpoint paths begin with a slash, so trailing ones are cut here: "base//" becomes "base".
    while (m_config.baseUrl.endsWith(QLatin1Char('/')))
        m_config.baseUrl.chop(1);
    // Follows redirects, except from https to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

HttpClient &HttpClient::instance()
{
    auto &c = current();
    if (!c) {
        utils::releaseWithTheApplication(&releaseClients);
        c.reset(new HttpClient(ApiConfig::fromBuildSettings()));
    }
    return *c;
}

void HttpClient::reset(const ApiConfig &config)
{
    auto &c = current();
    // References handed out by instance() before the swap stay valid until releaseClients runs.
    if (c)
        retired().push_back(std::move(c));
    utils::releaseWithTheApplication(&releaseClients);
    c.reset(new HttpClient(config));
}

void HttpClient::setSignOutHandler(std::function<void()> handler)
{
    signOutHandler() = std::move(handler);
}

void HttpClient::setVersionProvider(std::function<QString()> provider)
{
    versionProvider() = std::move(provider);
}

void HttpClient::setTokenProvider(std::function<std::optional<QString>()> provider)
{
    tokenProvider() = std::move(provider);
}

void HttpClient::setDeviceIdProvider(std::function<std::optional<QString>()> provider)
{
    deviceIdProvider() = std::move(provider);
}

std::optional<QString> HttpClient::currentToken()
{
    return ask(tokenProvider(), "token");
}

std::optional<QString> HttpClient::currentDeviceId()
{
    return ask(deviceIdProvider(), "device id");
}

void HttpClient::requestSignOut()
{
    const auto &h = signOutHandler();
    if (!h) {
        qDebug().noquote() << QStringLiteral("[API Error] 登录已失效，需要重新登录");
        return;
    }
    // Exceptions from the handler end here and do not reach the code that asked for the sign-out.
    try {
        h();
    } catch (const std::exception &e) {
        qWarning().noquote() << "[API Error] sign-out handler failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "[API Error] sign-out handler failed";
    }
}

QString HttpClient::currentVersion()
{
    const auto &p = versionProvider();
    if (!p)
        return QStringLiteral("未知");
    try {
        const QString v = p();
        // An empty version is treated like a missing one, so the result is never empty.
        return v.isEmpty() ? QStringLiteral("未知") : v;
    } catch (...) {
        return QStringLiteral("未知");
    }
}

// The path is copied into the options before the task is returned, so the reference need not
// outlive this call.
QCoro::Task<Result<QJsonValue>> HttpClient::getRaw(const QString &path, QList<std::pair<QByteArray, QByteArray>> headers)
{
    RequestOptions o;
    o.method = "GET";
    o.path = path;
    o.headers = std::move(headers);
    return m_api->send(std::move(o));
}
