/*
 * Keeps order summaries by conversation, order details by number, and the set of team ids the
 * backend reports as active. Cards and details both end in upsertSummary(), and a real change
 * there also makes the active set stale and schedules its reload. Loads never overlap: a forced
 * request during one is remembered and run afterwards.
 */
#include "service/biz/order_cache.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include <stdexcept>

using biz::errorText;
using biz::kLog;
using biz::nowMs;

// Drops the loading flag too, so the next session can load while an old request is still out; that
// request stops at its guard.
void OrderCache::clear()
{
    m_orders.clear();
    m_orderDetails.clear();
    m_lastCardTime.clear();
    m_activeTids = QSet<QString>();
    m_activeTidsLoadedAt = 0;
    m_activeTidsLoading = false;
    m_activeTidsTimer.cancel();
    m_activeTidsReloadPending = false;
}

std::optional<OrderDetail> OrderCache::detailByNo(const QString &orderNo) const
{
    if (orderNo.isEmpty())
        return std::nullopt;
    const auto it = m_orderDetails.constFind(orderNo);
    if (it == m_orderDetails.constEnd())
        return std::nullopt;
    return *it;
}

// None means "not known" and leaves the stored value alone. Returns true only when a value really
// differed, so repeating the same data neither publishes nor reloads the active set.
bool OrderCache::upsertSummary(const QString &conversationId, std::optional<QString> orderNo, std::optional<int> status, bool notify)
{
    if (conversationId.isEmpty() || (!orderNo && !status))
        return false;
    auto &slot = m_orders[conversationId];
    if (!slot)
        slot = std::make_shared<MergedOrderInfo>();
    bool changed = false;
    if (orderNo && slot->orderNo != orderNo) {
        slot->orderNo = orderNo;
        changed = true;
    }
    if (status && slot->status != status) {
        slot->status = status;
        changed = true;
    }
    if (!changed)
        return false;
    slot->touch();
    invalidateActiveTids();
    if (notify)
        m_ctx.orderUpdated.publish(conversationId);
    return true;
}

void OrderCache::upsertDetail(const OrderDetail &detail)
{
    if (detail.orderNo.isEmpty())
        return;
    m_orderDetails.insert(detail.orderNo, detail);
    // The detail is stored even when no conversation id can be formed; only the summary is skipped
    // then.
    const auto conversationId = m_ctx.conversations.teamConversationId(m_ctx.ownAccountId(), detail.tid);
    if (conversationId && !conversationId->isEmpty())
        upsertSummary(*conversationId, detail.orderNo, detail.status, true);
}

bool OrderCache::applyCard(const QString &conversationId, qint64 messageTime, std::optional<QString> orderNo,
                           std::optional<int> status, bool *changed)
{
    *changed = false;
    // A card older than the last one applied (late delivery) must not move the order back.
    const auto last = m_lastCardTime.constFind(conversationId);
    // Equal times pass, so two cards stamped with the same millisecond are both applied, in order
    // of arrival.
    if (last != m_lastCardTime.constEnd() && messageTime < *last)
        return false;
    if (orderNo || status) {
        // A card with neither number nor status is accepted without moving the time mark.
        m_lastCardTime.insert(conversationId, messageTime);
        *changed = upsertSummary(conversationId, orderNo, status, false);
    }
    return true;
}

void OrderCache::invalidateActiveTids()
{
    // Zero marks the set as stale, so even an unforced load goes to the backend; the old set stays
    // readable until then.
    m_activeTidsLoadedAt = 0;
    m_activeTidsTimer.poke(kActiveTidsCoalesceMs, kCoalesceMaxWaitMs,
                           [this] { biz::detach("loadActiveTids", loadActiveTids(true)); });
}

QCoro::Task<> OrderCache::loadActiveTids(bool force)
{
    if (m_activeTidsLoading) {
        // The running request may have been answered before the change behind this call, so one
        // more load follows it. Several forced calls add up to a single repeat.
        if (force)
            m_activeTidsReloadPending = true;
        co_return;
    }
    if (!force && m_activeTidsLoadedAt > 0 && nowMs() - m_activeTidsLoadedAt < kActiveTidsFreshMs)
        co_return;
    m_activeTidsLoading = true;
    const BizContext::Guard g = m_ctx.guard();
    try {
        const Result<QJsonValue> r = co_await m_ctx.backend.getActiveConversations();
        // A load of the previous session stores nothing and leaves the new session's flags alone.
        if (!g.ok())
            co_return;
        // A null answer counts as an empty list and clears the set. A failed one keeps the
        // previous set and its load time.
        if (r.isSuccess() && (r.data().isArray() || r.data().isNull())) {
            // Collected apart from the member, so a malformed element that throws halfway leaves
            // the old set whole.
            QSet<QString> tids;
            for (const QJsonValue &el : r.data().toArray()) {
                if (!el.isObject())
                    throw std::runtime_error("active conversation is not an object");
                const QJsonValue tid = el.toObject().value(QLatin1String("tid"));
                if (tid.isUndefined() || tid.isNull())
                    continue;
                if (!tid.isString())
                    throw std::runtime_error("active conversation \"tid\" is not text");
                if (!tid.toString().isEmpty())
                    tids.insert(tid.toString());
            }
            m_activeTids = tids;
            m_activeTidsLoadedAt = nowMs();
            m_ctx.activeTidsUpdated.publish(Unit{});
        } else if (r.isSuccess()) {
            biz::warn(kLog + "loadActiveTids error: answer is not a list");
        }
    } catch (const std::exception &e) {
        biz::warn(kLog + "loadActiveTids error: " + errorText(e));
    }
    // Tested again because the flags below may by now belong to a new session.
    if (!g.ok())
        co_return;
    m_activeTidsLoading = false;
    if (m_activeTidsReloadPending) {
        // Reset before the new load starts, or that load would find the flag set and repeat itself
        // once more.
        m_activeTidsReloadPending = false;
        biz::detach("loadActiveTids", loadActiveTids(true));
    }
}
