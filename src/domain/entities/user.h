#pragma once

#include "domain/entities/user_role.h"
#include "utils/ordered_json.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in account. status 0 marks a banned account.
struct User {
    qint64 id = 0;
    QString phone;
    QString accid;
    QString nickname;
    std::optional<QString> avatar;
    QString sign;
    UserRole role = UserRole::guest;
    int status = 1;
    int roleChanged = 0;
    qint64 vanityNumber = 0;
    qint64 teamId = 0;
    int teamMemberCount = 0;
    QString nameInitial;

    // Throws json::JsonTypeError when a required member is missing or of the wrong kind.
    static User fromJson(const QJsonValue &json);
    // The 13 members in declaration order; role as its number, no avatar as null.
    OrderedJson toJson() const;

    struct Changes {
        std::optional<QString> nickname;
        std::optional<QString> avatar;
        std::optional<UserRole> role;
        std::optional<int> roleChanged;
    };
    // An absent change keeps the current value (a copy never removes the avatar).
    User copyWith(const Changes &c) const;

    // Debug text: "User(id: 1, phone: ..., ...)"; team members are not printed.
    QString toString() const;

    bool operator==(const User &) const = default;
};

size_t qHash(const User &u, size_t seed = 0) noexcept;
