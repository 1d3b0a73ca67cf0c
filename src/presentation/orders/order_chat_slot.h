#pragma once

// The chat page's order slot: owns the page's OrderBloc, feeds it what the frame's order
// synchronisation and the composer send, and builds the status bars that show it.

#include "presentation/conversations/bloc/chat_type.h"
#include "presentation/chat/chat_detail_slots.h"
#include "presentation/orders/order_bloc.h"
#include "presentation/orders/order_status_bar.h"

#include <QList>
#include <QPointer>

class PexoAppBlocs;

class OrderChatSlot final : public ChatOrderSlot {
public:
    OrderChatSlot(ChatType tab, PexoAppBlocs &blocs, OrderBlocPorts orderPorts, OrderStatusBarPorts barPorts);
    ~OrderChatSlot() override;

    QWidget *createStatusBar(QWidget *parent) override;
    QString heldOrderNo() const override;
    void loadOrder(const QString &orderNo) override;
    void refreshOrder() override;
    void clearOrder() override;
    void setOrder(const OrderDetail &order) override;

    OrderBloc &bloc() { return m_bloc; }

private:
    ChatType m_tab;
    PexoAppBlocs &m_blocs;
    OrderBloc m_bloc;
    OrderStatusBarPorts m_barPorts;
    // The bars hold the holder by pointer: any still alive when the page goes are removed first.
    QList<QPointer<OrderStatusBar>> m_bars;
};
