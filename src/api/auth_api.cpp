/*
 * Wraps the account endpoints as typed calls on the shared HTTP client. Each call fills a JSON
 * body where one is needed and returns the task of ApiClient, which unwraps "data" and runs the
 * decoder given here. Exceptions thrown while decoding become a Failure there, so these functions
 * catch nothing.
 */
#include "api/auth_api.h"

#include "api/http_client.h"
#include "utils/json_reader.h"
#include "utils/ordered_json.h"

// Needs both "user_info" and "session_token"; the user is read first, so its error is the one
// reported when both are bad.
LoginResult LoginResult::fromJson(const QJsonValue &json)
{
    const json::JsonReader r(json, QStringLiteral("data"));
    LoginResult l;
    l.user = User::fromJson(r.requiredObject(QStringLiteral("user_info")));
    l.token = r.requiredString(QStringLiteral("session_token"));
    return l;
}

// With Unit the payload is not looked at, so an envelope without "data" still succeeds.
QCoro::Task<Result<Unit>> AuthApi::sendSmsCode(QString phone, bool check)
{
    OrderedJson body;
    body.add(QStringLiteral("phone"), phone).add(QStringLiteral("check"), check);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/auth/sms/send"), body);
}

QCoro::Task<Result<LoginResult>> AuthApi::login(QString phone, QString code)
{
    OrderedJson body;
    body.add(QStringLiteral("phone"), phone).add(QStringLiteral("code"), code);
    return HttpClient::instance().api().post<LoginResult>(QStringLiteral("/auth/login"), body, &LoginResult::fromJson);
}

QCoro::Task<Result<LoginResult>> AuthApi::loginWithPassword(QString phone, QString password)
{
    OrderedJson body;
    body.add(QStringLiteral("phone"), phone).add(QStringLiteral("password"), password);
    return HttpClient::instance().api().post<LoginResult>(QStringLiteral("/auth/login/password"), body,
                                                          &LoginResult::fromJson);
}

QCoro::Task<Result<LoginResult>> AuthApi::registerAccount(QString phone, QString code, QString password)
{
    OrderedJson body;
    body.add(QStringLiteral("phone"), phone).add(QStringLiteral("code"), code).add(QStringLiteral("password"), password);
    return HttpClient::instance().api().post<LoginResult>(QStringLiteral("/auth/register"), body,
                                                          &LoginResult::fromJson);
}

QCoro::Task<Result<Unit>> AuthApi::resetPassword(QString phone, QString code, QString newPassword)
{
    OrderedJson body;
    body.add(QStringLiteral("phone"), phone)
        .add(QStringLiteral("code"), code)
        .add(QStringLiteral("new_password"), newPassword);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/auth/password/reset"), body);
}

// Posts without a body; this function itself does not touch the locally held token.
QCoro::Task<Result<Unit>> AuthApi::logout()
{
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/auth/logout"));
}

// User needs its decoder passed in, as decodeAs() throws for types it does not know.
QCoro::Task<Result<User>> AuthApi::fetchUserProfile()
{
    return HttpClient::instance().api().get<User>(QStringLiteral("/user/me"), &User::fromJson);
}

QCoro::Task<Result<QString>> AuthApi::getImToken()
{
    // The payload is an object holding "token", so the default QString decoding, which expects a
    // bare string, would fail on it.
    return HttpClient::instance().api().get<QString>(QStringLiteral("/auth/imtoken"), [](const QJsonValue &v) {
        return json::JsonReader(v, QStringLiteral("data")).requiredString(QStringLiteral("token"));
    });
}
