#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// One friend of the signed-in user.
struct FriendItem {
    qint64 id = 0;
    QString accid;
    QString nickname;
    std::optional<QString> avatar;
    QString alias;
    int role = 0; // the UserRole number, held bare
    qint64 vanityNumber = 0;
    QString nameInitial = QStringLiteral("#");

    static FriendItem fromJson(const QJsonValue &json);

    // The alias when set, else the nickname.
    QString displayName() const { return alias.isEmpty() ? nickname : alias; }

    bool operator==(const FriendItem &) const = default;
};
