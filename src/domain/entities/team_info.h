/*
 * Plain value types for a merchant team: a TeamInfo holds its owner and members by value, and the
 * defaulted comparisons reach down into them, so a change in one member's status makes two teams
 * unequal.
 */
#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

struct TeamOwner {
    qint64 id = 0;
    QString nickname;
    std::optional<QString> avatar;

    static TeamOwner fromJson(const QJsonValue &json);
    bool operator==(const TeamOwner &) const = default;
};

struct TeamMemberItem {
    qint64 id = 0;
    qint64 userId = 0; // the member's backend user id
    QString accid;
    QString nickname;
    std::optional<QString> avatar;
    int status = 0;
    std::optional<QString> joinedAt; // as sent

    static TeamMemberItem fromJson(const QJsonValue &json);
    bool operator==(const TeamMemberItem &) const = default;
};

// The signed-in user's merchant team.
struct TeamInfo {
    qint64 id = 0;
    QString name;
    // None when the JSON carries no owner object.
    std::optional<TeamOwner> owner;
    // In the order sent; list equality depends on that order too.
    QList<TeamMemberItem> members;

    static TeamInfo fromJson(const QJsonValue &json);
    bool operator==(const TeamInfo &) const = default;
};
