#include "presentation/orders/order_chat_slot.h"

#include "presentation/app_features.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/pexo_app_blocs.h"
#include "utils/stream.h"

#include <QObject>

namespace {

// Keeps one bar on its tab's selection for as long as the bar lives.
class SelectionFollower : public QObject {
public:
    SelectionFollower(ChatType tab, PexoAppBlocs &blocs, OrderStatusBar *bar) : QObject(bar)
    {
        QPointer<OrderStatusBar> target(bar);
        m_sub = blocs.conversation().stream().listen([target, tab](const ConversationState &s) {
            if (target)
                target->setConversation(s.selectionFor(tab));
        });
        bar->setConversation(blocs.conversation().selectionFor(tab));
    }

private:
    utils::Subscription m_sub;
};

} // namespace

OrderChatSlot::OrderChatSlot(ChatType tab, PexoAppBlocs &blocs, OrderBlocPorts orderPorts,
                             OrderStatusBarPorts barPorts)
    : m_tab(tab), m_blocs(blocs), m_bloc(std::move(orderPorts)), m_barPorts(std::move(barPorts))
{
}

OrderChatSlot::~OrderChatSlot()
{
    for (const QPointer<OrderStatusBar> &bar : std::as_const(m_bars))
        delete bar.data();
    m_bloc.close();
}

QWidget *OrderChatSlot::createStatusBar(QWidget *parent)
{
    m_bars.removeAll(nullptr);
    auto *bar = new OrderStatusBar(&m_bloc, m_barPorts, parent);
    new SelectionFollower(m_tab, m_blocs, bar);
    m_bars << bar;
    return bar;
}

QString OrderChatSlot::heldOrderNo() const
{
    const auto &order = m_bloc.state().order;
    return order ? order->orderNo : QString();
}

void OrderChatSlot::loadOrder(const QString &orderNo)
{
    m_bloc.add(LoadOrder{orderNo});
}

void OrderChatSlot::refreshOrder()
{
    m_bloc.add(RefreshOrder{});
}

void OrderChatSlot::clearOrder()
{
    m_bloc.add(ClearOrder{});
}

void OrderChatSlot::setOrder(const OrderDetail &order)
{
    m_bloc.add(SetOrder{order});
}

std::unique_ptr<ChatOrderSlot> createChatOrderSlot(ChatType tab, PexoAppBlocs &blocs)
{
    const AppFeatures *features = blocs.features();
    return std::make_unique<OrderChatSlot>(tab, blocs, features ? features->orderBloc() : OrderBlocPorts{},
                                           features ? features->orderStatusBar() : OrderStatusBarPorts{});
}
