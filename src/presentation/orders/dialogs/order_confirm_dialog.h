#pragma once

// Asks for confirmation of one order action: title, message, an optional warning line
// and two buttons; the confirm button can be red for actions that lead into arbitration.

#include "ui/base_dialog.h"
#include "ui/theme.h"

#include <QColor>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

class OrderConfirmDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr quint32 kDefaultConfirmColor = theme::kAccent;

    OrderConfirmDialog(QString title, QString message, QString confirmText, std::optional<QString> warning,
                       std::optional<QColor> confirmColor, QWidget *parent);

    // Modal; a click beside it does not close it. True only for the confirm button.
    static QCoro::Task<bool> show(QWidget *context, QString title, QString message, QString confirmText,
                                  std::optional<QString> warning = std::nullopt,
                                  std::optional<QColor> confirmColor = std::nullopt);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *warningLabel() const { return m_warning; }
    QColor confirmColor() const { return m_color; }

private:
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_warning = nullptr;
    QColor m_color;
};
