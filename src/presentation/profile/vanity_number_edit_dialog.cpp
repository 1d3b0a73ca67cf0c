/*
 * Builds a small form around one number field and keeps its look in step with two pieces of state,
 * the saving flag and the error text, which refresh() turns into enabled, busy and visible
 * widgets. Typing filters the text and clears the error; Enter or the button starts submit(),
 * which sends the number and either closes the dialog as accepted or shows the refusal and lets
 * the user try again. run() wraps all this into one awaitable call.
 */
#include "presentation/profile/vanity_number_edit_dialog.h"

#include "presentation/common/dialog_result.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/profile_style.h"
#include "service/biz/biz_data_provider.h"
#include "ui/busy_button.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
constexpr int kRangeSize = 12;
constexpr int kFieldFontSize = 14;
constexpr int kFieldRadius = 10;
constexpr int kFieldPadV = 10;
constexpr int kFieldPadH = 12;
constexpr int kGap = 8;
constexpr int kButtonGap = 20;
constexpr int kButtonRadius = 12;
constexpr int kMaxDigits = 16;
} // namespace

VanityNumberEditDialog::VanityNumberEditDialog(qint64 userId, QString accid, qint64 currentNumber, QWidget *parent)
    : BaseDialog(BaseDialog::Options{QStringLiteral("修改璞梭号"), kWidth, true, QMargins(24, 20, 24, 24)}, parent),
      m_userId(userId), m_accid(std::move(accid)), m_current(currentNumber)
{
    setObjectName("vanityNumberEditDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The limits are written out in this text, so it has to change together with kMin and kMax.
    auto *range = new QLabel(QStringLiteral("数字范围：1000-3000000"), body);
    range->setObjectName("vanityRange");
    range->setFont(theme::font(kRangeSize));
    range->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(profile_style::kCounterText)));
    col->addWidget(range);
    col->addSpacing(kGap);

    m_field = new QLineEdit(QString::number(currentNumber), body);
    m_field->setObjectName("vanityInput");
    m_field->setPlaceholderText(QStringLiteral("请输入璞梭号"));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    m_field->setMaxLength(kMaxDigits);
    m_field->setFont(theme::font(kFieldFontSize));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: %2px;"
                                          " padding: %3px %4px; color: %5; }")
                               .arg(theme::cssColor(profile_style::kFieldBack))
                               .arg(kFieldRadius)
                               .arg(kFieldPadV)
                               .arg(kFieldPadH)
                               .arg(theme::cssColor(theme::kTextPrimary)));
    col->addWidget(m_field);

    m_errorLabel = new QLabel(body);
    m_errorLabel->setObjectName("vanityError");
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(theme::font(kRangeSize));
    // The gap above the message is padding of the label itself, so it disappears with the label
    // while there is no error.
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1; padding-top: 6px;").arg(theme::cssColor(profile_style::kError)));
    m_errorLabel->hide();
    col->addWidget(m_errorLabel);
    col->addSpacing(kButtonGap);

    m_button = new BusyButton(QStringLiteral("保存"), theme::argb(theme::kWhite), body);
    m_button->setObjectName("vanitySave");
    m_button->setFixedHeight(kButtonHeight);
    m_button->setFont(theme::font(16, QFont::Medium));
    // Each arg() fills the lowest-numbered marker still open, wherever it stands in the text. The
    // calls therefore follow the numbers: the last one supplies %4, the text colour, although %4
    // comes first.
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %4; background: %1; border: none; border-radius: %2px; }"
                                           "QPushButton:disabled { background: %3; }")
                                .arg(theme::cssColor(profile_style::kAccent))
                                .arg(kButtonRadius)
                                .arg(theme::cssColor(profile_style::kDisabled)).arg(theme::cssColor(theme::kWhite)));
    col->addWidget(m_button);
    setBody(body);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &typed) {
        // Only decimal digits get in; whatever else was typed or pasted is dropped.
        QString digits;
        for (const QChar c : typed) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits += c;
        }
        // setText() fires this handler again with the filtered text, and that inner call clears
        // the error and refreshes, hence the early return. The cursor moves back by the number of
        // characters dropped: "12a3" with the cursor at 3 becomes "123" with the cursor at 2.
        if (digits != typed) {
            const int cursor = std::max(0, m_field->cursorPosition() - int(typed.size() - digits.size()));
            m_field->setText(digits);
            m_field->setCursorPosition(std::min(cursor, int(digits.size())));
            return;
        }
        m_error.reset();
        refresh();
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        // Enter does not pass through the button, so the check that the button's enabled state
        // gives to clicks is repeated here.
        if (!m_saving && validNumber(m_field->text()))
            utils::fireAndForget("VanityNumberEditDialog", [this] { return submit(); });
    });
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_saving)
            utils::fireAndForget("VanityNumberEditDialog", [this] { return submit(); });
    });
    refresh();
    m_field->setFocus();
}

