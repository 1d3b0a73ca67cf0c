#pragma once

// The merchant's dialog to create the guaranteed order of a team conversation, or to
// change an existing one (modify mode, given the order). It checks its inputs, computes
// the deadline, sends one request and closes with the order the server returns.

#include "domain/entities/order_detail.h"
#include "presentation/common/busy_focus.h"
#include "ui/base_dialog.h"
#include "utils/result.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

struct CreateOrderPorts {
    std::function<QCoro::Task<Result<OrderDetail>>(QString tid, qint64 amountCents, qint64 depositCents,
                                                   QString deadline, QString remark, QString idempotencyKey)>
        create;
    std::function<QCoro::Task<Result<std::optional<OrderDetail>>>(
        QString orderNo, std::optional<qint64> amountCents, std::optional<qint64> depositCents,
        std::optional<QString> deadline, std::optional<QString> remark)>
        modify;
};

namespace order_form {

inline constexpr int kMaxRemark = 144;
inline constexpr int kMinMinutes = 5;
inline constexpr qint64 kMaxHours = 8760;

struct Input {
    QString amount;
    QString deposit;
    QString hours;
    QString remark;
};

struct Checked {
    std::optional<QString> error;   // the first failing check's message
    qint64 amountCents = 0;
    qint64 depositCents = 0;
    qint64 minutes = 0;
    QString remark;                 // trimmed
};

// The checks of a submission, in their order.
Checked check(const Input &input);
// "yyyy-MM-dd HH:mm:ss" of now plus the minutes, local time.
QString deadlineText(const QDateTime &now, qint64 minutes);
// What the hours field starts with in modify mode.
QString initialHours(const QString &deadline, const QDateTime &now);

} // namespace order_form

class CreateOrderDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;

    CreateOrderDialog(QString teamId, std::optional<OrderDetail> order, CreateOrderPorts ports, QWidget *parent);

    // Modal over the page; closes with the returned order or nothing.
    static QCoro::Task<std::optional<OrderDetail>> show(QWidget *context, QString teamId,
                                                        std::optional<OrderDetail> order, CreateOrderPorts ports);

    bool isModify() const { return m_order.has_value(); }
    bool isSubmitting() const { return m_submitting; }
    QString errorText() const;
    const std::optional<OrderDetail> &resultOrder() const { return m_result; }
    QString idempotencyKey() const { return m_key; }

    QLineEdit *amountField() const { return m_amount; }
    QLineEdit *depositField() const { return m_deposit; }
    QLineEdit *hoursField() const { return m_hours; }
    QPlainTextEdit *remarkField() const { return m_remark; }
    QPushButton *submitButton() const { return m_submit; }

public slots:
    void submit();

private:
    QCoro::Task<> run();
    void setSubmitting(bool submitting);
    void setError(const std::optional<QString> &text);

    QString m_teamId;
    std::optional<OrderDetail> m_order;
    CreateOrderPorts m_ports;
    // One key per dialog: a retry after a lost answer must not create a second order.
    QString m_key;
    bool m_submitting = false;
    BusyFocus m_busyFocus;
    std::optional<OrderDetail> m_result;

    QLineEdit *m_amount = nullptr;
    QLineEdit *m_deposit = nullptr;
    QLineEdit *m_hours = nullptr;
    QPlainTextEdit *m_remark = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
    QWidget *m_spinner = nullptr;
};
