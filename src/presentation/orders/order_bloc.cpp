/*
 * Turns order events into successive OrderState values, calling the backend and the order cache
 * through ports. The constructor binds events to handlers; order cards and some finished actions
 * feed back in as a RefreshOrder event. Handlers that wait copy the Shared pointer, a lifetime
 * guard and the generation number before their first co_await. Afterwards they compare generations
 * to detect a stale answer and test the guard before touching the state. Load, refresh, set and
 * clear raise the generation, while runAction only reads it.
 */
#include "presentation/orders/order_bloc.h"

#include "utils/clock.h"

#include <QDebug>

namespace {

// Log prefix for an action whose answer came back stale. The action's enum value is the array
// index, so the lines must keep the order of OrderBloc::Action: Cancel is 0 and Rating is 4. There
// is no bounds check, so a new action needs its own line here.
const char *staleLine(int action)
{
    static const char *const lines[] = {
        "[OrderBloc] Discarding stale cancel response for orderNo=",
        "[OrderBloc] Discarding stale confirmModification response for orderNo=",
        "[OrderBloc] Discarding stale requestAcceptance response for orderNo=",
        "[OrderBloc] Discarding stale handleAcceptance response for orderNo=",
        "[OrderBloc] Discarding stale submitRating response for orderNo=",
    };
    return lines[action];
}

} // namespace

OrderState OrderState::copyWith(const Changes &c) const
{
    // Works on a copy, so the current state stays untouched until the result is emitted. An empty
    // optional in the changes means "keep", which is why removing an order or a text needs its own
    // clear flag.
    OrderState s = *this;
    if (c.order)
        s.order = c.order;
    if (c.isLoading)
        s.isLoading = *c.isLoading;
    if (c.isActing)
        s.isActing = *c.isActing;
    if (c.error)
        s.error = c.error;
    if (c.success)
        s.success = c.success;
    // The clear flags are applied after the values, which is what lets them win when both are
    // given.
    if (c.clearError)
        s.error.reset();
    if (c.clearSuccess)
        s.success.reset();
    if (c.clearOrder)
        s.order.reset();
    return s;
}

OrderBloc::OrderBloc(OrderBlocPorts ports)
    : utils::Bloc<OrderState>(OrderState{}, QStringLiteral("OrderBloc")), m_shared(std::make_shared<Shared>())
{
    // The ports are in place before a handler is registered or a card can arrive.
    m_shared->ports = std::move(ports);
    on<LoadOrder>([this](const LoadOrder &e) { return onLoad(e); });
    on<RefreshOrder>([this](const RefreshOrder &e) { return onRefresh(e); });
    on<SetOrder>([this](const SetOrder &e) { return onSet(e); });
    // Events without a choice or a star count pass false or 0, which runAction does not read for
    // those actions.
    on<CancelOrder>([this](const CancelOrder &) { return runAction(Action::Cancel, false, 0); });
    on<ConfirmModification>(
        [this](const ConfirmModification &e) { return runAction(Action::Confirm, e.accept, 0); });
    on<RequestAcceptance>([this](const RequestAcceptance &) { return runAction(Action::RequestAcceptance, false, 0); });
    on<HandleAcceptance>(
        [this](const HandleAcceptance &e) { return runAction(Action::HandleAcceptance, e.accept, 0); });
    on<SubmitRating>([this](const SubmitRating &e) { return runAction(Action::Rating, false, e.stars); });
    on<ClearOrder>([this](const ClearOrder &e) { return onClear(e); });
    // This port may be left empty, and cards are then not followed. The other ports are called
    // without such a test and must be filled.
    if (m_shared->ports.watchOrderCards)
        m_orderCards = m_shared->ports.watchOrderCards([this](const QString &id) { onOrderCard(id); });
}

// A card for the held order's team is news even when the status it carries is the same
// (both ratings arrive with status 6): the header shows what the server holds.
void OrderBloc::onOrderCard(const QString &conversationId)
{
    // An empty tid would reduce the suffix below to "|2|" alone, so such an order is left out.
    if (!state().order || state().order->tid.isEmpty())
        return;
    // The separators are part of the match so that a longer id with the same ending does not
    // count: for tid "77", "x|2|77" matches and "x|2|177" does not.
    if (conversationId.endsWith(QStringLiteral("|2|") + state().order->tid))
        add(RefreshOrder{});
}

