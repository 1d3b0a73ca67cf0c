#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// A user named in a friend request.
struct FriendRequestUser {
    qint64 id = 0;
    QString accid;
    QString nickname;
    std::optional<QString> avatar;
    int role = 0;
    qint64 vanityNumber = 0;

    static FriendRequestUser fromJson(const QJsonValue &json);

    bool operator==(const FriendRequestUser &) const = default;
};

// One friend request sent or received by the signed-in user.
struct FriendRequestItem {
    qint64 id = 0;
    std::optional<FriendRequestUser> fromUser;
    std::optional<FriendRequestUser> toUser;
    QString message;
    int status = 0; // 0: not yet handled
    QString direction = QStringLiteral("received");
    QDateTime createdAt;

    // A "created_at" that is missing or not a date takes the current time.
    static FriendRequestItem fromJson(const QJsonValue &json);

    bool isSent() const { return direction == QLatin1String("sent"); }
    bool isReceived() const { return direction == QLatin1String("received"); }
    // The other party.
    const std::optional<FriendRequestUser> &displayUser() const { return isSent() ? toUser : fromUser; }
    // Unhandled and more than 30 whole days old (on the shared clock).
    bool isExpired() const;
    bool isPending() const { return status == 0 && !isExpired(); }

    bool operator==(const FriendRequestItem &) const = default;
};
