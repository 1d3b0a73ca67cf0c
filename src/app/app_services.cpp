// The process-wide instances of the sign-in side, bound to the real backend,
// preference store and IM wrapper.

#include "api/auth_api.h"
#include "api/nim/nim_service.h"
#include "presentation/auth/bloc/login_bloc.h"
#include "router/app_router.h"
#include "service/auth/auth_service.h"
#include "service/notification_service.h"
#include "service/storage_service.h"

#include <QGuiApplication>
#include <QWindow>

namespace {

// Narrows a LoginResult to the token and user that the sign-in side needs. data() is read only
// once failure is ruled out, and a failure is handed on as it came.
Result<SignInAnswer> toAnswer(const Result<LoginResult> &r)
{
    if (r.isFailure())
        return Result<SignInAnswer>(r.failure());
    return Result<SignInAnswer>::success(SignInAnswer{r.data().token, r.data().user});
}

// Keeps no state of its own. The two logins and the registration pass through toAnswer, while the
// other calls return the API's result unchanged.
class ApiAuthBackend final : public AuthBackend {
public:
    QCoro::Task<Result<SignInAnswer>> login(QString phone, QString code) override
    {
        co_return toAnswer(co_await AuthApi::login(phone, code));
    }
    QCoro::Task<Result<SignInAnswer>> loginWithPassword(QString phone, QString password) override
    {
        co_return toAnswer(co_await AuthApi::loginWithPassword(phone, password));
    }
    QCoro::Task<Result<SignInAnswer>> registerUser(QString phone, QString code, QString password) override
    {
        co_return toAnswer(co_await AuthApi::registerAccount(phone, code, password));
    }
    QCoro::Task<Result<Unit>> resetPassword(QString phone, QString code, QString newPassword) override
    {
        co_return co_await AuthApi::resetPassword(phone, code, newPassword);
    }
    QCoro::Task<Result<Unit>> sendSmsCode(QString phone, bool check) override
    {
        co_return co_await AuthApi::sendSmsCode(phone, check);
    }
    QCoro::Task<Result<Unit>> logout() override { co_return co_await AuthApi::logout(); }
    QCoro::Task<Result<User>> fetchUserProfile() override { co_return co_await AuthApi::fetchUserProfile(); }
    QCoro::Task<Result<QString>> getImToken() override { co_return co_await AuthApi::getImToken(); }
};

// Asks StorageService anew on each call and keeps no copy, so token() cannot lag behind a save or
// a clear.
class StorageAuthStore final : public AuthStore {
public:
    std::optional<QString> token() const override { return StorageService::instance().getToken(); }
    QCoro::Task<> saveLoginData(QString token, User user) override
    {
        co_await StorageService::instance().saveLoginData(token, user);
    }
    QCoro::Task<> clearLoginData() override { co_await StorageService::instance().clearLoginData(); }
};

// The main window counts as shown while one plain top-level window is visible and not minimised.
bool mainWindowShown()
{
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        // Equality with Qt::Window leaves out dialogs, popups and tooltips, whose type values
        // differ. The window state is a set of flags, so the mask also finds a window that is both
        // minimised and maximised.
        if (w->type() == Qt::Window && w->isVisible() && !(w->windowStates() & Qt::WindowMinimized))
            return true;
    }
    return false;
}

} // namespace

AuthBackend &AuthBackend::api()
{
    // Built on the first call, and the language guarantees one construction even if threads race
    // to it.
    static ApiAuthBackend backend;
    return backend;
}

AuthStore &AuthStore::storage()
{
    static StorageAuthStore store;
    return store;
}

AuthService &AuthService::instance()
{
    // Allocated and never deleted, so no destructor runs during static destruction, when the
    // backend and store it was given may already be gone.
    static AuthService *service = new AuthService(AuthBackend::api(), AuthStore::storage());
    return *service;
}

std::shared_ptr<AuthActions> AuthActions::fromAuthService() { return over(AuthService::instance()); }

LoginBloc::LoginBloc() : LoginBloc(AuthActions::fromAuthService()) {}

NotificationService &NotificationService::instance()
{
    static NotificationService *service = [] {
        // The account id is looked up each time the callback runs, so a change of user needs no
        // new service. With nobody signed in it yields an empty string.
        auto *s = new NotificationService(nullptr, [] {
            const auto &user = AuthService::instance().currentUser();
            return user ? user->accid : QString();
        });
        // Set before the pointer is returned, so no caller gets an instance without this callback.
        s->isWindowShown = [] { return mainWindowShown(); };
        return s;
    }();
    return *service;
}

AppRouter &AppRouter::instance()
{
    static AppRouter *router = [] {
        AuthService &auth = AuthService::instance();
        // Takes a new snapshot of the sign-in state on each call. Without a user, role and
        // roleChanged keep the defaults of RouteInputs, so hasUser has to be consulted with them.
        // Capturing auth by reference holds because the AuthService instance is never deleted.
        auto *r = new AppRouter([&auth] {
            const AuthSessionState &s = auth.currentState();
            RouteInputs in;
            in.status = s.status;
            in.banned = s.banned;
            in.hasUser = s.user.has_value();
            if (s.user) {
                in.role = userRoleNumber(s.user->role);
                in.roleChanged = s.user->roleChanged;
            }
            return in;
        });
        // These four streams match the status, role, roleChanged and banned inputs read above. An
        // input added to the snapshot needs its own trigger here if no existing stream changes
        // along with it.
        r->refreshTrigger().add(auth.authStatus());
        r->refreshTrigger().add(auth.role());
        r->refreshTrigger().add(auth.roleChanged());
        r->refreshTrigger().add(auth.bannedStream());
        return r;
    }();
    return *router;
}
