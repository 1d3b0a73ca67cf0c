#pragma once

// The one view model of a conversation for lists, selections, headers and settings.
// Models compare by value; a model captures the versions of the cached records it
// depends on, so a changed user, group, order summary or mention makes a new model unequal.

#include "domain/entities/user_role.h"
#include "service/biz/biz_data_models.h"

#include <im_types.h>

#include <QString>

#include <memory>
#include <optional>

class BizDataProvider;

class UnifiedConversation {
public:
    enum class Kind { p2p, team };

    virtual ~UnifiedConversation() = default;

    // Compared as the same record instance.
    std::shared_ptr<const im::Conversation> conversation;
    QString targetId;
    // Set and kept by the conversation list; not part of equality.
    std::optional<qint64> sortTime;

    virtual Kind kind() const = 0;
    bool isP2P() const { return kind() == Kind::p2p; }
    bool isTeam() const { return kind() == Kind::team; }
    const QString &conversationId() const { return conversation->conversationId; }

    virtual QString displayName() const = 0;
    QString avatarUrl() const;

    bool operator==(const UnifiedConversation &o) const { return kind() == o.kind() && sameValues(o); }
    bool operator!=(const UnifiedConversation &o) const { return !(*this == o); }

    // None for an unparsable id or a type other than one-to-one and team. Never fetches.
    static std::shared_ptr<UnifiedConversation> fromNIM(std::shared_ptr<const im::Conversation> conversation, BizDataProvider &biz);
    static std::shared_ptr<UnifiedConversation> fromNIM(std::shared_ptr<const im::Conversation> conversation);
    // 0xAARRGGBB
    static quint32 roleColor(UserRole role);

protected:
    UnifiedConversation(std::shared_ptr<const im::Conversation> c, QString target, BizDataProvider &biz)
        : conversation(std::move(c)), targetId(std::move(target)), m_biz(&biz)
    {
    }
    virtual bool sameValues(const UnifiedConversation &o) const = 0;
    // The IM conversation's own avatar when it has one (even ""), else the default path.
    QString fallbackAvatar(const std::optional<QString> &cached) const;

    BizDataProvider *m_biz;
};

class P2PConversation final : public UnifiedConversation {
public:
    P2PConversation(std::shared_ptr<const im::Conversation> c, QString target, quint64 userVersion, BizDataProvider &biz,
                    std::optional<qint64> sortTime = std::nullopt);

    quint64 userVersion = 0;

    Kind kind() const override { return Kind::p2p; }
    QString displayName() const override;
    QString displayAvatar() const;

protected:
    bool sameValues(const UnifiedConversation &o) const override;
};

class TeamConversation final : public UnifiedConversation {
public:
    TeamConversation(std::shared_ptr<const im::Conversation> c, QString target, std::shared_ptr<const MergedOrderInfo> order,
                     std::shared_ptr<const MentionReminder> mention, std::optional<int> orderStatus, quint64 stateHash,
                     BizDataProvider &biz, std::optional<qint64> sortTime = std::nullopt);

    std::shared_ptr<const MergedOrderInfo> order;            // the cache's own record
    std::shared_ptr<const MentionReminder> mention;    // the cache's own record
    std::optional<int> orderStatus;
    quint64 stateHash = 0;

    // Combines the group version, the summary version, the mention's client id and time and the
    // version of its sender's record.
    static quint64 computeStateHash(quint64 groupVersion, quint64 orderVersion, const MentionReminder *mention,
                                    quint64 mentionSenderVersion);

    Kind kind() const override { return Kind::team; }
    QString displayName() const override;

    // Each reads the cache now.
    bool isChatBanned() const;
    bool isValidTeam() const;
    bool isAdmin() const;
    bool isOwner() const;
    bool scrolling() const;
    int memberCount() const;
    QString announcement() const;
    QString orderNo() const;

protected:
    bool sameValues(const UnifiedConversation &o) const override;

private:
    std::shared_ptr<const MergedGroupInfo> group() const;
};
