#pragma once

// Records of the business data cache. The cache owns them behind shared pointers and
// changes them in place, raising `version` on every change; views compare versions.

#include "domain/entities/group_profile_data.h"
#include "domain/entities/user_profile_data.h"
#include "domain/entities/user_role.h"
#include "service/biz/nim_extension_parser.h"

#include <im_enums.h>

#include <QString>

#include <optional>

inline constexpr const char *kDefaultAvatarPath = "uploads/avatar/header_default.png";

// One user as the client knows it: IM record, backend profile, friendship and presence.
struct MergedUserInfo {
    explicit MergedUserInfo(QString id) : accountId(std::move(id)) {}

    QString accountId;
    std::optional<QString> nimName;
    std::optional<QString> nimAvatar;
    std::optional<QString> nimSign;
    std::optional<bool> nimIsFriend;
    std::optional<bool> nimOnline;
    std::optional<UserProfileData> profile;
    qint64 lastFetchedAt = 0;
    bool isStale = false;
    quint64 version = 0;

    void touch() { ++version; }

    // Backend nickname, else IM name, else the account id.
    QString displayName() const;
    // IM signature first, unlike the name.
    std::optional<QString> displaySign() const;
    // Backend avatar, else IM avatar.
    std::optional<QString> displayAvatar() const;
    QString roleText() const;
    bool isBanned() const { return profile && profile->status && *profile->status == 0; }

    // Merges the backend id, role and vanity number the IM extension carries; true when the profile changed.
    bool applyNimExtension(const NimUserExtension &ext);

    bool operator==(const MergedUserInfo &o) const { return accountId == o.accountId && version == o.version; }
};

// One IM team as the client knows it, with its backend profile and the own membership.
struct MergedGroupInfo {
    explicit MergedGroupInfo(QString id) : teamId(std::move(id)) {}

    QString teamId;
    std::optional<QString> nimName;
    std::optional<QString> nimAvatar;
    std::optional<QString> nimAnnouncement;
    std::optional<int> memberCount;
    std::optional<im::TeamChatBannedMode> chatBannedMode;
    std::optional<GroupProfileData> profile;
    qint64 lastFetchedAt = 0;
    bool isStale = true;
    bool isMember = false;
    bool isTeamEffective = false;
    quint64 version = 0;

    void touch() { ++version; }

    // IM avatar first, unlike users.
    std::optional<QString> displayAvatar() const;
    QString announcement() const;

    // A profile built from the IM fields, for records the backend has not described yet.
    GroupProfileData profileFromIm(bool scrolling, int groupType, std::optional<QString> orderNo) const;
    // Merges scrolling, group type and order number; true when the profile changed.
    bool applyNimExtension(const NimGroupExtension &ext);

    bool operator==(const MergedGroupInfo &o) const { return teamId == o.teamId && version == o.version; }
};

// The order summary of one team conversation; compared by identity, changes seen by version.
struct MergedOrderInfo {
    std::optional<QString> orderNo;
    std::optional<int> status;
    quint64 version = 0;

    void touch() { ++version; }
};

// The latest mention of the signed-in user in one conversation.
struct MentionReminder {
    QString senderId;
    QString text;
    qint64 time = 0;
    bool atAll = false;
    QString messageClientId;

    bool operator==(const MentionReminder &) const = default;
};

// A parsed conversation id "own|type|target".
struct ConversationCachItem {
    int conversationType = 0;
    QString targetId;

    bool isP2P() const { return conversationType == 1; }
    bool isTeam() const { return conversationType == 2 || conversationType == 3; }

    // None for "", a part count other than three or a type that is not a decimal integer.
    static std::optional<ConversationCachItem> parse(const QString &conversationId);

    bool operator==(const ConversationCachItem &) const = default;
};
