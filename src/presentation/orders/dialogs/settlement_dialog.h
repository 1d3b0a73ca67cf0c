#pragma once

// Customer service decides how an order's money is split: the platform fee and one of
// the two parties' shares; the other share follows. Settlement for an order pending
// settlement, the arbitration verdict for an order in arbitration.

#include "domain/entities/order_detail.h"
#include "domain/entities/order_status.h"
#include "presentation/common/busy_focus.h"
#include "ui/base_dialog.h"
#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

struct SettlementPorts {
    // arbitration: the arbitrate endpoint, else complete-payment. Exactly one share is given.
    std::function<QCoro::Task<Result<OrderDetail>>(QString orderNo, bool arbitration, qint64 feeCents,
                                                   std::optional<qint64> playerCents,
                                                   std::optional<qint64> merchantCents)>
        settle;
};

namespace settlement_form {
// The longest leading part of digits, optionally "." and at most two digits.
QString filter(const QString &text);
// total − fee − share in cents, when both texts read as numbers.
std::optional<qint64> remaining(qint64 totalCents, const QString &fee, const QString &share);
} // namespace settlement_form

class SettlementDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kFormWidth = 480;
    static constexpr int kErrorWidth = 360;

    SettlementDialog(OrderDetail order, std::function<void()> onSuccess, SettlementPorts ports, QWidget *parent);

    // Modal; a click beside it does not close it.
    static QCoro::Task<std::optional<OrderDetail>> show(QWidget *context, OrderDetail order,
                                                        std::function<void()> onSuccess, SettlementPorts ports);

    bool isStatusError() const { return m_statusError; }
    bool byPlayerAmount() const { return m_byPlayer; }
    void setByPlayerAmount(bool byPlayer);
    bool isSubmitting() const { return m_submitting; }
    QString errorText() const;
    QString remainingText() const;   // empty while the line is hidden
    QString shareLabel() const;
    const std::optional<OrderDetail> &resultOrder() const { return m_result; }

    QLineEdit *feeField() const { return m_fee; }
    QLineEdit *shareField() const { return m_share; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *closeStatusButton() const { return m_closeStatus; }

public slots:
    void submit();

protected:
    // Keeps the card's top where it first appeared: the card grows downwards, so nothing
    // moves under the pointer when a line or an error appears.
    void showEvent(QShowEvent *e) override;

private:
    void buildForm();
    void buildStatusError();
    void refresh();
    void applyFilter(QLineEdit *edit);
    void setSubmitting(bool submitting);
    void setError(const std::optional<QString> &text);
    QCoro::Task<> run();
    OrderStatus status() const { return order_status::fromInt(m_order.status); }

    OrderDetail m_order;
    std::function<void()> m_onSuccess;
    SettlementPorts m_ports;
    bool m_statusError = false;
    bool m_byPlayer = true;
    bool m_submitting = false;
    BusyFocus m_busyFocus;
    bool m_switching = false;
    std::optional<OrderDetail> m_result;

    QLineEdit *m_fee = nullptr;
    QLineEdit *m_share = nullptr;
    QLabel *m_shareLabel = nullptr;
    QLabel *m_shareHelp = nullptr;
    QRadioButton *m_playerMode = nullptr;
    QRadioButton *m_merchantMode = nullptr;
    QWidget *m_remainingBox = nullptr;
    QLabel *m_remaining = nullptr;
    QWidget *m_errorBox = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_closeStatus = nullptr;
    QWidget *m_spinner = nullptr;
    bool m_anchored = false;
};
