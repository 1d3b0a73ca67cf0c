/*
 * Connects the sign-in interfaces to the real API and storage. Sign-in answers are reduced to
 * token and user, while the other calls pass their results through unchanged. Both implementations
 * hold no state, and one shared instance of each is handed out by reference.
 */
#include "service/auth/auth_backend.h"

#include "api/auth_api.h"
#include "service/storage_service.h"

namespace {

// Keeps only the token and user of a login result. A failure is passed on whole, so its message
// and code reach the caller.
Result<SignInAnswer> toAnswer(const Result<LoginResult> &r)
{
    if (r.isFailure())
        return Result<SignInAnswer>(r.failure());
    return Result<SignInAnswer>::success(SignInAnswer{r.data().token, r.data().user});
}

class ApiAuthBackend final : public AuthBackend {
public:
    QCoro::Task<Result<SignInAnswer>> login(QString phone, QString code) override
    {
        // The parameters live in this coroutine's frame until the request has ended, so they stay
        // valid across the await.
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

// Looks up StorageService on each call instead of keeping a reference, so creating the store does
// not touch the storage.
class StorageAuthStore final : public AuthStore {
public:
    std::optional<QString> token() const override { return StorageService::instance().getToken(); }
    QCoro::Task<> saveLoginData(QString token, User user) override
    {
        co_await StorageService::instance().saveLoginData(token, user);
    }
    QCoro::Task<> clearLoginData() override { co_await StorageService::instance().clearLoginData(); }
};

} // namespace

AuthBackend &AuthBackend::api()
{
    // Callers may keep this reference: the object lives until static destruction at program exit.
    static ApiAuthBackend backend;
    return backend;
}

AuthStore &AuthStore::storage()
{
    static StorageAuthStore store;
    return store;
}