// Both limits are included: "1000" and "3000000" pass, "999" and "3000001" give none. Leading
// zeros are accepted, so "007000" yields 7000. Empty text and text that is not a number give none
// as well.
std::optional<qint64> VanityNumberEditDialog::validNumber(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    if (!ok || n < kMin || n > kMax)
        return std::nullopt;
    return n;
}

void VanityNumberEditDialog::refresh()
{
    m_field->setEnabled(!m_saving);
    m_button->setBusy(m_saving);
    m_button->setEnabled(!m_saving && validNumber(m_field->text()).has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

QCoro::Task<std::optional<bool>> VanityNumberEditDialog::run(QWidget *context, qint64 userId, QString accid,
                                                             qint64 currentNumber)
{
    auto *dlg = new VanityNumberEditDialog(userId, std::move(accid), currentNumber, context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<VanityNumberEditDialog> guard(dlg);
    dlg->open();
    dlg->m_field->setFocus();
    DialogFinished finished(dlg);
    const int result = co_await finished;
    // submit() accepts the dialog only after the backend agreed; closing it or saving an unchanged
    // number ends as none.
    if (result == QDialog::Accepted)
        co_return true;
    co_return std::nullopt;
}

QCoro::Task<> VanityNumberEditDialog::submit()
{
    if (m_saving)
        co_return;
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString t = m_field->text().trimmed();
    bool ok = false;
    const qint64 number = t.toLongLong(&ok);
    // Saving the number the user already has closes the dialog without a request. The range is not
    // tested here; the Enter handler and the button's enabled state do that before calling.
    if (t.isEmpty() || !ok || number == m_current) {
        done(QDialog::Rejected);
        co_return;
    }
    // The focus is noted before refresh() disables the field, because a disabled widget cannot
    // keep it; the matching restore() comes after the refresh that enables the field again.
    m_busyFocus.hold(this);
    m_saving = true;
    m_error.reset();
    refresh();
    ProfileServices &services = ProfileServices::current();
    // Read before the wait, as the success notice belongs over the window behind this dialog,
    // which is closing by then.
    QPointer<QWidget> host = context();
    const QString accid = m_accid;
    auto request = services.updateVanityNumber(m_userId, number);
    const Result<Unit> r = co_await request;
    // The guard has to come first: isVisible() may not be called on a destroyed dialog.
    if (!alive || !isVisible())
        co_return;
    if (r.isSuccess()) {
        BizDataProvider &biz = services.biz();
        // An account that is not cached, or is cached without a profile, is left alone; the change
        // still counts as a success.
        if (auto user = biz.getUser(accid); user && user->profile) {
            UserProfileData::Changes c;
            c.vanityNumber = number;
            biz.updateUserFromBiz(accid, user->profile->copyWith(c));
        }
        m_changed = true;
        done(QDialog::Accepted);
        utils::showSuccessNotice(host ? host.data() : nullptr, QStringLiteral("璞梭号已修改"));
        co_return;
    }
    m_error = r.message().isEmpty() ? QStringLiteral("操作失败") : r.message();
    m_saving = false;
    refresh();
    // The next digit typed clears the refusal, as it is typed into the field.
    m_busyFocus.restore(m_field);
}

#include "moc_vanity_number_edit_dialog.cpp"
