#pragma once

// Staff's manual recharge of a merchant's wallet: asks for the amount.

#include "ui/base_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLineEdit;

class RechargeDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    RechargeDialog(const QString &name, QWidget *parent);

    // The amount in cents when "确认充值" was pressed with a valid amount; none otherwise.
    static QCoro::Task<std::optional<qint64>> ask(QWidget *context, QString name);

    // The leading part of text that reads as digits, at most one point and two decimals.
    static QString filtered(const QString &text);
    // Cents of a valid amount: more than 0 and at most money::kMaxCents, the backend's limit.
    static std::optional<qint64> amountCents(const QString &text);

    QLineEdit *field() const { return m_field; }
    std::optional<qint64> amount() const { return m_amount; }
    void confirm();

private:
    QLineEdit *m_field = nullptr;
    std::optional<qint64> m_amount;
};
