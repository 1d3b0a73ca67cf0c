/*
 * Builds a form with the account's phone, a code field with a send button, and two password
 * fields, and runs the two requests behind it through the actions its creator passes in.
 * Countdown, loading and the two hidden-text flags live in subjects; a change to one of them leads
 * to apply, which sets the widgets from the current values. Sending a code starts the countdown
 * that locks the send button. Submitting checks the input locally, blocks dismissal while the
 * request runs, and closes the dialog only on success. Both requests check a lifetime guard after
 * their wait, since the dialog may be gone by then.
 */
#include "presentation/home/change_password_dialog.h"

#include "presentation/home/home_style.h"
#include "ui/login_input.h"
#include "ui/notice.h"
#include "ui/pexo_app_glyphs.h"
#include "ui/sign_in_checks.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 400;
constexpr int kRowGap = 14;
constexpr int kPhoneBoxHeight = 50;
constexpr int kButtonHeight = 48;
constexpr int kSendWidth = 120;
} // namespace

ChangePasswordDialog::ChangePasswordDialog(Actions actions, QWidget *parent)
    : BaseDialog(Options{QStringLiteral("修改密码"), kWidth, true, QMargins(24, 20, 24, 24)}, parent),
      m_actions(std::move(actions))
{
    setObjectName("changePasswordDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kRowGap);

    auto *phoneBox = new QFrame(body);
    phoneBox->setObjectName("phoneBox");
    phoneBox->setFixedHeight(kPhoneBoxHeight);
    phoneBox->setStyleSheet(QStringLiteral("#phoneBox { background: %1; border-radius: 10px; }").arg(theme::cssColor(home_style::kPhoneBox)));
    auto *pr = new QHBoxLayout(phoneBox);
    pr->setContentsMargins(14, 0, 14, 0);
    pr->addWidget(new GlyphView(Glyph::phone, theme::argb(theme::kGrey), 20, phoneBox));
    auto *phone = new QLabel(m_actions.phone, phoneBox);
    phone->setObjectName("phoneText");
    // The phone comes from account data, so it is shown literally and not interpreted as rich
    // text.
    phone->setTextFormat(Qt::PlainText);
    phone->setFont(theme::font(15));
    pr->addWidget(phone, 1);
    col->addWidget(phoneBox);

    auto *codeRow = new QHBoxLayout;
    codeRow->setSpacing(10);
    m_code = new LoginInput(QStringLiteral("请输入验证码"), Glyph::shield, false, nullptr, LoginInput::Keyboard::number, body);
    m_code->setObjectName("codeInput");
    m_send = new QPushButton(body);
    m_send->setObjectName("sendCode");
    // Push buttons in a dialog are auto-default, so Enter in a text field could press this one and
    // send an SMS.
    m_send->setAutoDefault(false);
    m_send->setFixedSize(kSendWidth, 50);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setFont(theme::font(14));
    // The three-argument arg fills %1 to %3 in one pass; the second arg then fills the lowest
    // marker left, %4. That is why the background, though first in the text, comes last.
    m_send->setStyleSheet(QStringLiteral("QPushButton { background: %4; color: %1; border: 1px solid %1; border-radius: 10px; }"
                                         "QPushButton:disabled { color: %2; border-color: %3; }")
                              .arg(theme::cssColor(theme::kAccent), theme::cssColor(theme::kGrey),
                                   theme::cssColor(theme::kBorderLight)).arg(theme::cssColor(theme::kWhite)));
    codeRow->addWidget(m_code, 1);
    codeRow->addWidget(m_send);
    col->addLayout(codeRow);

    m_eye = new ObscureToggle(true);
    m_password = new LoginInput(QStringLiteral("请输入新密码"), Glyph::lock, true, m_eye, LoginInput::Keyboard::text, body);
    m_password->setObjectName("passwordInput");
    m_confirmEye = new ObscureToggle(true);
    m_confirm = new LoginInput(QStringLiteral("请确认新密码"), Glyph::lock, true, m_confirmEye, LoginInput::Keyboard::text, body);
    m_confirm->setObjectName("confirmInput");
    col->addWidget(m_password);
    col->addWidget(m_confirm);
    col->addSpacing(6);

    m_submit = new AuthSubmitButton(QStringLiteral("确认修改"), {}, {}, body);
    m_submit->setObjectName("submitChange");
    m_submit->setFixedHeight(kButtonHeight);
    m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px; }")
                                .arg(theme::cssColor(theme::kAccent)).arg(theme::cssColor(theme::kWhite)));
    col->addWidget(m_submit);
    setBody(body);

    const utils::LifetimeGuard alive = utils::guard(this);
    connect(m_send, &QPushButton::clicked, this, [this] {
        utils::fireAndForget("ChangePasswordDialog", [this]() { return sendCode(); });
    });
    connect(m_submit, &QPushButton::clicked, this, [this] {
        // A click while a reset is running starts nothing, so one form cannot send two resets at
        // once.
        if (!isLoading())
            utils::fireAndForget("ChangePasswordDialog", [this]() { return submit(); });
    });
    // The toggle only flips the subject; the field and the eye glyph both follow in apply, so they
    // cannot disagree.
    connect(m_eye, &ObscureToggle::tapped, this, [this] { m_obscurePassword.publish(!m_obscurePassword.value()); });
    connect(m_confirmEye, &ObscureToggle::tapped, this, [this] { m_obscureConfirm.publish(!m_obscureConfirm.value()); });
    // Generic because it serves both int and bool subjects. The value passed in is ignored, as
    // apply reads all subjects itself.
    auto refresh = [this, alive](const auto &) {
        if (alive)
            apply();
    };
    m_subs += m_countdown.stream().listen(refresh);
    m_subs += m_isLoading.stream().listen(refresh);
    m_subs += m_obscurePassword.stream().listen(refresh);
    m_subs += m_obscureConfirm.stream().listen(refresh);
    apply();
}

