/*
 * Turns the sign-in forms' events into changes of LoginState. Each event type has a coroutine
 * handler; those that call the backend first emit a busy state, then await the call and emit the
 * result. The bloc can go away during that wait, so they test the alive token before touching
 * members again. The SMS countdown runs beside this: a timer adds CountdownTick events, whose
 * handler lowers the number in the state.
 */
#include "presentation/auth/bloc/login_bloc.h"

#include "utils/result.h"

#include <exception>

namespace {

const QString kNetworkError = QStringLiteral("网络异常，请检查网络连接");

// The text shown for a failed submission: the reported failure's message (its
// text form without the first "Exception: "), else the form's fallback.
QString submissionError(std::exception_ptr error, const QString &fallback)
{
    // An exception_ptr cannot be inspected, so it is rethrown to choose by type. It must not be
    // null; endSubmission() checks that before calling.
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        QString text = e.toString();
        // The match may be anywhere in the text. "Exception: abc" becomes "abc", while "Exception:
        // " alone becomes empty and gives the fallback.
        const int at = text.indexOf(QLatin1String("Exception: "));
        if (at >= 0)
            text.remove(at, int(qstrlen("Exception: ")));
        return text.isEmpty() ? fallback : text;
    } catch (...) {
        // The fallback is not used here: whatever is not an AppException shows the network text.
        return kNetworkError;
    }
}

// The failure's text form, unchanged.
QString failureText(std::exception_ptr error)
{
    // Clauses are tried in order, so the general std::exception must stay below the specific
    // types. Unlike submissionError(), the "Exception: " prefix is kept, and added for an
    // ApiException.
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const ApiException &e) {
        return QStringLiteral("Exception: ") + e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return kNetworkError;
    }
}

// What one backend call of a form threw, if anything (a task cannot carry a bare exception_ptr).
struct Outcome {
    // Null means the call succeeded.
    std::exception_ptr error;
};