QCoro::Task<> OrderBloc::onLoad(const LoadOrder &e)
{
    // Copied because a reference parameter of a coroutine stays a reference, and the event may be
    // gone after the first co_await.
    const QString orderNo = e.orderNo;
    const auto shared = m_shared;
    const utils::LifetimeGuard alive = this->alive();
    const quint64 generation = ++shared->generation;

    // A cached order is shown at once while the backend is asked. Without one, the order already
    // in the state stays visible during loading.
    OrderState::Changes start;
    if (auto cached = shared->ports.cachedOrder(orderNo))
        start.order = std::move(cached);
    start.isLoading = true;
    // Every action still outstanding is stale now and will not clear the flag itself.
    start.isActing = false;
    start.clearError = true;
    start.clearSuccess = true;
    emitState(state().copyWith(start));

    Result<OrderDetail> result = co_await shared->ports.getOrderByNo(orderNo);
    // The counter lives in Shared, so it can be read even if the holder is gone. A stale answer
    // leaves before the upsert and does not reach the cache either.
    if (shared->generation != generation) {
        qDebug().noquote() << "[OrderBloc] Discarding stale response for orderNo=" + orderNo;
        co_return;
    }
    if (result.isSuccess()) {
        shared->ports.upsertOrder(result.data());
        if (!alive)
            co_return;
        OrderState::Changes done;
        done.order = result.data();
        done.isLoading = false;
        // A stale action's notice that landed meanwhile has been shown; it is not shown again.
        done.clearError = true;
        done.clearSuccess = true;
        emitState(state().copyWith(done));
        co_return;
    }
    qDebug().noquote() << "[OrderBloc] loadOrder error: " + result.message();
    if (!alive)
        co_return;
    // Only the team of the order asked for: a previous conversation's order may still be shown.
    if (result.code() == kNotMemberCode && state().order && state().order->orderNo == orderNo)
        shared->ports.markGroupMembershipInvalid(state().order->tid);
    // A failed load emits no error text; it ends the loading flag and leaves whatever order is
    // shown.
    OrderState::Changes done;
    done.isLoading = false;
    done.clearError = true;
    done.clearSuccess = true;
    emitState(state().copyWith(done));
}

QCoro::Task<> OrderBloc::onRefresh(const RefreshOrder &)
{
    if (!state().order || state().order->orderNo.isEmpty())
        co_return;
    const QString orderNo = state().order->orderNo;
    const auto shared = m_shared;
    const utils::LifetimeGuard alive = this->alive();
    const quint64 generation = ++shared->generation;

    // The generation was raised before this wait, so a burst collapses: with refreshes begun at 0,
    // 100 and 200 ms, the first two find a newer generation when they wake and only the third asks
    // the backend.
    co_await utils::delay(kRefreshDelayMs);
    if (shared->generation != generation)
        co_return;
    Result<OrderDetail> result = co_await shared->ports.getOrderByNo(orderNo);
    if (shared->generation != generation) {
        qDebug().noquote() << "[OrderBloc] Discarding stale refresh response for orderNo=" + orderNo;
        co_return;
    }
    // A failed refresh is silent and keeps the state as it was.
    if (!result.isSuccess())
        co_return;
    shared->ports.upsertOrder(result.data());
    if (!alive)
        co_return;
    OrderState::Changes done;
    done.order = result.data();
    done.isActing = false;
    done.clearError = true;
    done.clearSuccess = true;
    emitState(state().copyWith(done));
}

QCoro::Task<> OrderBloc::onSet(const SetOrder &e)
{
    ++m_shared->generation;
    m_shared->ports.upsertOrder(e.order);
    OrderState::Changes c;
    c.order = e.order;
    c.isLoading = false;
    c.isActing = false;
    c.clearError = true;
    c.clearSuccess = true;
    emitState(state().copyWith(c));
    co_return;
}

// Empties the state only; the cached order is not removed.
QCoro::Task<> OrderBloc::onClear(const ClearOrder &)
{
    ++m_shared->generation;
    OrderState::Changes c;
    c.isLoading = false;
    c.isActing = false;
    c.clearError = true;
    c.clearSuccess = true;
    c.clearOrder = true;
    emitState(state().copyWith(c));
    co_return;
}

