/*
 * Builds the view model of a conversation from the cached records and answers its display
 * questions. fromNIM() picks the one-to-one or team model by the cached conversation item and
 * stores record versions in it. Those versions serve only comparison: names, avatars and group
 * flags are read from the provider at the time of the call, so an old model can show new values
 * yet compare unequal to a newly built one. The provider is held as a plain pointer and must
 * outlive the models.
 */
#include "service/biz/unified_conversation.h"

#include "service/biz/biz_data_provider.h"
#include "ui/theme.h"

#include <QDebug>
#include <QHash>

namespace {

bool nonEmpty(const std::optional<QString> &s) { return s && !s->isEmpty(); }

} // namespace

std::shared_ptr<UnifiedConversation> UnifiedConversation::fromNIM(std::shared_ptr<const im::Conversation> conversation)
{
    return fromNIM(std::move(conversation), BizDataProvider::instance());
}

std::shared_ptr<UnifiedConversation> UnifiedConversation::fromNIM(std::shared_ptr<const im::Conversation> conversation,
                                                                  BizDataProvider &biz)
{
    if (!conversation)
        return nullptr;
    const auto item = biz.getConvCacheItem(conversation->conversationId);
    if (!item)
        return nullptr;
    // Version 0 stands for a user who is not cached yet. Once a record with another version
    // exists, a newly built model differs from this one and the row can be refreshed.
    if (item->isP2P()) {
        const auto user = biz.getUser(item->targetId);
        return std::make_shared<P2PConversation>(std::move(conversation), item->targetId, user ? user->version : 0, biz);
    }
    if (item->isTeam()) {
        auto order = biz.getOrder(conversation->conversationId);
        auto mention = biz.getMention(conversation->conversationId);
        const auto group = biz.getGroup(item->targetId);
        // The mention line names its sender: the row changes when the sender's record does.
        const auto sender = mention ? biz.getUser(mention->senderId) : nullptr;
        // Missing records count as version 0 here too, and the mention may be null. A team without
        // a cached order gets no order status.
        const quint64 hash = TeamConversation::computeStateHash(group ? group->version : 0, order ? order->version : 0, mention.get(),
                                                                sender ? sender->version : 0);
        const std::optional<int> status = order ? order->status : std::nullopt;
        return std::make_shared<TeamConversation>(std::move(conversation), item->targetId, std::move(order), std::move(mention), status,
                                                  hash, biz);
    }
    return nullptr;
}

quint32 UnifiedConversation::roleColor(UserRole role)
{
    switch (role) {
    case UserRole::player:
        return theme::kRolePlayer;
    case UserRole::merchant:
        return theme::kRoleMerchant;
    case UserRole::service:
        return theme::kRoleService;
    case UserRole::admin:
        return theme::kRoleAdmin;
    default:
        return theme::kRoleGuest;
    }
}

QString UnifiedConversation::fallbackAvatar(const std::optional<QString> &cached) const
{
    // An empty cached avatar is skipped, but an empty one on the conversation is returned as it
    // is. Cached "" with conversation "" gives "", and only a conversation without an avatar value
    // reaches the default path.
    if (nonEmpty(cached))
        return *cached;
    if (conversation->avatar)
        return *conversation->avatar;
    return QString::fromLatin1(kDefaultAvatarPath);
}

QString UnifiedConversation::avatarUrl() const
{
    if (isTeam()) {
        const auto g = m_biz->getGroup(targetId);
        return fallbackAvatar(g ? g->displayAvatar() : std::nullopt);
    }
    const auto u = m_biz->getUser(targetId);
    return fallbackAvatar(u ? u->displayAvatar() : std::nullopt);
}

// ---------------------------------------------------------------- one-to-one

P2PConversation::P2PConversation(std::shared_ptr<const im::Conversation> c, QString target, quint64 version, BizDataProvider &biz,
                                 std::optional<qint64> sort)
    : UnifiedConversation(std::move(c), std::move(target), biz), userVersion(version)
{
    sortTime = sort;
}

// The IM name wins over the profile nickname, and both are skipped when empty. The conversation's
// own name is then taken even if empty; the last resort is a placeholder meaning "stranger".
QString P2PConversation::displayName() const
{
    if (const auto u = m_biz->getUser(targetId)) {
        if (nonEmpty(u->nimName))
            return *u->nimName;
        if (u->profile && !u->profile->nickname.isEmpty())
            return u->profile->nickname;
    }
    if (conversation->name)
        return *conversation->name;
    return QStringLiteral("陌生人");
}

