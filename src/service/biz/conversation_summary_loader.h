#pragma once

// Loads the IM data the conversation list shows for the rows on screen, coalesced into
// batches, one IM fetch per peer and per team at a time. A team the device keeps is taken at
// once instead, so the row asking for it is built with it.

#include "service/biz/biz_context.h"
#include "utils/coalescer.h"

#include <QSet>
#include <QStringList>

class GroupCache;
class UserCache;

class ConversationSummaryLoader {
public:
    static constexpr qint64 kCoalesceMs = 200;
    static constexpr qint64 kCoalesceMaxWaitMs = 1'000;

    ConversationSummaryLoader(BizContext &ctx, UserCache &users, GroupCache &groups) : m_ctx(ctx), m_users(users), m_groups(groups) {}

    void clear();
    void preload(const QStringList &conversationIds);

private:
    bool isSettledTeam(const QString &conversationId) const;
    // Takes the team of a team row from the device; false when it is not kept there.
    bool takeKeptTeam(const QString &conversationId);
    bool teamHasImData(const QString &teamId) const;
    void flush();
    QCoro::Task<> batchLoad(QStringList conversationIds);

    BizContext &m_ctx;
    UserCache &m_users;
    GroupCache &m_groups;
    QStringList m_pending;
    utils::Coalescer m_timer;
    QSet<QString> m_inFlight;
    // Teams whose IM info this loader fetched since the last clear: their team events keep
    // the record current, so a later preload does not fetch them again.
    QSet<QString> m_summarisedTeams;
};
