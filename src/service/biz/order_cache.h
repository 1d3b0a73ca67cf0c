#pragma once

// The order part of the business data cache: order summaries per team conversation,
// the last full order per order number and the teams with an active order.

#include "domain/entities/order_detail.h"
#include "service/biz/biz_context.h"
#include "utils/coalescer.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <optional>

class OrderCache {
public:
    static constexpr qint64 kActiveTidsFreshMs = 3'600'000;
    static constexpr qint64 kActiveTidsCoalesceMs = 350;
    static constexpr qint64 kCoalesceMaxWaitMs = 1'000;

    explicit OrderCache(BizContext &ctx) : m_ctx(ctx) {}

    void clear();

    std::shared_ptr<const MergedOrderInfo> get(const QString &conversationId) const { return m_orders.value(conversationId); }
    std::optional<OrderDetail> detailByNo(const QString &orderNo) const;
    bool upsertSummary(const QString &conversationId, std::optional<QString> orderNo, std::optional<int> status, bool notify);
    void upsertDetail(const OrderDetail &detail);
    // An "order" card of a team conversation; false when it is older than the last one applied.
    bool applyCard(const QString &conversationId, qint64 messageTime, std::optional<QString> orderNo, std::optional<int> status,
                   bool *changed);

    void invalidateActiveTids();
    QCoro::Task<> loadActiveTids(bool force);
    const QSet<QString> &activeTids() const { return m_activeTids; }

private:
    BizContext &m_ctx;
    QHash<QString, std::shared_ptr<MergedOrderInfo>> m_orders;
    QHash<QString, OrderDetail> m_orderDetails;
    // Message time of the last order card applied per conversation.
    QHash<QString, qint64> m_lastCardTime;
    QSet<QString> m_activeTids;
    bool m_activeTidsLoading = false;
    qint64 m_activeTidsLoadedAt = 0;
    utils::Coalescer m_activeTidsTimer;
    bool m_activeTidsReloadPending = false;
};
