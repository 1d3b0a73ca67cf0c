#pragma once

// What the rows of one message list share: the conversation shown, the reader, the cache
// and the list's callbacks.

#include "domain/entities/user_role.h"
#include "presentation/chat/history/message/message_route.h"

#include <im_types.h>

#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class AvatarImages;
class BizDataProvider;
class QWidget;

struct MessageRowContext {
    QString conversationId;
    bool isTeam = false;
    QString targetId;  // the other account (one-to-one) or the team id

    QString ownAccid;
    QString ownNickname;
    std::optional<UserRole> ownRole;
    std::optional<QString> ownAvatar;
    qint64 nowMs = 0;

    BizDataProvider *biz = nullptr;
    // The list's avatars (none: the default asset only).
    AvatarImages *avatars = nullptr;

    std::function<bool(const QString &clientId)> isHighlighted;
    std::function<void(const im::Message &, QPoint globalPos)> onContextMenu;
    std::function<void(const im::Message &)> onAvatarTap;
    std::function<void()> onOwnAvatarTap;
    std::function<void(const im::Message &, const QString &url)> onImageTap;
    std::function<void(const QString &orderNo)> onOrderLineTap;
    std::function<void(const MessageRoute &)> onGroupInviteTap;
    std::function<void(const MessageRoute &)> onMerchantInviteTap;
    // The order intent button under a merchant's message; none until the order workflow provides it.
    std::function<QWidget *(const im::Message &, QWidget *parent)> intentButton;
};

// The account whose role and avatar a row shows: the conversation's target in one-to-one
// conversations, the sender in teams.
QString shownAccount(const im::Message &m, const MessageRowContext &ctx);
// Anchor links are live only in messages from staff.
bool linksAllowedFor(const im::Message &m, const MessageRowContext &ctx);
