#pragma once

// One header per order status above a team chat: InProgressOrderHeader (1),
// PendingConfirmOrderHeader (2), AcceptanceOrderHeader (3), ArbitrationOrderHeader (4),
// PendingSettlementOrderHeader (5) and CompletedOrderHeader (6). A header decides what it
// shows and which buttons the signed-in user gets; what a button does is its callback's.

#include "domain/entities/order_detail.h"
#include "domain/entities/order_status.h"
#include "domain/entities/user_role.h"
#include "presentation/orders/order_star_row.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class OrderCountdown;
class OrderFigure;
class RemarkLink;
struct OrderButtonLook;

// The signed-in user as the headers see it.
struct OrderViewer {
    QString accid;
    UserRole role = UserRole::guest;
    bool operator==(const OrderViewer &) const = default;
};

// Order roles of one user; a user can hold several. Customer service needs the account
// role as well as the order's customer_service_accid.
struct OrderRoles {
    bool merchant = false;
    bool player = false;
    bool service = false;
    static OrderRoles of(const OrderDetail &order, const std::optional<OrderViewer> &viewer);
};

struct OrderHeaderCallbacks {
    std::function<void()> onCancel;
    std::function<void()> onModify;
    std::function<void()> onRequestAcceptance;
    std::function<void()> onAgree;
    std::function<void()> onReject;
    std::function<void()> onAccept;
    std::function<void()> onStart;
    std::function<void(int)> onSubmitRating;
};

namespace order_ui {
// "商家验收不通过", "打手发起仲裁", "商家取消" and so on; none when nobody is named.
std::optional<QString> arbitrationInitiator(const OrderDetail &order);
// The completed header's settlement line for these roles.
QString settlementLine(const OrderDetail &order, const OrderRoles &roles);
}

class OrderHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 60;
    static constexpr int kMargin = 8;

    // The header for a known status; nullptr for unknown.
    static OrderHeader *create(OrderStatus status, QWidget *parent = nullptr);

    OrderStatus kind() const { return m_kind; }
    void setCallbacks(OrderHeaderCallbacks callbacks) { m_callbacks = std::move(callbacks); }
    // Shows the order for that viewer (none: nobody signed in, the header is empty).
    void setOrder(const OrderDetail &order, bool acting, const std::optional<OrderViewer> &viewer);

    // For tests and the status bar.
    QList<QPushButton *> actionButtons() const;
    QPushButton *button(const QString &text) const;
    bool isEmptyBox() const { return m_empty; }
    RemarkLink *remarkLink() const { return m_remark; }
    OrderCountdown *countdown() const { return m_countdown; }
    OrderFigure *amountFigure() const { return m_amount; }
    OrderFigure *depositFigure() const { return m_deposit; }
    QString initiatorText() const;
    QString settlementText() const;
    QString ratingSummary() const;
    OrderStarRow *stars() const { return m_stars; }
    int rating() const { return m_rating; }

protected:
    OrderHeader(OrderStatus kind, QWidget *parent);
    void paintEvent(QPaintEvent *) override;

private:
    void buildMiddle();
    void buildCompleted();
    void fillMiddle(const OrderDetail &order);
    void fillButtons(const OrderDetail &order, bool acting, const OrderRoles &roles);
    void fillCompleted(const OrderDetail &order, bool acting, const OrderRoles &roles);
    QPushButton *addButton(const QString &text, const OrderButtonLook &look, std::function<void()> onClick, bool enabled);
    void clearButtons();

    OrderStatus m_kind;
    bool m_empty = true;
    QColor m_background;
    QColor m_theme;
    OrderHeaderCallbacks m_callbacks;

    QWidget *m_box = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    QList<QPushButton *> m_buttons;
    OrderFigure *m_amount = nullptr;
    OrderFigure *m_deposit = nullptr;
    OrderCountdown *m_countdown = nullptr;
    RemarkLink *m_remark = nullptr;
    QWidget *m_initiatorBox = nullptr;
    QLabel *m_initiator = nullptr;
    QLabel *m_settlement = nullptr;
    QWidget *m_pill = nullptr;
    QHBoxLayout *m_pillRow = nullptr;
    OrderStarRow *m_stars = nullptr;
    QLabel *m_ratingSummary = nullptr;
    int m_rating = 4;
};

class InProgressOrderHeader : public OrderHeader {
public:
    explicit InProgressOrderHeader(QWidget *parent = nullptr) : OrderHeader(OrderStatus::inProgress, parent) {}
};
class PendingConfirmOrderHeader : public OrderHeader {
public:
    explicit PendingConfirmOrderHeader(QWidget *parent = nullptr) : OrderHeader(OrderStatus::pendingConfirmation, parent) {}
};
class AcceptanceOrderHeader : public OrderHeader {
public:
    explicit AcceptanceOrderHeader(QWidget *parent = nullptr) : OrderHeader(OrderStatus::inAcceptance, parent) {}
};
class ArbitrationOrderHeader : public OrderHeader {
public:
    explicit ArbitrationOrderHeader(QWidget *parent = nullptr) : OrderHeader(OrderStatus::inArbitration, parent) {}
};
class PendingSettlementOrderHeader : public OrderHeader {
public:
    explicit PendingSettlementOrderHeader(QWidget *parent = nullptr) : OrderHeader(OrderStatus::pendingSettlement, parent) {}
};
class CompletedOrderHeader : public OrderHeader {
public:
    explicit CompletedOrderHeader(QWidget *parent = nullptr) : OrderHeader(OrderStatus::completed, parent) {}
};
