/*
 * Keeps one order header in step with two inputs, the selected conversation and the state of the
 * OrderBloc. Both setSelection and onState end in rebuild, which picks the header through
 * chooseHeader, replaces it when the status changes and refills it when its data differ. Header
 * buttons start a confirmation or a dialog from the ports, and the outcome goes to the bloc as an
 * event; the bar does not change the order itself. These flows wait for the user, so they check
 * their guards before touching the bar or the bloc again.
 */
#include "presentation/orders/order_status_bar.h"

#include "service/biz/unified_conversation.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QPointer>
#include <QVBoxLayout>

OrderStatusBar::OrderStatusBar(OrderBloc *bloc, OrderStatusBarPorts ports, QWidget *parent)
    : QWidget(parent), m_bloc(bloc), m_ports(std::move(ports))
{
    setObjectName("orderStatusBar");
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The height is dictated by rebuild, which sets it to 0 when there is nothing to show.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const utils::LifetimeGuard alive = utils::guard(this);
    m_sub = m_bloc->stream().listen([this, alive](const OrderState &s) {
        if (alive)
            onState(s);
    });
    // No selection exists yet, so this first call collapses the bar.
    rebuild();
}

OrderStatusBar::~OrderStatusBar() = default;

// Depends on its arguments alone. A header needs a team conversation, a non-empty order number, a
// held order with that same number and a known status; a selection of "A1" while the state holds
// "B2" gives none.
std::optional<OrderStatus> OrderStatusBar::chooseHeader(const std::optional<OrderBarSelection> &selection,
                                                        const OrderState &state)
{
    if (!selection || !selection->isTeam || selection->orderNo.isEmpty() || !state.order)
        return std::nullopt;
    // While a newly selected conversation's order still loads, the previous one stays hidden.
    if (state.order->orderNo != selection->orderNo)
        return std::nullopt;
    const OrderStatus status = order_status::fromInt(state.order->status);
    if (status == OrderStatus::unknown)
        return std::nullopt;
    return status;
}

void OrderStatusBar::setSelection(std::optional<OrderBarSelection> selection)
{
    // Every change of the tab's conversation comes here, most often a new message into it.
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    rebuild();
}

void OrderStatusBar::setConversation(const std::shared_ptr<const UnifiedConversation> &conversation)
{
    if (!conversation) {
        // No conversation clears the selection, which removes the header.
        setSelection(std::nullopt);
        return;
    }
    OrderBarSelection s;
    s.conversationId = conversation->conversationId();
    s.isTeam = conversation->isTeam();
    // For other conversation types orderNo stays empty, and chooseHeader then shows nothing.
    if (const auto *team = dynamic_cast<const TeamConversation *>(conversation.get()))
        s.orderNo = team->orderNo();
    setSelection(s);
}

void OrderStatusBar::onState(const OrderState &state)
{
    // Texts are reported whether or not a header is shown, and a state carrying both raises two
    // notices. Nothing here remembers what was shown, so another state with the same text raises
    // it again.
    if (state.success)
        m_ports.notice(this, *state.success, false);
    if (state.error)
        m_ports.notice(this, *state.error, true);
    rebuild();
}

void OrderStatusBar::rebuild()
{
    const OrderState &state = m_bloc->state();
    const std::optional<OrderStatus> status = chooseHeader(m_selection, state);
    if (!status) {
        if (m_header) {
            // The header disappears at once but is deleted from the event loop, so a call coming
            // from one of its own handlers can still return into it.
            m_header->hide();
            m_header->deleteLater();
            m_header = nullptr;
        }
        // A later header starts out blank. If the old fill were kept, the same order would compare
        // equal below and the new header would stay unfilled.
        m_filled.reset();
        setFixedHeight(0);
        return;
    }
    // A header is built for one status, so a changed status needs another one, and the fill record
    // goes with the old one.
    if (m_header && m_header->kind() != *status) {
        m_header->hide();
        m_header->deleteLater();
        m_header = nullptr;
        m_filled.reset();
    }
    if (!m_header) {
        m_header = OrderHeader::create(*status, this);
        layout()->addWidget(m_header);
        const utils::LifetimeGuard alive = utils::guard(this);
        OrderHeaderCallbacks cb;
        // Turns a member function into a callback that does nothing once the bar is gone.
        const auto call = [this, alive](void (OrderStatusBar::*fn)()) {
            return [this, alive, fn] {
                if (alive)
                    (this->*fn)();
            };
        };
        cb.onCancel = call(&OrderStatusBar::cancelOrder);
        cb.onModify = call(&OrderStatusBar::modifyOrder);
        cb.onRequestAcceptance = call(&OrderStatusBar::requestAcceptance);
        cb.onAgree = call(&OrderStatusBar::agreeModification);
        // Rejecting means refusing the merchant's modification in this status and refusing the
        // acceptance in the others. The choice can be fixed here because a status change creates a
        // new header with new callbacks.
        if (*status == OrderStatus::pendingConfirmation)
            cb.onReject = call(&OrderStatusBar::rejectModification);
        else
            cb.onReject = call(&OrderStatusBar::rejectAcceptance);
        cb.onAccept = call(&OrderStatusBar::acceptAcceptance);
        cb.onStart = call(&OrderStatusBar::startSettlement);
        cb.onSubmitRating = [this, alive](int stars) {
            if (alive)
                submitRating(stars);
        };
        m_header->setCallbacks(std::move(cb));
        m_header->show();
    }
    // The arbitration and settlement headers keep their buttons usable while an action runs.
    const bool acting = (*status == OrderStatus::inArbitration || *status == OrderStatus::pendingSettlement)
                            ? false
                            : state.isActing;
    // The viewer is part of the comparison, so a sign-in change refills the header even when the
    // order is the same. Without a viewer port it is none.
    Filled next{*state.order, acting, m_ports.viewer ? m_ports.viewer() : std::nullopt};
    if (next == m_filled)
        return;
    m_header->setOrder(next.order, next.acting, next.viewer);
    m_filled = std::move(next);
    // Measured after setOrder, since the content decides whether the header is an empty box.
    setFixedHeight(m_header->isEmptyBox() ? 0 : m_header->height());
}

