/*
 * Turns bursts of requests from list rows into batched IM loads. preload drops the ids that need
 * nothing, fills what it can from the device and queues the rest in m_pending; the timer then
 * calls flush, which hands the queue to batchLoad. That sorts the ids into peers and teams and
 * fetches those whose data is incomplete, with m_inFlight keeping a second batch from asking
 * again. Callers get no result: the data lands in the user and group records.
 */
#include "service/biz/conversation_summary_loader.h"

#include "service/biz/group_cache.h"
#include "service/biz/user_cache.h"

#include <utility>
#include <vector>

using biz::errorText;
using biz::kLog;
using biz::nonEmpty;

void ConversationSummaryLoader::clear()
{
    // Emptied here, which is why a batch that outlives a clear must not remove its keys itself.
    m_inFlight.clear();
    m_summarisedTeams.clear();
    m_timer.cancel();
    m_pending.clear();
}

void ConversationSummaryLoader::preload(const QStringList &conversationIds)
{
    if (conversationIds.isEmpty())
        return;
    // takeKeptTeam comes last because it changes the group record; the && keeps it from running
    // for rows already queued or settled.
    for (const auto &id : conversationIds)
        if (!m_pending.contains(id) && !isSettledTeam(id) && !takeKeptTeam(id))
            m_pending << id;
    if (m_pending.isEmpty())
        return;
    // The second limit caps the wait at 1000 ms, so that calls coming steadily less than 200 ms
    // apart cannot put the batch off without end.
    m_timer.poke(kCoalesceMs, kCoalesceMaxWaitMs, [this] { flush(); });
}

// A team row whose IM data is in needs no batch: its team events keep it current. (A new
// message moves such a row to the top; waking up to find nothing to load cost a timer.)
bool ConversationSummaryLoader::isSettledTeam(const QString &conversationId) const
{
    const auto item = m_ctx.conversations.item(conversationId);
    return item && item->isTeam() && !item->targetId.isEmpty() && teamHasImData(item->targetId);
}

bool ConversationSummaryLoader::takeKeptTeam(const QString &conversationId)
{
    const auto item = m_ctx.conversations.item(conversationId);
    if (!item || !item->isTeam() || item->targetId.isEmpty() || m_inFlight.contains(QStringLiteral("team:") + item->targetId))
        return false;
    if (!m_groups.takeKeptTeam(item->targetId))
        return false;
    // A kept team without a name stays unmarked, so the next preload looks at it again.
    if (const auto rec = m_groups.get(item->targetId); rec && nonEmpty(rec->nimName))
        m_summarisedTeams.insert(item->targetId);
    return true;
}

bool ConversationSummaryLoader::teamHasImData(const QString &teamId) const
{
    const auto rec = m_groups.get(teamId);
    // The name alone is not enough: onNimTeamChanged sets it too, without the user's role or
    // membership.
    return rec && nonEmpty(rec->nimName) && (rec->profile || m_summarisedTeams.contains(teamId));
}

void ConversationSummaryLoader::flush()
{
    if (m_pending.isEmpty())
        return;
    // The queue is emptied before the batch starts, so ids that arrive while it runs go into the
    // next one.
    biz::detach("_batchLoadConversationSummary", batchLoad(std::exchange(m_pending, {})));
}

QCoro::Task<> ConversationSummaryLoader::batchLoad(QStringList conversationIds)
{
    QStringList peers, peersNeedingIm, teamsNeedingIm;
    bool anyTeam = false;
    for (const auto &id : conversationIds) {
        const auto item = m_ctx.conversations.item(id);
        if (!item || item->targetId.isEmpty())
            continue;
        if (item->isP2P()) {
            if (!peers.contains(item->targetId))
                peers << item->targetId;
            const auto u = m_users.record(item->targetId);
            if (!nonEmpty(u->nimName) || !u->profile)
                peersNeedingIm << item->targetId;
        } else if (item->isTeam()) {
            anyTeam = true;
            // Creates the record if it is missing, because fetchNimTeamInfo writes only into a
            // record that exists.
            m_groups.record(item->targetId);
            if (!teamHasImData(item->targetId))
                teamsNeedingIm << item->targetId;
        }
    }
    if (peers.isEmpty() && !anyTeam)
        co_return;
    if (!peers.isEmpty()) {
        biz::detach("checkFriendStatus", m_users.checkFriendStatus(peers));
        biz::detach("checkBlockStatus", m_users.checkBlockStatus(peers));
    }
    QStringList keys, keptPeers, keptTeams;
    for (const auto &p : peersNeedingIm) {
        // The prefix keeps a peer and a team with the same id apart: for id 42 the keys are
        // "p2p:42" and "team:42".
        const QString key = QStringLiteral("p2p:") + p;
        if (!m_inFlight.contains(key) && !keptPeers.contains(p)) {
            m_inFlight.insert(key);
            keys << key;
            keptPeers << p;
        }
    }
    for (const auto &t : teamsNeedingIm) {
        const QString key = QStringLiteral("team:") + t;
        if (!m_inFlight.contains(key) && !keptTeams.contains(t)) {
            m_inFlight.insert(key);
            keys << key;
            keptTeams << t;
        }
    }
    const BizContext::Guard g = m_ctx.guard();
    try {
        // Started together, then awaited one after the other.
        std::vector<QCoro::Task<>> running;
        // The peers share one list request, while each team needs a request of its own. The false
        // below leaves out the managers, which a list row does not wait for.
        if (!keptPeers.isEmpty())
            running.push_back(m_users.fetchNimUserList(keptPeers));
        for (const auto &t : keptTeams)
            running.push_back(m_groups.fetchNimTeamInfo(t, false));
        for (auto &task : running)
            co_await std::move(task);
    } catch (const std::exception &e) {
        biz::warn(kLog + "_batchLoadConversationSummary error: " + errorText(e));
    }
    // After a clear, the same key may already belong to a newer batch, so it is left in place.
    if (!g.ok())
        co_return;
    for (const auto &k : keys)
        m_inFlight.remove(k);
    // A team whose fetch failed has no name and stays unmarked, so a later preload tries it again.
    for (const auto &t : std::as_const(keptTeams))
        if (const auto rec = m_groups.get(t); rec && nonEmpty(rec->nimName))
            m_summarisedTeams.insert(t);
}
