/*
 * Asks for a recharge amount for a named user and returns it in cents, or nothing when the dialog
 * is cancelled. Each change of the input is cut back to a valid beginning of an amount. Confirming
 * parses the text once more and closes the dialog only for a positive amount. The dialog transfers
 * no money itself; the awaiting caller acts on the returned value.
 */
#include "presentation/profile/recharge_dialog.h"

#include "presentation/common/dialog_result.h"
#include "presentation/profile/profile_button_row.h"
#include "presentation/profile/profile_style.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/money.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
constexpr int kTextSize = 14;
constexpr int kFieldHeight = 44;
constexpr int kFieldRadius = 10;
constexpr int kGap = 16;
} // namespace

RechargeDialog::RechargeDialog(const QString &name, QWidget *parent)
    : BaseDialog(BaseDialog::Options{QStringLiteral("充值"), kWidth, true, QMargins(24, 20, 24, 24)}, parent)
{
    setObjectName("rechargeDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *line = new QLabel(body);
    line->setObjectName("rechargeTarget");
    line->setTextFormat(Qt::PlainText);
    line->setFont(theme::font(kTextSize));
    line->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(profile_style::kMutedText)));
    const QString text = QStringLiteral("为 ") + utils::isolatedName(name) + QStringLiteral(" 充值");
    // The 48 is the sum of the dialog's left and right margins of 24. The font must be set before
    // this line, because the text is measured with the label's own metrics.
    line->setText(line->fontMetrics().elidedText(text, Qt::ElideRight, kWidth - 48));
    line->setToolTip(text);
    col->addWidget(line);
    col->addSpacing(kGap);

    auto *field = new QFrame(body);
    field->setObjectName("rechargeField");
    field->setFixedHeight(kFieldHeight);
    // The selector names the frame, so the background and radius don't spread to the label and
    // input inside it. It must match the object name set above.
    field->setStyleSheet(QStringLiteral("#rechargeField { background: %1; border-radius: %2px; }")
                             .arg(theme::cssColor(profile_style::kFieldBack))
                             .arg(kFieldRadius));
    auto *fl = new QHBoxLayout(field);
    fl->setContentsMargins(12, 0, 12, 0);
    fl->setSpacing(0);
    auto *prefix = new QLabel(QStringLiteral("¥ "), field);
    prefix->setFont(theme::font(16, QFont::Medium));
    fl->addWidget(prefix);
    m_field = new QLineEdit(field);
    m_field->setObjectName("rechargeInput");
    m_field->setPlaceholderText(QStringLiteral("输入充值金额"));
    m_field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_field->setFont(theme::font(16));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    fl->addWidget(m_field, 1);
    col->addWidget(field);
    col->addSpacing(kGap + 8);

    const ProfileButtonRow buttons = addProfileButtonRow(col, body, QStringLiteral("确认充值"), "rechargeCancel", "rechargeConfirm");
    QPushButton *cancel = buttons.cancel;
    QPushButton *ok = buttons.ok;
    setBody(body);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &typed) {
        const QString kept = filtered(typed);
        // setText() emits textChanged again; the nested call finds nothing left to cut, which ends
        // the recursion.
        if (kept != typed) {
            // setText() moves the cursor to the end, so its position is saved first and limited to
            // the shortened text.
            const int cursor = std::min(m_field->cursorPosition(), int(kept.size()));
            m_field->setText(kept);
            m_field->setCursorPosition(cursor);
        }
    });
    connect(m_field, &QLineEdit::returnPressed, this, &RechargeDialog::confirm);
    connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(ok, &QPushButton::clicked, this, &RechargeDialog::confirm);
    m_field->setFocus();
}

QString RechargeDialog::filtered(const QString &text)
{
    // Matches digits, an optional point and up to two decimals from the start, and drops the rest:
    // "12.345" becomes "12.34" and "1a2" becomes "1". Every part is optional, so "abc" gives an
    // empty string, not a failed match.
    static const QRegularExpression leading(QStringLiteral("^[0-9]*\\.?[0-9]{0,2}"));
    return leading.match(money::asciiDigits(text)).captured(0);
}

std::optional<qint64> RechargeDialog::amountCents(const QString &text)
{
    const auto cents = money::parseCents(text);
    // Zero and negative amounts are treated like text that cannot be parsed.
    if (!cents || *cents <= 0)
        return std::nullopt;
    return cents;
}

void RechargeDialog::confirm()
{
    // The amount is stored before done(), because the accepted handler in ask() reads it while
    // done() runs. An invalid amount leaves the dialog open for another try.
    m_amount = amountCents(m_field->text());
    if (!m_amount) {
        utils::showFailureNotice(this, QStringLiteral("请输入有效金额"));
        return;
    }
    done(QDialog::Accepted);
}

QCoro::Task<std::optional<qint64>> RechargeDialog::ask(QWidget *context, QString name)
{
    auto *dlg = new RechargeDialog(name, context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
    dlg->m_field->setFocus();
    // The dialog deletes itself on closing, so the amount is copied on acceptance into storage
    // shared with this coroutine and can be read after the wait.
    auto amount = std::make_shared<std::optional<qint64>>();
    QObject::connect(dlg, &QDialog::accepted, dlg, [dlg, amount] { *amount = dlg->amount(); });
    DialogFinished finished(dlg);
    const int result = co_await finished;
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return *amount;
}

#include "moc_recharge_dialog.cpp"