template <class Event>
void OrderStatusBar::confirmThen(QString title, QString message, std::optional<QString> warning, QString confirmText,
                                 std::optional<QColor> color, Event event)
{
    // The bar and the bloc can each go away while the dialog is open, so each has its own guard.
    // The port is copied so that the coroutine does not read it from the bar.
    const utils::LifetimeGuard alive = utils::guard(this);
    const utils::LifetimeGuard bloc = m_bloc->alive();
    auto confirm = m_ports.confirm;
    utils::fireAndForget("OrderStatusBar", [=]() -> QCoro::Task<> {
        QPointer<QWidget> context(this);
        // The port takes the confirm text before the warning, the reverse of confirmThen's own
        // order.
        const bool yes = co_await confirm(context.data(), title, message, confirmText, warning, color);
        // alive is tested before m_selection because that member may be read only while the bar
        // exists. A refusal, a lost object or a cleared selection drops the event.
        if (!yes || !alive || !bloc || !m_selection)
            co_return;
        m_bloc->add(event);
    });
}

void OrderStatusBar::cancelOrder()
{
    // Red marks the confirmations whose warning announces arbitration; the others pass no colour.
    confirmThen(QStringLiteral("取消订单"), QStringLiteral("确定要取消该订单吗？"), QStringLiteral("取消后订单将进入仲裁流程"),
                QStringLiteral("确认取消"), QColor::fromRgba(kRed), CancelOrder{});
}

void OrderStatusBar::requestAcceptance()
{
    confirmThen(QStringLiteral("申请验收"), QStringLiteral("确定要申请验收吗？"), QStringLiteral("商家将收到验收通知"),
                QStringLiteral("确认申请"), std::nullopt, RequestAcceptance{});
}

void OrderStatusBar::agreeModification()
{
    confirmThen(QStringLiteral("同意修改"), QStringLiteral("确定同意商家的修改吗？"), std::nullopt,
                QStringLiteral("确认同意"), std::nullopt, ConfirmModification{true});
}

// Agreeing and rejecting send the same event type and differ in its flag; the acceptance pair
// below works alike.
void OrderStatusBar::rejectModification()
{
    confirmThen(QStringLiteral("拒绝修改"), QStringLiteral("确定拒绝商家的修改吗？"), QStringLiteral("拒绝后订单将进入仲裁流程"),
                QStringLiteral("确认拒绝"), QColor::fromRgba(kRed), ConfirmModification{false});
}

void OrderStatusBar::acceptAcceptance()
{
    confirmThen(QStringLiteral("验收通过"), QStringLiteral("确定验收通过吗？"), QStringLiteral("通过后将进入结算流程"),
                QStringLiteral("确认通过"), std::nullopt, HandleAcceptance{true});
}

void OrderStatusBar::rejectAcceptance()
{
    confirmThen(QStringLiteral("验收不通过"), QStringLiteral("确定验收不通过吗？"), QStringLiteral("不通过将进入仲裁流程"),
                QStringLiteral("确认不通过"), QColor::fromRgba(kRed), HandleAcceptance{false});
}

void OrderStatusBar::submitRating(int stars)
{
    confirmThen(QStringLiteral("提交评价"), QStringLiteral("确定提交该评价吗？"), std::nullopt, QStringLiteral("确认提交"),
                std::nullopt, SubmitRating{stars});
}

void OrderStatusBar::modifyOrder()
{
    const auto &order = m_bloc->state().order;
    // An order without a player cannot be modified from here, and the selection is needed for the
    // team id.
    if (!order || order->playerAccid.isEmpty() || !m_selection)
        return;
    // If the conversation id yields no target, the order's own tid is used.
    const QString teamId = m_ports.teamIdOf(m_selection->conversationId).value_or(order->tid);
    const utils::LifetimeGuard alive = utils::guard(this);
    const utils::LifetimeGuard bloc = m_bloc->alive();
    auto modify = m_ports.modify;
    // order refers into the bloc's state, which may change while the dialog is open, so the
    // coroutine works on a copy.
    const OrderDetail held = *order;
    utils::fireAndForget("OrderStatusBar", [=]() -> QCoro::Task<> {
        std::optional<OrderDetail> changed = co_await modify(this, teamId, held);
        // No order back from the dialog means there is nothing to store.
        if (!changed || !alive || !bloc || !m_selection)
            co_return;
        m_bloc->add(SetOrder{*changed});
    });
}

void OrderStatusBar::startSettlement()
{
    const auto &order = m_bloc->state().order;
    if (!order)
        return;
    // The holder is taken first; the order goes to it even if the bar went away meanwhile.
    OrderBloc *target = m_bloc;
    const utils::LifetimeGuard bloc = m_bloc->alive();
    auto settle = m_ports.settle;
    const OrderDetail held = *order;
    const utils::LifetimeGuard alive = utils::guard(this);
    utils::fireAndForget("OrderStatusBar", [=]() -> QCoro::Task<> {
        std::optional<OrderDetail> settled = co_await settle(this, held);
        // Unlike modifyOrder, this does not require the bar or a selection: a completed settlement
        // is passed on as long as the bloc lives. That is why the bloc's pointer is held outside
        // the bar.
        if (!settled || !bloc)
            co_return;
        target->add(SetOrder{*settled});
    });
}
