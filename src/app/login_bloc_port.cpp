/*
 * Lets the sign-in page drive a LoginBloc without seeing its types. Page calls become events added
 * to the bloc, and each state it streams back is stored, announced with stateChanged and converted
 * by toView when the page asks. The port owns the bloc and closes it on destruction.
 */
#include "app/login_bloc_port.h"

#include "app/home_load_ahead.h"

namespace {

LoginScreen toScreen(SignInScreen s)
{
    switch (s) {
    case SignInScreen::passwordLogin:
        return LoginScreen::passwordLogin;
    case SignInScreen::smsLogin:
        return LoginScreen::smsLogin;
    case SignInScreen::registerAccount:
        return LoginScreen::register_;
    case SignInScreen::forgotPassword:
        return LoginScreen::forgotPassword;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new screen lacks a case.
    return LoginScreen::passwordLogin;
}

SignInScreen fromScreen(LoginScreen s)
{
    switch (s) {
    case LoginScreen::passwordLogin:
        return SignInScreen::passwordLogin;
    case LoginScreen::smsLogin:
        return SignInScreen::smsLogin;
    case LoginScreen::register_:
        return SignInScreen::registerAccount;
    case LoginScreen::forgotPassword:
        return SignInScreen::forgotPassword;
    }
    return SignInScreen::passwordLogin;
}

} // namespace

// m_delivered is initialised from m_bloc, which works only while m_bloc is declared first in the
// class.
LoginBlocPort::LoginBlocPort(std::unique_ptr<LoginBloc> bloc, QObject *parent)
    : SignInPort(parent), m_bloc(std::move(bloc)), m_delivered(m_bloc->state())
{
    m_states = m_bloc->stream().listen([this](const LoginState &s) {
        // Stored before the signal, because a directly connected slot that calls state() must get
        // the new value.
        m_delivered = s;
        emit stateChanged();
    });
}

// The page closes its state holder when it goes away.
LoginBlocPort::~LoginBlocPort()
{
    // Cancelled before closing, so that nothing the bloc emits while closing reaches a port being
    // destroyed.
    m_states.cancel();
    m_bloc->close();
}

SignInViewState LoginBlocPort::toView(const LoginState &s)
{
    SignInViewState v;
    v.screen = fromScreen(s.screen);
    v.isLoading = s.isLoading;
    v.error = s.error;
    v.success = s.success;
    v.smsCountdown = s.smsCountdown;
    v.checked = s.checked;
    v.obscurePassword = s.obscurePassword;
    v.obscureConfirm = s.obscureConfirm;
    return v;
}

void LoginBlocPort::switchScreen(SignInScreen screen) { m_bloc->add(SwitchScreen{toScreen(screen)}); }
void LoginBlocPort::userAgreed(bool checked) { m_bloc->add(UserAgreed{checked}); }
void LoginBlocPort::sendSmsCode(const QString &phone) { m_bloc->add(SendSmsCode{phone}); }
void LoginBlocPort::loginWithSms(const QString &phone, const QString &code)
{
    // Called before the event is added, so loading overlaps the request. Its once-flag makes
    // repeated attempts cheap.
    loadHomeLibrariesAhead();
    m_bloc->add(LoginWithSms{phone, code});
}
void LoginBlocPort::loginWithPassword(const QString &phone, const QString &password)
{
    loadHomeLibrariesAhead();
    m_bloc->add(LoginWithPassword{phone, password});
}
void LoginBlocPort::registerAccount(const QString &phone, const QString &code, const QString &password)
{
    loadHomeLibrariesAhead();
    m_bloc->add(Register{phone, code, password});
}
// Unlike the two logins and the registration, this does not start loading the home page's
// libraries.
void LoginBlocPort::resetPassword(const QString &phone, const QString &code, const QString &password)
{
    m_bloc->add(ResetPassword{phone, code, password});
}
void LoginBlocPort::toggleObscure(int field) { m_bloc->add(ToggleObscure{field}); }

#include "moc_login_bloc_port.cpp"
