/*
 * Sends each profile change to the backend and, once it is accepted, copies it into the signed-in
 * user, the cached record or both, depending on the field. The update coroutines await the backend
 * call, let throwIfFailed turn a refusal into an AppException, read the current user and only then
 * write locally. A refusal therefore leaves both local copies untouched. With nobody signed in by
 * then, the change stays on the backend only.
 */
#include "service/biz/user_profile_service.h"

#include "api/request_options.h"
#include "api/user_api.h"
#include "service/auth/auth_service.h"
#include "utils/ordered_json.h"

namespace {

void throwIfFailed(const Result<Unit> &r)
{
    if (r.isFailure())
        throw AppException(r.failure().message, r.failure().code);
}

} // namespace

UserProfileService &UserProfileService::instance()
{
    static UserProfileService *service = new UserProfileService(AuthService::instance(), apiBackend());
    return *service;
}

UserProfileService::UserProfileService(AuthService &auth, Backend backend) : m_auth(auth), m_backend(std::move(backend))
{
}

UserProfileService::Backend UserProfileService::apiBackend()
{
    Backend b;
    b.selectRole = [](int role) { return UserApi::selectRole(role); };
    b.updateProfile = [](QString key, QString value) {
        OrderedJson body;
        body.add(key, value);
        return UserApi::updateProfile(RequestBody(body));
    };
    b.uploadAvatar = [](QString filePath) -> QCoro::Task<Result<QString>> {
        QString error;
        auto form = MultipartForm::fromFile(filePath, QStringLiteral("file"), &error);
        // The outer lambda is no coroutine, so a failure needs a small one to wrap it in a task.
        // The text goes in as a parameter, which the coroutine frame keeps; a capture would die
        // with the temporary lambda.
        if (!form)
            return [](QString e) -> QCoro::Task<Result<QString>> { co_return Result<QString>::failure(e); }(error);
        return UserApi::uploadAvatar(*form);
    };
    return b;
}

void UserProfileService::updateCache(const QString &accid, ProfileField field, const QString &value)
{
    if (m_cache)
        m_cache(accid, field, value);
}

QCoro::Task<> UserProfileService::selectRole(UserRole role)
{
    throwIfFailed(co_await m_backend.selectRole(userRoleNumber(role)));
    // Read after the answer: the copy is made of the user signed in now.
    const auto user = m_auth.currentUser();
    if (!user)
        co_return;
    User::Changes c;
    c.role = role;
    c.roleChanged = 1;
    // No updateCache call follows: ProfileField has no value for the role.
    co_await m_auth.updateUser(user->copyWith(c));
}

QCoro::Task<> UserProfileService::updateNickname(QString nickname)
{
    throwIfFailed(co_await m_backend.updateProfile(QStringLiteral("nickname"), nickname));
    const auto user = m_auth.currentUser();
    if (!user)
        co_return;
    User::Changes c;
    c.nickname = nickname;
    co_await m_auth.updateUser(user->copyWith(c));
    // Not reached when updateUser throws; the cached record then keeps the old nickname.
    updateCache(user->accid, ProfileField::nickname, nickname);
}

QCoro::Task<> UserProfileService::updateSign(QString sign)
{
    throwIfFailed(co_await m_backend.updateProfile(QStringLiteral("sign"), sign));
    const auto user = m_auth.currentUser();
    if (!user)
        co_return;
    // The signed-in user keeps its signature; views of it read the cached record.
    updateCache(user->accid, ProfileField::sign, sign);
}

QCoro::Task<> UserProfileService::updateAvatar(QString url)
{
    throwIfFailed(co_await m_backend.updateProfile(QStringLiteral("avatar"), url));
    const auto user = m_auth.currentUser();
    if (!user)
        co_return;
    User::Changes c;
    c.avatar = url;
    co_await m_auth.updateUser(user->copyWith(c));
    updateCache(user->accid, ProfileField::avatar, url);
}

QCoro::Task<> UserProfileService::uploadAndUpdateAvatar(QString filePath)
{
    const auto uploaded = co_await m_backend.uploadAvatar(filePath);
    // throwIfFailed takes only Result<Unit>, so the same check is spelled out for the uploaded
    // address. When updateAvatar is refused afterwards, the upload is not undone and the old
    // avatar stays.
    if (uploaded.isFailure())
        throw AppException(uploaded.failure().message, uploaded.failure().code);
    co_await updateAvatar(uploaded.data());
}
