#pragma once

// The changes signed-in users make to their own account: role, nickname,
// signature and avatar. The backend is asked first; only an accepted change is
// written into the signed-in user and into the business data cache's record.

#include "domain/entities/user_role.h"
#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class AuthService;
struct MultipartForm;

enum class ProfileField { nickname, sign, avatar };

class UserProfileService {
public:
    // The endpoints used; the defaults go to UserApi.
    struct Backend {
        std::function<QCoro::Task<Result<Unit>>(int role)> selectRole;
        // One key: "nickname", "sign" or "avatar".
        std::function<QCoro::Task<Result<Unit>>(QString key, QString value)> updateProfile;
        std::function<QCoro::Task<Result<QString>>(QString filePath)> uploadAvatar;
    };
    // Writes one field of the cached record of an account (the business data cache).
    using CacheUpdater = std::function<void(const QString &accid, ProfileField field, const QString &value)>;

    static UserProfileService &instance();
    UserProfileService(AuthService &auth, Backend backend);

    void setCacheUpdater(CacheUpdater updater) { m_cache = std::move(updater); }

    // Each throws AppException with the backend's message when it is refused.
    QCoro::Task<> selectRole(UserRole role);
    QCoro::Task<> updateNickname(QString nickname);
    QCoro::Task<> updateSign(QString sign);
    QCoro::Task<> updateAvatar(QString url);
    QCoro::Task<> uploadAndUpdateAvatar(QString filePath);

    static Backend apiBackend();

private:
    void updateCache(const QString &accid, ProfileField field, const QString &value);

    AuthService &m_auth;
    Backend m_backend;
    CacheUpdater m_cache;
};
