#pragma once

#include "domain/entities/user.h"
#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

// The sign-in pair: the token to store and the signed-in user.
struct LoginResult {
    QString token;
    User user;

    // The payload must be an object with "session_token" (text) and "user_info" (a user object).
    static LoginResult fromJson(const QJsonValue &json);
    bool operator==(const LoginResult &) const = default;
};

class AuthApi {
public:
    // The caller decides the check flag.
    static QCoro::Task<Result<Unit>> sendSmsCode(QString phone, bool check);
    static QCoro::Task<Result<LoginResult>> login(QString phone, QString code);
    static QCoro::Task<Result<LoginResult>> loginWithPassword(QString phone, QString password);
    // "register" is a C++ keyword.
    static QCoro::Task<Result<LoginResult>> registerAccount(QString phone, QString code, QString password);
    static QCoro::Task<Result<Unit>> resetPassword(QString phone, QString code, QString newPassword);
    static QCoro::Task<Result<Unit>> logout();
    static QCoro::Task<Result<User>> fetchUserProfile();
    // The IM login token.
    static QCoro::Task<Result<QString>> getImToken();
};
