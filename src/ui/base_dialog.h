#pragma once

// The white card that frames every dialog, shown as a layer over the window
// with its dim. Dialogs compose it: they hand it their body and choose whether a
// click beside the card (or Escape) dismisses it.

#include "ui/layer_dialog.h"
#include "ui/theme.h"

#include <QColor>
#include <QMargins>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QFrame;
class QLabel;
class QVBoxLayout;

class BaseDialog : public LayerDialog {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> title;
        int width = 400;
        bool showClose = false;
        QMargins contentInsets = QMargins(24, 24, 24, 24);
    };

    static constexpr int kMaxWidth = 600;

    BaseDialog(Options options, QWidget *parent);

    // Takes ownership of child as the dialog's body.
    void setBody(QWidget *child);
    QWidget *body() const { return m_body; }

    // Whether a click beside the card or Escape closes the dialog (default true).
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }
    bool isDismissible() const { return m_dismissible; }

    int cardWidth() const;
    QFrame *card() const { return m_card; }
    bool hasCloseButton() const { return m_closeButton != nullptr; }
    bool hasDivider() const { return m_divider != nullptr; }

    // Yes/no question; true only when the confirm button was pressed.
    static QCoro::Task<bool> showConfirm(QWidget *context, QString message, std::optional<QString> title,
                                         QColor confirmColor = theme::argb(theme::kDanger),
                                         QString confirmText = QStringLiteral("确定"));

    // Card width for a requested width: never more than kMaxWidth.
    static int clampWidth(int requested) { return std::min(requested, kMaxWidth); }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *ev) override;
    void paintEvent(QPaintEvent *ev) override;
    void mousePressEvent(QMouseEvent *ev) override;

private:
    Options m_options;
    bool m_dismissible = true;
    QFrame *m_card = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_closeButton = nullptr;
    QWidget *m_divider = nullptr;
};
