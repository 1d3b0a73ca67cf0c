#pragma once

// The sign-in page's view of LoginBloc.

#include "presentation/auth/bloc/login_bloc.h"
#include "presentation/auth/sign_in_port.h"

#include <memory>

class LoginBlocPort final : public SignInPort {
    Q_OBJECT
public:
    explicit LoginBlocPort(std::unique_ptr<LoginBloc> bloc, QObject *parent = nullptr);
    ~LoginBlocPort() override;

    static SignInViewState toView(const LoginState &s);
    LoginBloc &bloc() { return *m_bloc; }

    // The state last delivered to the page, so it sees every state in turn even when the
    // holder has moved on before the delivery.
    SignInViewState state() const override { return toView(m_delivered); }
    void switchScreen(SignInScreen screen) override;
    void userAgreed(bool checked) override;
    void sendSmsCode(const QString &phone) override;
    void loginWithSms(const QString &phone, const QString &code) override;
    void loginWithPassword(const QString &phone, const QString &password) override;
    void registerAccount(const QString &phone, const QString &code, const QString &password) override;
    void resetPassword(const QString &phone, const QString &code, const QString &password) override;
    void toggleObscure(int field) override;

private:
    std::unique_ptr<LoginBloc> m_bloc;
    LoginState m_delivered;
    utils::Subscription m_states;
};
