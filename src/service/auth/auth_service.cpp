/*
 * Keeps the session as one published record and moves it between signed out, loading and signed
 * in. The automatic and interactive sign-ins fetch a user and token and end in setUser, which
 * stores them, publishes the new state and starts the IM login in the background. Signing out goes
 * through setUser too, which undoes these steps in order. Since the service may be destroyed or
 * the user signed out during an await, coroutines check an alive guard, and the IM login also
 * compares a session generation, before they touch the state again.
 */
#include "service/auth/auth_service.h"

#include "service/auth/auth_actions.h"
#include "service/auth/auth_backend.h"
#include "api/nim/nim_service.h"

#include "utils/bloc.h"
#include "utils/result.h"

#include <QDebug>

#include <qcoro/qcorotimer.h>

#include <coroutine>
#include <exception>

namespace {

void log(const QString &line) { qDebug().noquote() << line; }

// Rethrows the stored exception to find its type. The specific types are tried before
// std::exception so that their own text is used, and the last handler covers thrown values of
// other types.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const ApiException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The profile fetch of the automatic sign-in, raced against its time limit. The
// request is not cancelled: whichever ends first settles it, the other is ignored.
struct ProfileRace {
    // Stays empty when the time limit wins.
    std::optional<Result<User>> result;
    bool threw = false; // the fetch threw: the automatic sign-in ends as an exception
    bool done = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;