namespace {

// Exactly this action's outcome: a text another action left in the state has been shown once.
void setOutcome(OrderState::Changes &c, const std::optional<QString> &success, const std::optional<QString> &error)
{
    c.success = success;
    c.error = error;
    c.clearSuccess = !success;
    c.clearError = !error;
}

} // namespace

QCoro::Task<> OrderBloc::runAction(Action action, bool accept, int stars)
{
    if (!state().order)
        co_return;
    {
        OrderState::Changes c;
        c.isActing = true;
        c.clearError = true;
        c.clearSuccess = true;
        emitState(state().copyWith(c));
    }
    const auto shared = m_shared;
    const utils::LifetimeGuard alive = this->alive();
    // Read without raising it, so a second action started meanwhile leaves this one current.
    const quint64 generation = shared->generation;
    const QString orderNo = state().order->orderNo;
    // A reference is enough across the waits, since the local shared pointer keeps the ports
    // alive.
    const OrderBlocPorts &ports = shared->ports;
    ++shared->actionsRunning;

    // Each outcome: the order to upsert (if any), the texts, and whether to refresh after.
    std::optional<OrderDetail> returned;
    std::optional<QString> success;
    std::optional<QString> error;
    bool refreshAfter = false;
    switch (action) {
    case Action::Cancel: {
        Result<OrderDetail> r = co_await ports.cancelOrder(orderNo);
        if (r.isSuccess())
            returned = r.data();
        else
            error = QStringLiteral("取消失败");
        break;
    }
    case Action::Confirm: {
        Result<std::optional<OrderDetail>> r = co_await ports.confirmModification(orderNo, accept);
        if (r.isSuccess()) {
            returned = r.data();
            // A success may come without an order; the new data then has to be fetched by a
            // refresh.
            refreshAfter = !returned;
            success = accept ? QStringLiteral("已同意修改") : QStringLiteral("已拒绝修改");
        } else {
            error = QStringLiteral("操作失败");
        }
        break;
    }
    case Action::RequestAcceptance: {
        Result<OrderDetail> r = co_await ports.requestAcceptance(orderNo);
        if (r.isSuccess()) {
            returned = r.data();
            success = QStringLiteral("已申请验收");
        } else {
            error = QStringLiteral("申请验收失败");
        }
        break;
    }
    case Action::HandleAcceptance: {
        Result<OrderDetail> r = co_await ports.handleAcceptance(orderNo, accept);
        if (r.isSuccess()) {
            returned = r.data();
            success = accept ? QStringLiteral("验收通过") : QStringLiteral("验收不通过，进入仲裁");
        } else {
            error = QStringLiteral("操作失败");
        }
        break;
    }
    case Action::Rating: {
        // The answer carries no order, so success always asks for a refresh.
        Result<Unit> r = co_await ports.submitReview(orderNo, stars);
        if (r.isSuccess()) {
            refreshAfter = true;
            success = QStringLiteral("评价已提交");
        } else {
            error = r.message();
        }
        break;
    }
    }
    // Counted down before the stale check, so that zero below means no other action is waiting.
    --shared->actionsRunning;

    if (shared->generation != generation) {
        qDebug().noquote() << QString::fromLatin1(staleLine(int(action))) + orderNo;
        if (!alive)
            co_return;
        // The order it returned may be older than the one held now and is dropped, but the user
        // still hears how what they did went. The load or set that made this stale may have
        // started after it; nobody else clears the flag.
        OrderState::Changes c;
        // With two actions outstanding when a load begins, the first to return sees 1 and leaves
        // the flag alone; the second sees 0 and clears it.
        if (shared->actionsRunning == 0)
            c.isActing = false;
        setOutcome(c, success, error);
        emitState(state().copyWith(c));
        // Refreshes only if the same order is still held, since a load or set may have switched to
        // another one.
        if (refreshAfter && state().order && state().order->orderNo == orderNo)
            add(RefreshOrder{});
        co_return;
    }
    // The cache is written before the lifetime test, so a completed action's order is kept even
    // when the holder has gone.
    if (returned)
        shared->ports.upsertOrder(*returned);
    if (!alive)
        co_return;
    OrderState::Changes c;
    if (returned)
        c.order = returned;
    c.isActing = false;
    setOutcome(c, success, error);
    emitState(state().copyWith(c));
    if (refreshAfter)
        add(RefreshOrder{});
}