QString P2PConversation::displayAvatar() const
{
    const auto u = m_biz->getUser(targetId);
    return fallbackAvatar(u ? u->displayAvatar() : std::nullopt);
}

bool P2PConversation::sameValues(const UnifiedConversation &o) const
{
    // The cast is valid only because operator== compares kind() first. Call this through the
    // operator, not directly. The conversation is compared by pointer, so a new instance with
    // equal contents counts as a change.
    const auto &p = static_cast<const P2PConversation &>(o);
    return conversation == p.conversation && targetId == p.targetId && userVersion == p.userVersion;
}

// ---------------------------------------------------------------- team

TeamConversation::TeamConversation(std::shared_ptr<const im::Conversation> c, QString target, std::shared_ptr<const MergedOrderInfo> o,
                                   std::shared_ptr<const MentionReminder> m, std::optional<int> status, quint64 hash,
                                   BizDataProvider &biz, std::optional<qint64> sort)
    : UnifiedConversation(std::move(c), std::move(target), biz), order(std::move(o)), mention(std::move(m)), orderStatus(status),
      stateHash(hash)
{
    sortTime = sort;
}

quint64 TeamConversation::computeStateHash(quint64 groupVersion, quint64 orderVersion, const MentionReminder *mention,
                                           quint64 mentionSenderVersion)
{
    // Each step uses the previous hash as its seed. Versions 3 and 5 without a mention hash 3 and
    // 5 first and then -1, which marks the missing mention. The sender's version takes part only
    // when there is a mention.
    size_t h = qHashMulti(0, groupVersion, orderVersion);
    if (mention)
        h = qHashMulti(h, mention->messageClientId, mention->time, mentionSenderVersion);
    else
        h = qHashMulti(h, -1);
    return h;
}

std::shared_ptr<const MergedGroupInfo> TeamConversation::group() const { return m_biz->getGroup(targetId); }

// Same order of sources as for one-to-one conversations, with the group record in place of the
// user. The placeholder means "unknown group".
QString TeamConversation::displayName() const
{
    if (const auto g = group()) {
        if (nonEmpty(g->nimName))
            return *g->nimName;
        if (g->profile && !g->profile->name.isEmpty())
            return g->profile->name;
    }
    if (conversation->name)
        return *conversation->name;
    return QStringLiteral("未知群");
}

bool TeamConversation::isChatBanned() const
{
    // A group that is not cached, or whose mode is not known, counts as not banned.
    const auto g = group();
    return g && g->chatBannedMode
           && (*g->chatBannedMode == im::TeamChatBannedMode::BannedNormal || *g->chatBannedMode == im::TeamChatBannedMode::BannedAll);
}

bool TeamConversation::isValidTeam() const
{
    // False also while the group is not cached, so this cannot tell "left the team" from "not
    // loaded yet".
    const auto g = group();
    return g && g->isMember;
}

bool TeamConversation::isAdmin() const
{
    const auto g = group();
    return g && g->profile && g->profile->isAdmin;
}

bool TeamConversation::isOwner() const
{
    const auto g = group();
    return g && g->profile && g->profile->isOwner;
}

bool TeamConversation::scrolling() const
{
    const auto g = group();
    return g && g->profile && g->profile->scrolling;
}

int TeamConversation::memberCount() const
{
    const auto g = group();
    if (!g)
        return 0;
    // A count held by the record wins even when it is 0: with 0 there and 12 in the profile the
    // result is 0.
    if (g->memberCount)
        return *g->memberCount;
    return g->profile ? g->profile->memberCount : 0;
}

QString TeamConversation::announcement() const
{
    const auto g = group();
    return g ? g->announcement() : QString();
}

QString TeamConversation::orderNo() const
{
    // The order is the record captured when the model was built, while the group fallback is read
    // from the cache now.
    if (order && order->orderNo)
        return *order->orderNo;
    const auto g = group();
    if (g && g->profile && g->profile->orderNo)
        return *g->profile->orderNo;
    return QString();
}

bool TeamConversation::sameValues(const UnifiedConversation &o) const
{
    const auto &t = static_cast<const TeamConversation &>(o);
    // order and mention are compared as pointers, which stay equal if a record is changed in
    // place. The captured status and stateHash reveal such a change.
    return conversation == t.conversation && targetId == t.targetId && order == t.order && mention == t.mention
           && orderStatus == t.orderStatus && stateHash == t.stateHash;
}
