#pragma once

#include <exception>

// The state holder behind the sign-in page: which form is shown, the running
// request, the one-shot texts, the SMS countdown, the agreement box and the
// password-visibility flags. It never navigates: the router follows the
// sign-in state that AuthService publishes.

#include "presentation/auth/bloc/login_event.h"
#include "presentation/auth/bloc/login_state.h"
#include "service/auth/auth_actions.h"
#include "utils/bloc.h"
#include "utils/clock.h"

#include <memory>

class LoginBloc : public utils::Bloc<LoginState> {
public:
    static constexpr int kSmsCountdownSeconds = 60;
    static constexpr qint64 kCountdownTickMs = 1000;

    // Uses the process-wide AuthService.
    LoginBloc();
    explicit LoginBloc(std::shared_ptr<AuthActions> auth);
    ~LoginBloc() override;

    void close() override;

    bool countdownRunning() const { return m_countdown.isActive(); }

private:
    void registerHandlers();

    QCoro::Task<> onSwitchScreen(SwitchScreen e);
    QCoro::Task<> onUserAgreed(UserAgreed e);
    QCoro::Task<> onSendSmsCode(SendSmsCode e);
    QCoro::Task<> onCountdownTick(CountdownTick e);
    QCoro::Task<> onLoginWithSms(LoginWithSms e);
    QCoro::Task<> onLoginWithPassword(LoginWithPassword e);
    QCoro::Task<> onRegister(Register e);
    QCoro::Task<> onResetPassword(ResetPassword e);
    QCoro::Task<> onToggleObscure(ToggleObscure e);

    // Ends a form submission: its error (or the fallback) shown, or only the loading flag cleared.
    void endSubmission(std::exception_ptr error, const QString &fallback);
    void startCountdown();
    void stopCountdown();

    std::shared_ptr<AuthActions> m_auth;
    utils::Timer m_countdown;
};
