#pragma once

#include "domain/entities/user_role.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// The backend profile of any user.
struct UserProfileData {
    qint64 id = 0;
    QString accid;
    QString nickname;
    QString sign;
    QString avatar;
    UserRole role = UserRole::guest;
    qint64 vanityNumber = 0;
    bool isOnline = false;
    double balance = 0;
    // 1 after decoding; none only in records built without a status.
    std::optional<int> status;
    std::optional<QDateTime> createdAt;

    // Throws json::JsonTypeError for a member of the wrong kind and
    // json::JsonFormatError for a "balance" that is not a number.
    static UserProfileData fromJson(const QJsonValue &json);

    struct Changes {
        std::optional<qint64> id;
        std::optional<QString> nickname;
        std::optional<QString> sign;
        std::optional<QString> avatar;
        std::optional<UserRole> role;
        std::optional<qint64> vanityNumber;
    };
    UserProfileData copyWith(const Changes &c) const;

    bool operator==(const UserProfileData &) const = default;
};