// Turns a throw into a value, so the form handlers have one path after the wait. The task is taken
// by value and lives in this coroutine's frame until it ends.
QCoro::Task<Outcome> caught(QCoro::Task<> call)
{
    Outcome outcome;
    try {
        co_await call;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace

LoginBloc::LoginBloc(std::shared_ptr<AuthActions> auth)
    : utils::Bloc<LoginState>(LoginState{}, QStringLiteral("LoginBloc")), m_auth(std::move(auth))
{
    registerHandlers();
}

// The timer's callback holds a bare this, so the timer must stop even if close() was not called.
LoginBloc::~LoginBloc() { stopCountdown(); }

void LoginBloc::registerHandlers()
{
    // The handlers take their event by value: the copy sits in the coroutine frame and stays valid
    // across a wait, which this reference need not.
    on<SwitchScreen>([this](const SwitchScreen &e) { return onSwitchScreen(e); });
    on<UserAgreed>([this](const UserAgreed &e) { return onUserAgreed(e); });
    on<SendSmsCode>([this](const SendSmsCode &e) { return onSendSmsCode(e); });
    on<CountdownTick>([this](const CountdownTick &e) { return onCountdownTick(e); });
    on<LoginWithSms>([this](const LoginWithSms &e) { return onLoginWithSms(e); });
    on<LoginWithPassword>([this](const LoginWithPassword &e) { return onLoginWithPassword(e); });
    on<Register>([this](const Register &e) { return onRegister(e); });
    on<ResetPassword>([this](const ResetPassword &e) { return onResetPassword(e); });
    on<ToggleObscure>([this](const ToggleObscure &e) { return onToggleObscure(e); });
}

void LoginBloc::close()
{
    // Stopped before the base closes, so that no tick is added to a closed bloc.
    stopCountdown();
    utils::Bloc<LoginState>::close();
}

QCoro::Task<> LoginBloc::onSwitchScreen(SwitchScreen e)
{
    // The countdown is not named here, so it runs on across screens; passwords are hidden again
    // and old messages dropped.
    emitState(state().copyWith({.screen = e.screen,
                                .obscurePassword = true,
                                .obscureConfirm = true,
                                .clearError = true,
                                .clearSuccess = true}));
    co_return;
}

QCoro::Task<> LoginBloc::onUserAgreed(UserAgreed e)
{
    emitState(state().copyWith({.checked = e.value}));
    co_return;
}

QCoro::Task<> LoginBloc::onToggleObscure(ToggleObscure e)
{
    // Field 0 is the password; any other number toggles the confirmation.
    if (e.field == 0)
        emitState(state().copyWith({.obscurePassword = !state().obscurePassword}));
    else
        emitState(state().copyWith({.obscureConfirm = !state().obscureConfirm}));
    co_return;
}

QCoro::Task<> LoginBloc::onSendSmsCode(SendSmsCode e)
{
    // The send buttons are disabled before the request goes out.
    emitState(state().copyWith({.smsCountdown = kSmsCountdownSeconds, .clearError = true}));
    // True on the SMS login and forgotten password screens, false on the others.
    const bool check = state().screen == LoginScreen::smsLogin || state().screen == LoginScreen::forgotPassword;
    const auto alive = this->alive();
    // A shared_ptr copy in the frame keeps the actions alive during the wait even if the bloc, and
    // m_auth with it, is destroyed.
    auto auth = m_auth;
    std::exception_ptr error;
    try {
        co_await auth->sendSmsCode(e.phone, check);
    } catch (...) {
        error = std::current_exception();
    }
    // From here this may be gone; no member may be used before the test.
    if (!alive)
        co_return;
    if (error) {
        // Back to 0 at once, so a failed request does not make the user wait out the countdown.
        emitState(state().copyWith({.error = failureText(error), .smsCountdown = 0}));
        co_return;
    }
    startCountdown();
}

void LoginBloc::startCountdown()
{
    // Stopping first leaves one timer after a repeated send; two would count down at double speed.
    m_countdown.stop();
    if (isClosed())
        return;
    m_countdown.startPeriodic(kCountdownTickMs, [this] { add(CountdownTick{}); });
}

void LoginBloc::stopCountdown() { m_countdown.stop(); }

QCoro::Task<> LoginBloc::onCountdownTick(CountdownTick)
{
    // 2 becomes 1; at 1 the timer stops and the state goes to 0. A late tick at 0 takes the same
    // branch, so the number never turns negative.
    if (state().smsCountdown > 1) {
        emitState(state().copyWith({.smsCountdown = state().smsCountdown - 1}));
    } else {
        stopCountdown();
        emitState(state().copyWith({.smsCountdown = 0}));
    }
    co_return;
}

// Ends the busy state on both paths. Success adds no message or screen change here.
void LoginBloc::endSubmission(std::exception_ptr error, const QString &fallback)
{
    if (error)
        emitState(state().copyWith({.isLoading = false, .error = submissionError(error, fallback)}));
    else
        emitState(state().copyWith({.isLoading = false}));
}

QCoro::Task<> LoginBloc::onLoginWithSms(LoginWithSms e)
{
    emitState(state().copyWith({.isLoading = true, .clearError = true}));
    const auto alive = this->alive();
    auto auth = m_auth;
    // The event, auth and call are all locals of this coroutine, so they outlast the wait whatever
    // happens to the bloc.
    auto call = caught(auth->login(e.phone, e.code));
    const Outcome outcome = co_await call;
    if (alive)
        endSubmission(outcome.error, QStringLiteral("登录失败，请检查手机号和验证码"));
}

QCoro::Task<> LoginBloc::onLoginWithPassword(LoginWithPassword e)
{
    emitState(state().copyWith({.isLoading = true, .clearError = true}));
    const auto alive = this->alive();
    auto auth = m_auth;
    auto call = caught(auth->loginWithPassword(e.phone, e.password));
    const Outcome outcome = co_await call;
    if (alive)
        endSubmission(outcome.error, QStringLiteral("登录失败，请检查手机号和密码"));
}

QCoro::Task<> LoginBloc::onRegister(Register e)
{
    emitState(state().copyWith({.isLoading = true, .clearError = true}));
    const auto alive = this->alive();
    auto auth = m_auth;
    auto call = caught(auth->registerUser(e.phone, e.code, e.password));
    const Outcome outcome = co_await call;
    if (alive)
        endSubmission(outcome.error, QStringLiteral("注册失败，请稍后重试"));
}

QCoro::Task<> LoginBloc::onResetPassword(ResetPassword e)
{
    emitState(state().copyWith({.isLoading = true, .clearError = true}));
    const auto alive = this->alive();
    auto auth = m_auth;
    auto call = caught(auth->resetPassword(e.phone, e.code, e.newPassword));
    const Outcome outcome = co_await call;
    if (!alive)
        co_return;
    // A failure keeps the reset screen open. Success changes screen and message in one emit; going
    // through SwitchScreen afterwards would clear the success text.
    if (outcome.error)
        endSubmission(outcome.error, QStringLiteral("密码重置失败，请稍后重试"));
    else
        emitState(state().copyWith({.screen = LoginScreen::passwordLogin,
                                    .isLoading = false,
                                    .success = QStringLiteral("密码修改成功"),
                                    .obscurePassword = true,
                                    .obscureConfirm = true}));
}

// Delegates, so the handlers are registered once, in the other constructor.
LoginBloc::LoginBloc() : LoginBloc(AuthActions::fromAuthService()) {}
