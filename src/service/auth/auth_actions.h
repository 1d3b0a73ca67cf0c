#pragma once

// The sign-in operations a sign-in screen asks for. Each completes on success
// and throws on failure: a reported failure is an AppException carrying the
// backend's message.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class AuthService;

class AuthActions {
public:
    virtual ~AuthActions() = default;

    virtual QCoro::Task<> login(QString phone, QString code) = 0;
    virtual QCoro::Task<> loginWithPassword(QString phone, QString password) = 0;
    virtual QCoro::Task<> registerUser(QString phone, QString code, QString password) = 0;
    virtual QCoro::Task<> resetPassword(QString phone, QString code, QString newPassword) = 0;
    virtual QCoro::Task<> sendSmsCode(QString phone, bool check) = 0;

    // The operations of the process-wide AuthService.
    static std::shared_ptr<AuthActions> fromAuthService();
    static std::shared_ptr<AuthActions> over(AuthService &service);
};
