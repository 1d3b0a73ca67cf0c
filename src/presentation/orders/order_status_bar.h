#pragma once

// The strip of a chat page between the announcement bar and the message list: shows the
// header of the held order when it belongs to the selected team conversation, runs each
// header action through a confirmation into the page's OrderBloc, opens the modify and
// settlement dialogs and turns the holder's success and error texts into notices.

#include "domain/entities/order_detail.h"
#include "presentation/orders/order_bloc.h"
#include "presentation/orders/order_headers.h"
#include "presentation/orders/order_style.h"
#include "utils/stream.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class UnifiedConversation;

// What the bar needs of the selected conversation.
struct OrderBarSelection {
    QString conversationId;
    bool isTeam = false;
    QString orderNo;   // the order summary's number, else the team profile's, else ""
    bool operator==(const OrderBarSelection &) const = default;
};

struct OrderStatusBarPorts {
    std::function<std::optional<OrderViewer>()> viewer;
    // The target id of a conversation id, none when it cannot be parsed.
    std::function<std::optional<QString>(QString conversationId)> teamIdOf;
    std::function<QCoro::Task<bool>(QWidget *context, QString title, QString message, QString confirmText,
                                    std::optional<QString> warning, std::optional<QColor> confirmColor)>
        confirm;
    std::function<QCoro::Task<std::optional<OrderDetail>>(QWidget *context, QString teamId, OrderDetail order)> modify;
    std::function<QCoro::Task<std::optional<OrderDetail>>(QWidget *context, OrderDetail order)> settle;
    std::function<void(QWidget *context, QString text, bool failure)> notice;
};

class OrderStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr quint32 kRed = theme::kDanger;

    // The bloc is the page's and outlives the bar.
    explicit OrderStatusBar(OrderBloc *bloc, OrderStatusBarPorts ports, QWidget *parent = nullptr);
    ~OrderStatusBar() override;

    // The chat page tells the bar its tab's selected conversation at every change.
    void setSelection(std::optional<OrderBarSelection> selection);
    void setConversation(const std::shared_ptr<const UnifiedConversation> &conversation);
    // Rebuilds from the current selection and order state (also after a sign-in change).
    void rebuild();

    // The status whose header is shown, none when the bar is empty.
    static std::optional<OrderStatus> chooseHeader(const std::optional<OrderBarSelection> &selection, const OrderState &state);

    OrderHeader *header() const { return m_header; }

    // The header's actions (public for tests and keyboard shortcuts alike).
    void cancelOrder();
    void modifyOrder();
    void requestAcceptance();
    void agreeModification();
    void rejectModification();
    void acceptAcceptance();
    void rejectAcceptance();
    void startSettlement();
    void submitRating(int stars);

private:
    void onState(const OrderState &state);
    // Confirmation, then the event, only while the bar still shows a conversation.
    template <class Event>
    void confirmThen(QString title, QString message, std::optional<QString> warning, QString confirmText,
                     std::optional<QColor> color, Event event);

    OrderBloc *m_bloc;
    OrderStatusBarPorts m_ports;
    std::optional<OrderBarSelection> m_selection;
    OrderHeader *m_header = nullptr;
    // What the header was last filled with: a message into the chat hands over the same order
    // again, and filling it anew rebuilds its buttons.
    struct Filled {
        OrderDetail order;
        bool acting = false;
        std::optional<OrderViewer> viewer;
        bool operator==(const Filled &) const = default;
    };
    std::optional<Filled> m_filled;
    utils::Subscription m_sub;
};