    // Sets done before resuming, because the waiter runs inside resume() and reads the outcome
    // there. The handle is taken out first, so it cannot be resumed twice. With nobody waiting
    // yet, done alone is enough: await_ready then skips the suspension.
    void finish()
    {
        done = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

// Lets one coroutine wait for the race to settle. There is a single waiter slot, so a second one
// would replace the first.
struct ProfileRaceAwaiter {
    std::shared_ptr<ProfileRace> race;
    bool await_ready() const noexcept { return race->done; }
    void await_suspend(std::coroutine_handle<> h) const noexcept { race->waiter = h; }
    void await_resume() const noexcept {}
};

// Holds the race by shared pointer, so it can finish after autoLogin has given up. It takes the
// backend rather than the service, so a late answer does not touch a destroyed service; the
// backend must outlive the request.
QCoro::Task<> runProfileFetch(std::shared_ptr<ProfileRace> race, AuthBackend *backend)
{
    std::optional<Result<User>> result;
    try {
        result = co_await backend->fetchUserProfile();
    } catch (...) {
        result = Result<User>::failure(errorText(std::current_exception()));
        race->threw = true;
    }
    // The time limit came first: the waiter has already been resumed, so the late answer is
    // dropped.
    if (race->done)
        co_return;
    race->result = std::move(result);
    race->finish();
}

// Gives a function that is not a coroutine a task that is already finished.
QCoro::Task<QString> emptyText() { co_return QString(); }

} // namespace

AuthService::AuthService(AuthBackend &backend, AuthStore &store, NimService &nim)
    : m_backend(backend), m_store(store), m_nim(nim), m_state(AuthSessionState::initial())
{
}

// Turns the guards held by suspended coroutines false, so they return instead of using members
// that are gone.
AuthService::~AuthService() { m_alive.end(); }

// --- streams --------------------------------------------------------------

utils::Stream<AuthStatus> AuthService::authStatus() const
{
    // Each change publishes the whole record; distinct() keeps subscribers from hearing an
    // unchanged status when another field moved.
    return m_state.stream().map([](const AuthSessionState &s) { return s.status; }).distinct();
}

utils::Stream<std::optional<User>> AuthService::user() const
{
    return m_state.stream().map([](const AuthSessionState &s) { return s.user; }).distinct();
}

utils::Stream<std::optional<UserRole>> AuthService::role() const
{
    return m_state.stream()
        .map([](const AuthSessionState &s) { return s.user ? std::optional<UserRole>(s.user->role) : std::nullopt; })
        .distinct();
}

utils::Stream<std::optional<int>> AuthService::roleChanged() const
{
    return m_state.stream()
        .map([](const AuthSessionState &s) { return s.user ? std::optional<int>(s.user->roleChanged) : std::nullopt; })
        .distinct();
}

utils::Stream<std::optional<QString>> AuthService::avatar() const
{
    // Empty both when nobody is signed in and when the user has no avatar.
    return m_state.stream()
        .map([](const AuthSessionState &s) { return s.user ? s.user->avatar : std::nullopt; })
        .distinct();
}

utils::Stream<std::optional<QString>> AuthService::nameInitial() const
{
    return m_state.stream()
        .map([](const AuthSessionState &s) {
            return s.user ? std::optional<QString>(s.user->nameInitial) : std::nullopt;
        })
        .distinct();
}

utils::Stream<bool> AuthService::bannedStream() const
{
    return m_state.stream().map([](const AuthSessionState &s) { return s.banned; }).distinct();
}

utils::Stream<bool> AuthService::imLoginStateStream() const
{
    return m_state.stream().map([](const AuthSessionState &s) { return s.imLoggedIn; }).distinct();
}

// Every change starts from the latest record, never from one read before an await.
void AuthService::publish(const AuthSessionPatch &patch) { m_state.publish(currentState().copyWith(patch)); }

// Replaces the whole record, where publish() changes only the fields named in the patch.
void AuthService::publishState(const AuthSessionState &s) { m_state.publish(s); }

// --- user -----------------------------------------------------------------

QCoro::Task<> AuthService::updateUser(User user)
{
    publish({.user = std::optional<User>(user)});
    // Without a token there is no session to save, so the change stays in memory. The token is
    // read from the current record after the publish.
    const auto token = currentState().token;
    if (token)
        co_await m_store.saveLoginData(*token, user);
}

// --- automatic sign-in ----------------------------------------------------

QCoro::Task<> AuthService::autoLogin()
{
    const auto alive = m_alive.guard();
    log(QStringLiteral("[AuthService] 尝试自动登录..."));
    publish({.status = AuthStatus::loading});

    std::exception_ptr error;
    try {
        const auto token = m_store.token();
        // With no usable token only the status changes; setUser and its sign-out steps are not
        // run.
        if (!token || token->isEmpty()) {
            log(QStringLiteral("[AuthService] 无保存的 token，跳过自动登录"));
            publish({.status = AuthStatus::unauthenticated});
            co_return;
        }
        publish({.token = std::optional<QString>(*token)});

        auto race = std::make_shared<ProfileRace>();
        // QCoro tasks start at once and run on when the Task object is dropped, so the fetch is
        // under way before the timer is set and may even have finished.
        runProfileFetch(race, &m_backend);
        const auto timer = utils::Clock::instance().schedule(kAutoLoginTimeoutMs, [race] {
            if (race->done)
                return;
            race->timedOut = true;
            race->finish();
        });
        co_await ProfileRaceAwaiter{race};
        // After a fetch that ended in time this stops the pending timer, which would otherwise
        // hold the race until it fired. It comes before the alive check so that it also happens
        // when the service is gone.
        utils::Clock::instance().cancel(timer);
        if (!alive)
            co_return;

        // runProfileFetch stores a thrown error as a failed result with the flag set. It is logged
        // as an exception but signs out like the other failures.
        if (!race->timedOut && race->threw && race->result) {
            log(QStringLiteral("[AuthService] 自动登录异常: ") + race->result->message());
            co_await setUser(std::nullopt, std::nullopt);
            co_return;
        }
        std::optional<User> user;
        if (race->timedOut) {
            log(QStringLiteral("[AuthService] 获取用户资料超时"));
        } else if (race->result && race->result->isSuccess()) {
            user = race->result->data();
        } else if (race->result) {
            log(QStringLiteral("[AuthService] 获取用户资料失败: ") + race->result->message());
        }

        // Reached on a timeout as well as on a reported failure. The status is still loading, so
        // setUser runs the full sign-out and also clears the saved login.
        if (!user) {
            log(QStringLiteral("[AuthService] Token 失效，需要重新登录"));
            co_await setUser(std::nullopt, std::nullopt);
            co_return;
        }
        co_await setUser(user, token);
        if (!alive)
            co_return;
        log(QStringLiteral("[AuthService] 自动登录成功"));
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the error is kept and dealt with
        // below.
        error = std::current_exception();
    }
    if (!error || !alive)
        co_return;

    log(QStringLiteral("[AuthService] 自动登录异常: ") + errorText(error));
    // The sign-out can throw too, for example from a cache step; this is logged so that autoLogin
    // does not pass it on to its caller.
    try {
        co_await setUser(std::nullopt, std::nullopt);
    } catch (...) {
        log(QStringLiteral("[AuthService] 自动登录异常: ") + errorText(std::current_exception()));
    }
}

// --- interactive sign-in --------------------------------------------------

QCoro::Task<User> AuthService::signIn(Result<SignInAnswer> answer, const QString &logPrefix)
{
    // A reported failure first leaves the loading state and then throws, so screens that watch the
    // status are updated before the caller handles the error.
    if (answer.isFailure()) {
        log(logPrefix + answer.message());
        publish({.status = AuthStatus::unauthenticated});
        throw AppException(answer.failure().message, answer.failure().code);
    }
    SignInAnswer data = answer.takeData();
    co_await setUser(data.user, data.token);
    co_return data.user;
}

QCoro::Task<User> AuthService::login(QString phone, QString code)
{
    publish({.status = AuthStatus::loading});
    // The backend call starts while the argument is evaluated. An exception inside it is stored in
    // the task and comes out at the await in guardedCall.
    auto answer = co_await guardedCall(m_backend.login(phone, code));
    co_return co_await signIn(std::move(answer), QStringLiteral("[AuthService] 登录失败: "));
}

QCoro::Task<User> AuthService::loginWithPassword(QString phone, QString password)
{
    publish({.status = AuthStatus::loading});
    auto answer = co_await guardedCall(m_backend.loginWithPassword(phone, password));
    co_return co_await signIn(std::move(answer), QStringLiteral("[AuthService] 密码登录失败: "));
}

QCoro::Task<User> AuthService::registerUser(QString phone, QString code, QString password)
{
    publish({.status = AuthStatus::loading});
    auto answer = co_await guardedCall(m_backend.registerUser(phone, code, password));
    co_return co_await signIn(std::move(answer), QStringLiteral("[AuthService] 注册失败: "));
}

QCoro::Task<Result<SignInAnswer>> AuthService::guardedCall(QCoro::Task<Result<SignInAnswer>> call)
{
    std::exception_ptr error;
    try {
        // A reported failure is returned as a normal value here; only thrown errors reach the
        // handler.
        co_return co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    // Not a reported failure: leave the loading state, then let the caller see the error.
    publish({.status = AuthStatus::unauthenticated});
    std::rethrow_exception(error);
}

QCoro::Task<> AuthService::resetPassword(QString phone, QString code, QString newPassword)
{
    // Leaves the session record alone: the outcome is only completion or an exception.
    const auto r = co_await m_backend.resetPassword(phone, code, newPassword);
    if (r.isFailure())
        throw AppException(r.failure().message, r.failure().code);
}

QCoro::Task<> AuthService::sendSmsCode(QString phone, bool check)
{
    const auto r = co_await m_backend.sendSmsCode(phone, check);
    if (r.isFailure())
        throw AppException(r.failure().message, r.failure().code);
}

QCoro::Task<QString> AuthService::getImToken()
{
    // Reported and thrown failures both end as an empty string, so the IM login that asks for the
    // token gets no exception from here.
    try {
        const auto r = co_await m_backend.getImToken();
        co_return r.isSuccess() ? r.data() : QString();
    } catch (...) {
        co_return QString();
    }
}

// --- the central transition -----------------------------------------------

QCoro::Task<> AuthService::setUser(std::optional<User> user, std::optional<QString> token)
{
    // The transition shared by the sign-ins and sign-outs. Without a user or a token it signs out;
    // otherwise it stores and publishes the session. Calls for a user who is already signed in
    // only refresh the data.
    const auto alive = m_alive.guard();
    if (!user || !token) {
        // Already signed out: no step is repeated and nothing is published.
        if (currentAuthStatus() == AuthStatus::unauthenticated)
            co_return;
        // Overlapping sign-outs each run every step; each step tolerates a repeat.
        log(QStringLiteral("[AuthService] 开始登出流程..."));
        // Raised before the first await, so an IM login still running can tell that its session
        // ended. If it began with generation 3, it finds 4 when it returns and does not publish
        // its result.
        ++m_sessionGeneration;
        if (m_cache.clearAllOnlineStatusSubscription) {
            // The copy keeps the callable and its captures alive during the await, even if m_cache
            // goes away with the service.
            auto step = m_cache.clearAllOnlineStatusSubscription;
            co_await step();
            if (!alive)
                co_return;
        }
        co_await m_store.clearLoginData();
        if (!alive)
            co_return;
        co_await logoutFromNim();
        if (!alive)
            co_return;
        if (m_cache.clear) {
            auto step = m_cache.clear;
            co_await step();
            if (!alive)
                co_return;
        }
        // Published last: until the steps above have finished, watchers still see the earlier
        // status. The whole record is replaced, so nothing of the old session is carried over by a
        // patch.
        publishState(AuthSessionState::signedOut());
        log(QStringLiteral("[AuthService] 已登出"));
        co_return;
    }

    if (user->status == 0) {
        // Nothing is stored; status, user and token stay as they were.
        publish({.banned = true});
        co_return;
    }

    // Must be read before the publish below, which sets the status to authenticated and would hide
    // a first sign-in.
    const bool wasAuthenticated = currentAuthStatus() == AuthStatus::authenticated;
    log(QStringLiteral("save token and user start"));
    // Saved before it is published, so a failed save throws while the status is still the old one.
    co_await m_store.saveLoginData(*token, *user);
    if (!alive)
        co_return;
    log(QStringLiteral("save token and user end"));
    publish({.status = AuthStatus::authenticated, .user = user, .token = token, .banned = false});
    if (m_cache.seedCurrentUser)
        m_cache.seedCurrentUser(*user);
    // Only the change into the signed-in state starts the IM login and the cache; a repeated call
    // must not start them again.
    if (!wasAuthenticated) {
        log(QStringLiteral("[AuthService] 登录成功: ") + user->toString());
        // Taken now rather than inside the task, so that a sign-out before the task gets going is
        // noticed too.
        const quint64 generation = m_sessionGeneration;
        utils::fireAndForget("AuthService", [this, u = *user, generation] { return loginToNimAsync(u, generation); });
        if (m_cache.init)
            m_cache.init();
    }
}

// --- IM login and events --------------------------------------------------

QCoro::Task<> AuthService::loginToNimAsync(User user, quint64 generation)
{
    const auto alive = m_alive.guard();
    // The IM login opens its local store (about 7 ms): in a turn of its own, not in the one
    // that stored the sign-in and told the screens.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!alive)
        co_return;
    log(QStringLiteral("nim init success"));
    bool ok = false;
    std::exception_ptr error;
    try {
        // The getter may be called after this coroutine has ended, so it carries its own copy of
        // the guard. It is a plain lambda that returns a task, so its captures are not needed once
        // the call returns.
        NimService::TokenGetter provider = [this, alive]() -> QCoro::Task<QString> {
            if (!alive)
                return emptyText();
            return getImToken();
        };
        ok = co_await m_nim.loginSDK(user.accid, std::move(provider));
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive)
        co_return;

    // Compared before the error and the result are looked at, so the end of an old login cannot
    // change the IM state of a newer session.
    if (generation != m_sessionGeneration) {
        // Signed out while the IM login ran: undo it unless a newer sign-in owns the IM session now.
        if (ok && currentAuthStatus() != AuthStatus::authenticated)
            co_await m_nim.logoutSDK();
        co_return;
    }
    if (error) {
        log(QStringLiteral("[AuthService] NIM 登录失败: ") + errorText(error));
        publish({.imLoggedIn = false});
        co_return;
    }
    if (!ok) {
        log(QStringLiteral("[AuthService] NIM 登录失败"));
        publish({.imLoggedIn = false});
        co_return;
    }
    log(QStringLiteral("[AuthService] NIM 登录成功"));
    publish({.imLoggedIn = true});
    // Done only after a successful login in the current session, so an attempt that is out of date
    // adds no listeners.
    subscribeNimEvents();
}

void AuthService::subscribeNimEvents()
{
    // Drops the listeners of an earlier login, so that one event is not handled twice.
    m_nimSubscriptions.clear();
    m_nimSubscriptions += m_nim.onKickedOffline().listen([this](const im::KickedOfflineDetail &) {
        log(QStringLiteral("[AuthService] Kicked offline by NIM"));
        // A kick signs out locally only; the backend is not asked.
        utils::fireAndForget("AuthService", [this] { return setUser(std::nullopt, std::nullopt); });
    });
    m_nimSubscriptions += m_nim.onConnectStatus().listen(
        [this](const im::ConnectStatus &status) { publish({.imConnectState = nimConnectionStateFromSdk(status)}); });
    m_nimSubscriptions += m_nim.onDataSyncState().listen(
        [this](const im::DataSyncState &state) { publish({.dataSyncState = syncStateFromSdk(state)}); });
}

QCoro::Task<> AuthService::logoutFromNim()
{
    const auto alive = m_alive.guard();
    // Removed before the logout, so events raised while it runs do not reach the handlers and
    // start another sign-out.
    m_nimSubscriptions.clear();
    try {
        // A failure is only logged, so the sign-out in setUser goes on to its remaining steps.
        co_await m_nim.logoutSDK();
    } catch (...) {
        if (alive)
            log(QStringLiteral("[AuthService] NIM 登出失败: ") + errorText(std::current_exception()));
    }
    if (!alive)
        co_return;
    publish({.imLoggedIn = false});
}

// --- the ways out ---------------------------------------------------------

QCoro::Task<> AuthService::logout()
{
    const auto alive = m_alive.guard();
    // Without a token the backend is not asked. The call comes before setUser, while the saved
    // login still exists.
    if (currentState().token) {
        try {
            // The returned Result is not looked at and a thrown error is only logged: the local
            // sign-out follows either way.
            co_await m_backend.logout();
        } catch (...) {
            if (alive)
                log(QStringLiteral("[AuthService] 登出接口调用失败: ") + errorText(std::current_exception()));
        }
        if (!alive)
            co_return;
    }
    co_await setUser(std::nullopt, std::nullopt);
}

// Signs out locally, without calling the backend.
QCoro::Task<> AuthService::forceLogoutWithBan() { co_await setUser(std::nullopt, std::nullopt); }

void AuthService::logoutDetached()
{
    // For callers that cannot await: the sign-out runs on after this returns.
    utils::fireAndForget("AuthService", [this] { return logout(); });
}

// --- the operations a sign-in screen uses ---------------------------------

namespace {

// Adapts the service to the interface of the sign-in screens. The returned User is dropped, while
// exceptions pass through to the screen.
class AuthServiceActions final : public AuthActions {
public:
    explicit AuthServiceActions(AuthService &s) : m_s(s) {}
    QCoro::Task<> login(QString phone, QString code) override { co_await m_s.login(phone, code); }
    QCoro::Task<> loginWithPassword(QString phone, QString password) override
    {
        co_await m_s.loginWithPassword(phone, password);
    }
    QCoro::Task<> registerUser(QString phone, QString code, QString password) override
    {
        co_await m_s.registerUser(phone, code, password);
    }
    QCoro::Task<> resetPassword(QString phone, QString code, QString newPassword) override
    {
        co_await m_s.resetPassword(phone, code, newPassword);
    }
    QCoro::Task<> sendSmsCode(QString phone, bool check) override { co_await m_s.sendSmsCode(phone, check); }

private:
    // Held by reference, so the service must outlive this object and the calls it has started.
    AuthService &m_s;
};

} // namespace

std::shared_ptr<AuthActions> AuthActions::over(AuthService &service)
{
    return std::make_shared<AuthServiceActions>(service);
}

AuthService &AuthService::instance()
{
    // Allocated once and not deleted, so its destructor does not run during static destruction at
    // exit.
    static AuthService *service = new AuthService(AuthBackend::api(), AuthStore::storage(), NimService::instance());
    return *service;
}

// Uses the process-wide service, creating it if this is the first access.
std::shared_ptr<AuthActions> AuthActions::fromAuthService() { return over(AuthService::instance()); }
