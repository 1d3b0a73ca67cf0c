/*
 * Classifies backend answers and gives each failure a sentence for the user. onResponse looks for
 * a failing code in the JSON envelope and builds a TransportError with apiError already filled.
 * onError takes errors that lack it, picks the sentence by error kind, or by body and status for
 * badResponse, then logs the details and attaches the result. A filled apiError marks an error as
 * done, so onError neither maps nor logs it again.
 */
#include "api/error_interceptor.h"

#include "utils/json_reader.h"

#include <QDebug>
#include <QJsonObject>

namespace {

// nullopt: success (absent, null or 0). Otherwise a failure with its code when the
// code is an integer (a numeric text counts), none for anything else.
std::optional<std::optional<int>> envelopeFailureCode(const QJsonValue &code)
{
    if (json::JsonReader::isAbsent(code))
        return std::nullopt;
    std::optional<int> asInt = json::integralValue<int>(code);
    // Numbers sent as text count as well: "1015" becomes 1015, and " 0 " becomes 0, which is a
    // success. "abc" leaves asInt empty.
    if (!asInt && code.isString()) {
        bool ok = false;
        const int n = code.toString().trimmed().toInt(&ok);
        if (ok)
            asInt = n;
    }
    if (asInt && *asInt == 0)
        return std::nullopt;
    // An empty asInt still fills the outer optional, so the caller sees a failure without a code
    // rather than a success.
    return asInt;
}

QString bodyForLog(const HttpResponse &r)
{
    // Counted in UTF-16 units after decoding, so a cut text has 2000 of them plus the ellipsis.
    constexpr int kMax = 2000;
    QString text = QString::fromUtf8(r.rawBody);
    if (text.size() > kMax)
        text = text.left(kMax) + QStringLiteral("…");
    return text;
}

} // namespace

std::optional<TransportError> ErrorInterceptor::onResponse(const RequestOptions &options, const HttpResponse &response,
                                                           const std::function<void()> &signOut)
{
    Q_UNUSED(options);
    // An answer that is not a JSON object has no envelope to judge and passes on.
    if (!response.body.isObject())
        return std::nullopt;
    const QJsonObject body = response.body.toObject();
    const auto failure = envelopeFailureCode(body.value(QStringLiteral("code")));
    if (!failure)
        return std::nullopt;

    const QJsonValue msg = body.value(QStringLiteral("message"));
    const QString message = msg.isString() ? msg.toString() : QStringLiteral("操作失败");
    const std::optional<int> code = *failure;
    // An empty code compares unequal to 1015, so a failure without a code does not sign the user
    // out.
    if (code == kSessionInvalidCode && signOut)
        signOut();

    TransportError e;
    e.kind = TransportErrorKind::badResponse;
    e.message = message;
    e.response = response;
    e.apiError = ApiErrorInfo{message, code};
    return e;
}

QString ErrorInterceptor::messageForStatus(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("请求参数有误");
    case 401:
        return QStringLiteral("登录已过期，请重新登录");
    case 403:
        return QStringLiteral("没有操作权限");
    case 404:
        return QStringLiteral("请求的资源不存在");
    case 429:
        return QStringLiteral("操作太频繁，请稍后重试");
    default:
        break;
    }
    if (status >= 500)
        return QStringLiteral("服务暂时不可用，请稍后重试");
    return QStringLiteral("请求失败，请稍后重试");
}

ApiErrorInfo ErrorInterceptor::extractFromResponse(const std::optional<HttpResponse> &response)
{
    if (response && response->body.isObject()) {
        const QJsonObject body = response->body.toObject();
        const QJsonValue msg = body.value(QStringLiteral("message"));
        const QJsonValue code = body.value(QStringLiteral("code"));
        // An empty or non-text message falls through to the status table, and the result then
        // carries no code.
        if (msg.isString() && !msg.toString().isEmpty())
            return {msg.toString(), json::integralValue<int>(code)};
    }
    // Without a response the status counts as 0, which no case matches, so the general sentence
    // comes out.
    return {messageForStatus(response ? response->status : 0), std::nullopt};
}

ApiErrorInfo ErrorInterceptor::messageForKind(TransportErrorKind kind, const std::optional<HttpResponse> &response)
{
    switch (kind) {
    case TransportErrorKind::connectionTimeout:
    case TransportErrorKind::sendTimeout:
    case TransportErrorKind::receiveTimeout:
        return {QStringLiteral("网络连接超时，请稍后重试"), std::nullopt};
    case TransportErrorKind::badCertificate:
        return {QStringLiteral("请求失败，请稍后重试"), std::nullopt};
    case TransportErrorKind::badResponse:
        return extractFromResponse(response);
    case TransportErrorKind::connectionError:
        return {QStringLiteral("网络连接异常，请检查网络"), std::nullopt};
    // Listed by name instead of under a default, so compilers that check enum switches can warn
    // when a new kind is added.
    case TransportErrorKind::cancel:
    case TransportErrorKind::unknown:
        break;
    }
    return {QStringLiteral("请求失败，请稍后重试"), std::nullopt};
}

TransportError ErrorInterceptor::onError(const RequestOptions &options, TransportError error)
{
    if (error.apiError)
        return error;
    const ApiErrorInfo info = messageForKind(error.kind, error.response);
    const QString kind = transportErrorKindName(error.kind);
    qDebug().noquote() << QStringLiteral("[API Error] ") + options.path + QStringLiteral(": ") + info.message
            + QStringLiteral(" (") + kind + QLatin1Char(')');
    qDebug().noquote() << QStringLiteral("[API Error Details] Error: ") + kind;
    qDebug().noquote() << QStringLiteral("[API Error Details] Message: ") + error.message;
    if (error.response) {
        qDebug().noquote() << QStringLiteral("[API Error Details] Status: ") + QString::number(error.response->status);
        qDebug().noquote() << QStringLiteral("[API Error Details] Data: ") + bodyForLog(*error.response);
    }
    error.apiError = info;
    return error;
}
