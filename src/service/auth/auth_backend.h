#pragma once

// The backend and storage operations the sign-in flows use. The defaults go to
// AuthApi and StorageService; tests put fakes in their place.

#include "domain/entities/user.h"
#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct SignInAnswer {
    QString token;
    User user;
};

class AuthBackend {
public:
    virtual ~AuthBackend() = default;

    virtual QCoro::Task<Result<SignInAnswer>> login(QString phone, QString code) = 0;
    virtual QCoro::Task<Result<SignInAnswer>> loginWithPassword(QString phone, QString password) = 0;
    virtual QCoro::Task<Result<SignInAnswer>> registerUser(QString phone, QString code, QString password) = 0;
    virtual QCoro::Task<Result<Unit>> resetPassword(QString phone, QString code, QString newPassword) = 0;
    virtual QCoro::Task<Result<Unit>> sendSmsCode(QString phone, bool check) = 0;
    virtual QCoro::Task<Result<Unit>> logout() = 0;
    virtual QCoro::Task<Result<User>> fetchUserProfile() = 0;
    virtual QCoro::Task<Result<QString>> getImToken() = 0;

    // Forwards to AuthApi.
    static AuthBackend &api();
};

class AuthStore {
public:
    virtual ~AuthStore() = default;

    virtual std::optional<QString> token() const = 0;
    // Token first, then the user.
    virtual QCoro::Task<> saveLoginData(QString token, User user) = 0;
    // Removes the token, then the user.
    virtual QCoro::Task<> clearLoginData() = 0;

    // Forwards to StorageService.
    static AuthStore &storage();
};
