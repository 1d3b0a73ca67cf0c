/*
 * Lays out a question with two buttons and turns the click into a bool for the awaiting caller.
 * Each button closes the dialog through done with its own code, which the awaiter in show receives
 * and compares with Accepted. The dialog deletes itself on closing, so the answer travels through
 * the awaiter and not through a member.
 */
#include "presentation/orders/dialogs/order_confirm_dialog.h"

#include "presentation/orders/dialogs/order_dialog_wait.h"
#include "presentation/orders/order_style.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kInset = 24;
constexpr int kTopSpace = 8;
constexpr int kTitleSize = 16;
constexpr int kTitleGap = 12;
constexpr int kMessageSize = 14;
constexpr int kWarningGap = 8;
constexpr int kWarningSize = 13;
constexpr int kButtonsGap = 24;
constexpr int kButtonHeight = 40;
constexpr int kButtonSpacing = 12;
constexpr int kButtonRadius = 12;

QLabel *centred(const QString &text, int size, quint32 color, int weight, QWidget *parent)
{
    // The format is set before the text, so Qt never tries to detect rich text in it. Titles and
    // messages come from the caller and show any markup literally.
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}

} // namespace

OrderConfirmDialog::OrderConfirmDialog(QString title, QString message, QString confirmText,
                                       std::optional<QString> warning, std::optional<QColor> confirmColor,
                                       QWidget *parent)
    : BaseDialog(Options{std::nullopt, kWidth, false, QMargins(kInset, kInset, kInset, kInset)}, parent),
      m_color(confirmColor.value_or(theme::argb(kDefaultConfirmColor)))
{
    setObjectName("orderConfirmDialog");
    // Blocks dismissal from outside the form, so that the question is answered with one of the two
    // buttons.
    setDismissible(false);
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addSpacing(kTopSpace);
    auto *titleLabel = centred(title, kTitleSize, theme::kTextPrimary, QFont::DemiBold, body);
    titleLabel->setObjectName("confirmTitle");
    col->addWidget(titleLabel);
    col->addSpacing(kTitleGap);
    auto *messageLabel = centred(message, kMessageSize, theme::kTextSecondary, QFont::Normal, body);
    messageLabel->setObjectName("confirmMessage");
    col->addWidget(messageLabel);
    // Without a warning neither the label nor its gap is added. m_warning then stays null, and
    // users of warningLabel must test for that.
    if (warning) {
        col->addSpacing(kWarningGap);
        m_warning = centred(*warning, kWarningSize, theme::kGrey, QFont::Normal, body);
        m_warning->setObjectName("confirmWarning");
        col->addWidget(m_warning);
    }
    col->addSpacing(kButtonsGap);
    auto *row = new QHBoxLayout;
    row->setSpacing(kButtonSpacing);
    m_cancel = new QPushButton(QStringLiteral("取消"), body);
    m_cancel->setObjectName("confirmCancel");
    m_cancel->setFixedHeight(kButtonHeight);
    m_cancel->setFont(theme::font(14));
    m_cancel->setCursor(Qt::PointingHandCursor);
    // Markers are filled by number, not by position: %1 and %2 from the first call, then %3 with
    // the radius and %4 with the white fill, although %4 comes second in the text.
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %4; border: 1px solid %2;"
                                           " border-radius: %3px; }")
                                .arg(theme::cssColor(theme::kTextSecondary), theme::cssColor(order_style::kCancelBorder))
                                .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
    m_confirm = new QPushButton(confirmText, body);
    m_confirm->setObjectName("confirmOk");
    m_confirm->setFixedHeight(kButtonHeight);
    m_confirm->setFont(theme::font(14));
    m_confirm->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the alpha part of a colour chosen by the caller, which the plain colour name
    // would drop.
    m_confirm->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none;"
                                            " border-radius: %2px; }")
                                 .arg(m_color.name(QColor::HexArgb))
                                 .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
    // The ring of the confirm button is given an inset, and its radius is reduced by the same
    // amount so that its curve follows the 12-pixel corner. Change the inset and the radius
    // together.
    KeyboardFocus::ringButton(m_cancel, kButtonRadius);
    KeyboardFocus::ringButton(m_confirm, kButtonRadius - focus_mark::kOnFillInset, theme::argb(focus_mark::kOnFillColor),
                              focus_mark::kOnFillInset);
    // Equal stretch gives both buttons the same width, whatever the length of the confirm text.
    row->addWidget(m_cancel, 1);
    row->addWidget(m_confirm, 1);
    col->addLayout(row);
    setBody(body);
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

QCoro::Task<bool> OrderConfirmDialog::show(QWidget *context, QString title, QString message, QString confirmText,
                                           std::optional<QString> warning, std::optional<QColor> confirmColor)
{
    auto *dlg = new OrderConfirmDialog(std::move(title), std::move(message), std::move(confirmText), std::move(warning),
                                       std::move(confirmColor), context);
    // The dialog goes away once closed, so dlg must not be touched after the wait.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Opening comes before waiting, because the awaiter takes a hidden dialog as already finished
    // and would return its initial Rejected.
    dlg->open();
    OrderDialogFinished finished{dlg};
    const int result = co_await finished;
    // The code was copied into storage shared with the awaiter when the dialog finished, so it can
    // be read without the dialog. Anything but Accepted counts as no.
    co_return result == QDialog::Accepted;
}

#include "moc_order_confirm_dialog.cpp"
