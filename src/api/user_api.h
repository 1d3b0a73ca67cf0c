#pragma once

#include "api/request_options.h"
#include "domain/entities/user_profile_data.h"
#include "domain/entities/user_role.h"
#include "utils/result.h"

#include <QJsonObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

class UserApi {
public:
    static QCoro::Task<Result<UserProfileData>> getUserProfile(QString accid);
    // The payload object as it came (profiles keyed by account id); empty when absent.
    static QCoro::Task<Result<QJsonObject>> batchProfile(QStringList accids);
    // Callers send exactly one of "nickname", "sign", "avatar".
    static QCoro::Task<Result<Unit>> updateProfile(RequestBody fields);
    // The uploaded avatar's "url"; the image goes under the form field "file".
    static QCoro::Task<Result<QString>> uploadAvatar(MultipartForm form);
    static QCoro::Task<Result<Unit>> selectRole(int role);
    static QCoro::Task<Result<Unit>> selectRole(UserRole role) { return selectRole(userRoleNumber(role)); }
    static QCoro::Task<Result<Unit>> adminBanUser(QString accid);
    static QCoro::Task<Result<Unit>> adminUnbanUser(QString accid);
    static QCoro::Task<Result<Unit>> updateVanityNumberByAdmin(qint64 userId, qint64 vanityNumber);
};