ChangePasswordDialog::~ChangePasswordDialog()
{
    m_countdownTimer.stop();
}

// Sets the widgets purely from the subjects' current values, so it can be called at any time and
// any number of times.
void ChangePasswordDialog::apply()
{
    const int n = m_countdown.value();
    m_send->setText(n < 1 ? QStringLiteral("发送验证码") : QString::number(n) + QStringLiteral("秒"));
    m_send->setEnabled(n < 1);
    m_password->setObscure(m_obscurePassword.value());
    m_eye->setCrossedOut(m_obscurePassword.value());
    m_confirm->setObscure(m_obscureConfirm.value());
    m_confirmEye->setCrossedOut(m_obscureConfirm.value());
    static_cast<AuthSubmitButton *>(m_submit)->setLoading(m_isLoading.value());
    // While a reset runs, only the close glyph closes the dialog.
    setDismissible(!m_isLoading.value());
}

void ChangePasswordDialog::startCountdown()
{
    // Published before the timer starts, so the button locks at once instead of after the first
    // second.
    m_countdown.publish(kCountdownSeconds);
    // Drops a countdown still running, so two timers never lower the same value.
    m_countdownTimer.stop();
    const utils::LifetimeGuard alive = utils::guard(this);
    m_countdownTimer.startPeriodic(1000, [this, alive] {
        if (!alive)
            return;
        const int n = m_countdown.value();
        // At 2 the tick publishes 1 and goes on; at 1 it stops the timer and publishes 0, which
        // enables the button again in apply.
        if (n <= 1)
            m_countdownTimer.stop();
        m_countdown.publish(std::max(0, n - 1));
    });
}

QCoro::Task<> ChangePasswordDialog::sendCode()
{
    const QString phone = m_actions.phone;
    // Without a phone there is nowhere to send to, and a running countdown refuses a second code
    // even if the call does not come from the button.
    if (phone.isEmpty() || m_countdown.value() >= 1)
        co_return;
    const utils::LifetimeGuard alive = utils::guard(this);
    // The copy lives in the coroutine, so the callable survives the wait even when the dialog and
    // its m_actions do not.
    auto send = m_actions.sendSmsCode;
    bool ok = false;
    try {
        if (send)
            co_await send(phone);
        ok = true;
    } catch (...) {
    }
    // Nothing that belongs to the dialog may be touched from here on if it was destroyed during
    // the wait.
    if (!alive)
        co_return;
    // The countdown starts only after a successful send, so after a failure the user can try again
    // immediately.
    if (ok)
        startCountdown();
    else
        utils::showNotice(this, QStringLiteral("发送验证码失败"));
}

QCoro::Task<> ChangePasswordDialog::submit()
{
    // Read once, so the values that were checked are the values sent, whatever is typed during the
    // wait.
    const QString code = m_code->text();
    const QString password = m_password->text();
    const QString confirm = m_confirm->text();
    // A returned message means the input was refused; the dialog stays open and nothing has been
    // sent or locked yet.
    if (auto message = sign_in_checks::changePassword(code, password, confirm)) {
        utils::showNotice(this, *message);
        co_return;
    }
    m_isLoading.publish(true);
    // Called directly so the loading state shows and dismissal is blocked before the request
    // begins, without relying on when the subscription delivers.
    apply();
    const utils::LifetimeGuard alive = utils::guard(this);
    auto reset = m_actions.resetPassword;
    bool ok = false;
    try {
        // Only the code is trimmed. Spaces in a password may be intended, so it goes out as typed.
        if (reset)
            co_await reset(m_actions.phone, code.trimmed(), password);
        ok = true;
    } catch (...) {
    }
    if (!alive)
        co_return;
    // The dialog closes on success, so the notice is shown on the context widget when there is one
    // and falls back to the dialog otherwise.
    QWidget *noticeContext = context() ? context() : this;
    if (ok) {
        utils::showNotice(noticeContext, QStringLiteral("密码修改成功"));
        // Loading ends before the dialog is closed, so it does not finish in its locked state.
        m_isLoading.publish(false);
        done(QDialog::Accepted);
        co_return;
    }
    utils::showNotice(noticeContext, QStringLiteral("密码修改失败，请稍后重试"));
    m_isLoading.publish(false);
    // Unlocks the form with its input kept, so the user can submit again.
    apply();
}

#include "moc_change_password_dialog.cpp"
