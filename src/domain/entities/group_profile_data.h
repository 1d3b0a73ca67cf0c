#pragma once

#include "utils/ordered_json.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The backend profile of a team conversation. isOwner/isAdmin are local flags set
// by the business data cache; they take part in equality but never in JSON.
struct GroupProfileData {
    QString tid;
    QString name;
    QString avatar;
    QString announcement;
    int memberCount = 0;
    bool scrolling = false;
    int groupType = 0;
    bool isOwner = false;
    bool isAdmin = false;
    std::optional<QString> orderNo;

    static GroupProfileData fromJson(const QJsonValue &json);
    // "tid", "name", "avatar", "announcement", "member_count", "scrolling", "group_type", "order_no".
    OrderedJson toJson() const;

    struct Changes {
        std::optional<bool> scrolling;
        std::optional<int> groupType;
        std::optional<bool> isOwner;
        std::optional<bool> isAdmin;
        std::optional<QString> orderNo;
    };
    // An absent change keeps the current value, so orderNo cannot be cleared by a copy.
    GroupProfileData copyWith(const Changes &c) const;

    bool operator==(const GroupProfileData &) const = default;
};
