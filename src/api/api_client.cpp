#include "api/api_client.h"

#include "api/auth_interceptor.h"
#include "api/error_interceptor.h"
#include "api/http_client.h"
#include "api/http_transport.h"
#include "api/signature_interceptor.h"

#include <QDebug>
#include <QJsonObject>
#include <QUrl>

namespace api_detail {

Failure typeErrorFailure(const json::JsonTypeError &e)
{
    return Failure{QStringLiteral("数据解析失败: ") + e.description(), std::nullopt};
}

Failure formatErrorFailure(const QString &description)
{
    return Failure{QStringLiteral("数据格式错误: ") + description, std::nullopt};
}

} // namespace api_detail

namespace {

// Every path starts with "/", and an empty id would leave "//" or a trailing "/",
// which names another endpoint.
bool isWellFormedPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) && path.size() > 1 && !path.endsWith(QLatin1Char('/'))
        && !path.contains(QLatin1String("//")) && !path.contains(QLatin1Char('?'))
        && !path.contains(QLatin1Char('#'));
}

Failure refuse(const RequestOptions &options, const QString &message, const char *why)
{
    qDebug().noquote() << QStringLiteral("[API Error] ") + options.path + QStringLiteral(": ") + message
            + QStringLiteral(" (") + QLatin1String(why) + QLatin1Char(')');
    return Failure{message, std::nullopt};
}

} // namespace

QString ApiClient::segment(const QString &id)
{
    QByteArray enc = QUrl::toPercentEncoding(id);
    // "." and ".." would be read as dot segments.
    if (!id.isEmpty() && id.count(QLatin1Char('.')) == id.size())
        enc.replace('.', "%2E");
    return QString::fromLatin1(enc);
}

QJsonValue ApiClient::payloadOf(const QJsonValue &body)
{
    if (body.isObject()) {
        const QJsonValue data = body.toObject().value(QStringLiteral("data"));
        return data.isUndefined() ? QJsonValue(QJsonValue::Null) : data;
    }
    return body;
}

QCoro::Task<Result<QJsonValue>> ApiClient::send(RequestOptions options)
{
    if (!isWellFormedPath(options.path))
        co_return refuse(options, QStringLiteral("请求参数有误"), "invalidPath");
    if (options.body.byteSize() > kMaxBodyBytes)
        co_return refuse(options, QStringLiteral("请求内容过大"), "bodyTooLarge");

    // Retired clients stay alive, so this pointer outlives the request.
    HttpClient *http = m_http;
    const ApiConfig config = http->config();
    const std::optional<QString> token = HttpClient::currentToken();
    // Only the session that sent the request is ended: a late answer to an earlier account's
    // request (signed out, another one signed in since) ends nothing of the one signed in now.
    const auto signOut = [token] {
        if (HttpClient::currentToken() == token)
            HttpClient::requestSignOut();
    };

    // The fixed order of the request steps.
    SignatureInterceptor::apply(options, config.signSalt, HttpClient::currentVersion());
    AuthInterceptor::onRequest(options, token);

    TransportSettings settings;
    settings.baseUrl = config.baseUrl;
    settings.timeoutMs = config.timeoutMs;
    TransportOutcome outcome = co_await transmit(http->network(), settings, options);

    if (auto *response = std::get_if<HttpResponse>(&outcome)) {
        if (auto rejected = ErrorInterceptor::onResponse(options, *response, signOut))
            co_return Failure{rejected->apiError->message, rejected->apiError->code};
        co_return Result<QJsonValue>::success(response->body);
    }

    TransportError error = std::get<TransportError>(std::move(outcome));
    AuthInterceptor::onError(options, error, signOut);
    error = ErrorInterceptor::onError(options, std::move(error));
    if (error.apiError)
        co_return Failure{error.apiError->message, error.apiError->code};
    co_return Failure{QStringLiteral("请求失败，请稍后重试"), std::nullopt};
}
