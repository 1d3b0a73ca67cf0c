/*
 * Picks the account a row stands for, and reads the sender's role from the cache to decide whether
 * links are live.
 */
#include "presentation/chat/history/message/message_row_context.h"

#include "service/biz/biz_data_provider.h"

QString shownAccount(const im::Message &m, const MessageRowContext &ctx)
{
    return ctx.isTeam ? m.senderId : ctx.targetId;
}

bool linksAllowedFor(const im::Message &m, const MessageRowContext &ctx)
{
    // Without a cache, a sender or a loaded profile the answer is no.
    if (!ctx.biz || m.senderId.isEmpty())
        return false;
    const auto u = ctx.biz->getUser(m.senderId);
    return u && u->profile && (u->profile->role == UserRole::service || u->profile->role == UserRole::admin);
}
