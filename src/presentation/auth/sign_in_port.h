#pragma once

// What the sign-in screens read and send: the sign-in state holder's state and
// events, seen through one small interface so the forms stay testable alone.

#include <QObject>
#include <QString>

#include <optional>

enum class SignInScreen { passwordLogin, smsLogin, registerAccount, forgotPassword };

struct SignInViewState {
    SignInScreen screen = SignInScreen::passwordLogin;
    bool isLoading = false;
    std::optional<QString> error;
    std::optional<QString> success;
    int smsCountdown = 0;
    bool checked = false;
    bool obscurePassword = true;
    bool obscureConfirm = true;
    bool operator==(const SignInViewState &) const = default;
};

class SignInPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual SignInViewState state() const = 0;

    virtual void switchScreen(SignInScreen screen) = 0;
    virtual void userAgreed(bool checked) = 0;
    virtual void sendSmsCode(const QString &phone) = 0;
    virtual void loginWithSms(const QString &phone, const QString &code) = 0;
    virtual void loginWithPassword(const QString &phone, const QString &password) = 0;
    virtual void registerAccount(const QString &phone, const QString &code, const QString &password) = 0;
    virtual void resetPassword(const QString &phone, const QString &code, const QString &password) = 0;
    // 0: the password (or new-password) field, 1: the confirmation field.
    virtual void toggleObscure(int field) = 0;

signals:
    // Emitted after each new state.
    void stateChanged();
};
