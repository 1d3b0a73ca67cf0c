/*
 * Builds the sign-in forms from shared parts and ties them to one SignInPort. Input goes out
 * through a check: a message from it becomes a notice and nothing is sent, otherwise the texts go
 * to the port. The forms keep no copy of the state; on stateChanged, refresh reads it again and
 * sets the widgets to match. A form's constructor therefore creates its widgets first, then lays
 * them out, chains the Tab stops and ends with refresh.
 */
#include "presentation/auth/sign_in_forms.h"

#include "presentation/auth/agreement_checkbox.h"
#include "presentation/auth/auth_style.h"
#include "ui/notice.h"
#include "ui/sign_in_checks.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
constexpr int kRowGap = 16;
constexpr int kSmallGap = 10;
constexpr int kWideGap = 28;
constexpr int kLinkSize = 13;
constexpr int kLinkGap = 12;
} // namespace

SignInForm::SignInForm(SignInPort &port, QWidget *parent) : QWidget(parent), m_port(port)
{
    // The lambda puts the call to refresh off until the signal comes, as it is still pure virtual
    // in this constructor. The port is held by reference and must outlive the form.
    connect(&port, &SignInPort::stateChanged, this, [this] { refresh(); });
}

void SignInForm::focusFirstInput()
{
    // Null until chainTabStops has run, and again once the widget is destroyed, since m_first is a
    // QPointer.
    if (m_first)
        m_first->setFocus(Qt::OtherFocusReason);
}

void SignInForm::chainTabStops(const QList<QWidget *> &stops)
{
    // Links neighbours from the front: for A, B, C first A to B, then B to C. Starting at 1 leaves
    // an empty or one-item list without a pair. Qt wants both widgets of a pair in the same
    // window, so parentless parts must be placed in the form before this runs.
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    m_first = stops.isEmpty() ? nullptr : stops.first();
}

// Returns true when there was a message to show, so callers negate it: !fail(...) means the input
// may be sent.
bool SignInForm::fail(const std::optional<QString> &message)
{
    if (!message)
        return false;
    utils::showNotice(this, *message);
    return true;
}

LoginInput *SignInForm::phoneInput()
{
    auto *in = new LoginInput(QStringLiteral("请输入手机号"), Glyph::phone, false, nullptr, LoginInput::Keyboard::phone,
                              this);
    in->setObjectName("phoneInput");
    return in;
}

LoginInput *SignInForm::codeInput()
{
    auto *in = new LoginInput(QStringLiteral("请输入验证码"), Glyph::shield, false, nullptr,
                              LoginInput::Keyboard::number, this);
    in->setObjectName("codeInput");
    return in;
}

SendCodeButton *SignInForm::sendCodeButton(LoginInput *phone)
{
    auto *send = new SendCodeButton(this);
    // Captures the input, not its text, so the number is read at the moment of the click. The
    // check sees the text as typed, while the port gets it trimmed.
    connect(send, &QPushButton::clicked, this, [this, phone] {
        if (!fail(sign_in_checks::sendCode(phone->text())))
            m_port.sendSmsCode(phone->text().trimmed());
    });
    return send;
}

QWidget *SignInForm::codeRow(LoginInput *code, SendCodeButton *send)
{
    auto *w = new QWidget(this);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSmallGap);
    // The stretch of 1 gives the spare width to the code input, and the button keeps to its own
    // width.
    row->addWidget(code, 1);
    row->addWidget(send);
    send->setFocusWhenDisabled(code->field());
    return w;
}

// Creates the input and its eye together and hands the eye back through toggle, which must not be
// null, so that refresh can update it. field is 0 or 1: it picks the object names and is the
// number sent to the port.
LoginInput *SignInForm::passwordInput(const QString &hint, int field, ObscureToggle **toggle)
{
    auto *eye = new ObscureToggle(true);
    auto *in = new LoginInput(hint, Glyph::lock, true, eye, LoginInput::Keyboard::text, this);
    in->setObjectName(field == 0 ? "passwordInput" : "confirmInput");
    eye->setObjectName(field == 0 ? "passwordEye" : "confirmEye");
    // A tap changes nothing here directly: the port flips the flag, and refresh then sets both the
    // input and the eye from the new state.
    connect(eye, &ObscureToggle::tapped, this, [this, field] { m_port.toggleObscure(field); });
    *toggle = eye;
    return in;
}

QWidget *SignInForm::divider()
{
    auto *line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(theme::cssColor(auth_style::kDivider)));
    return line;
}

// Appends its two links to the caller's list, so it is called after the stops above it are listed
// and before chainTabStops.
QWidget *SignInForm::linksRow(QList<QWidget *> *stops)
{
    auto *w = new QWidget(this);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    // Each link brings its own padding, so the layout adds only 12 - 4 = 8; the text after the bar
    // then starts 8 + 4 = 12 from it.
    row->setSpacing(kLinkGap - LinkText::kPadH);
    row->addStretch(1);
    auto *reg = new LinkText(QStringLiteral("注册新账号"), false, w);
    connect(reg, &LinkText::tapped, this, [this] { m_port.switchScreen(SignInScreen::registerAccount); });
    auto *bar = new QLabel(QStringLiteral("|"), w);
    bar->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(auth_style::kLine)));
    auto *forgot = new LinkText(QStringLiteral("忘记密码？"), false, w);
    connect(forgot, &LinkText::tapped, this, [this] { m_port.switchScreen(SignInScreen::forgotPassword); });
    row->addWidget(reg);
    row->addWidget(bar);
    row->addWidget(forgot);
    row->addStretch(1);
    *stops << reg << forgot;
    return w;
}

namespace {
QWidget *rightAligned(QWidget *parent, QWidget *child)
{
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // Gives a child made without a parent its owner, and puts it into the form's window.
    child->setParent(w);
    row->addWidget(child);
    return w;
}

QWidget *centred(QWidget *parent, std::initializer_list<QWidget *> children)
{
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    // Comes to 4 - 4 = 0: the link's left padding alone makes the gap of 4 after a grey lead text.
    row->setSpacing(4 - LinkText::kPadH);
    row->addStretch(1);
    for (auto *c : children) {
        c->setParent(w);
        row->addWidget(c);
    }
    row->addStretch(1);
    return w;
}

QLabel *greyText(const QString &text)
{
    auto *l = new QLabel(text);
    l->setFont(theme::plainFont(kLinkSize));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(auth_style::kFormText)));
    return l;
}
} // namespace

PasswordLoginForm::PasswordLoginForm(SignInPort &port, QWidget *parent) : SignInForm(port, parent)
{
    setObjectName("passwordLoginForm");
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kRowGap);
    m_phone = phoneInput();
    // Also sets m_eye, which the Tab stops and refresh below rely on.
    m_password = passwordInput(QStringLiteral("请输入密码"), 0, &m_eye);
    auto *toSms = new LinkText(QStringLiteral("切换到验证码登录"), true);
    toSms->setObjectName("toSmsLink");
    connect(toSms, &LinkText::tapped, this, [this] { m_port.switchScreen(SignInScreen::smsLogin); });
    m_agreement = new AgreementCheckbox(port, this);
    // The first callable decides whether the input may go and the second sends it. The agreement
    // is read from the port's state at that moment. The phone is trimmed, but the password goes as
    // typed, because a space in it counts.
    m_submit = new AuthSubmitButton(
        QStringLiteral("立即登录"),
        [this] {
            return !fail(sign_in_checks::passwordLogin(m_phone->text(), m_password->text(), m_port.state().checked));
        },
        [this] { m_port.loginWithPassword(m_phone->text().trimmed(), m_password->text()); }, this);
    col->addWidget(m_phone);
    col->addWidget(m_password);
    // Has to run before chainTabStops, as the link was created without a parent.
    col->addWidget(rightAligned(this, toSms));
    col->addWidget(m_agreement);
    col->addWidget(m_submit);
    col->addWidget(divider());
    // Lists the inner fields rather than the LoginInput around them, in the order the rows stand
    // on the page.
    QList<QWidget *> stops{m_phone->field(), m_password->field(), m_eye, toSms};
    stops << m_agreement->tabStops() << m_submit;
    col->addWidget(linksRow(&stops));
    chainTabStops(stops);
    // Shows the state as it is now; the signal reports only later changes.
    refresh();
}

// Works from one copy of the state, so all widgets show the same moment, and leaves the typed
// texts alone.
void PasswordLoginForm::refresh()
{
    const auto s = m_port.state();
    m_password->setObscure(s.obscurePassword);
    m_eye->setCrossedOut(s.obscurePassword);
    m_agreement->refresh();
    m_submit->setLoading(s.isLoading);
}

SmsLoginForm::SmsLoginForm(SignInPort &port, QWidget *parent) : SignInForm(port, parent)
{
    setObjectName("smsLoginForm");
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kRowGap);
    m_phone = phoneInput();
    m_code = codeInput();
    m_send = sendCodeButton(m_phone);
    auto *toPassword = new LinkText(QStringLiteral("切换到密码登录"), true);
    toPassword->setObjectName("toPasswordLink");
    connect(toPassword, &LinkText::tapped, this, [this] { m_port.switchScreen(SignInScreen::passwordLogin); });
    m_agreement = new AgreementCheckbox(port, this);
    // Unlike a password, the code is trimmed along with the phone.
    m_submit = new AuthSubmitButton(
        QStringLiteral("立即登录"),
        [this] { return !fail(sign_in_checks::smsLogin(m_phone->text(), m_code->text(), m_port.state().checked)); },
        [this] { m_port.loginWithSms(m_phone->text().trimmed(), m_code->text().trimmed()); }, this);
    col->addWidget(m_phone);
    col->addWidget(codeRow(m_code, m_send));
    col->addWidget(rightAligned(this, toPassword));
    col->addWidget(m_agreement);
    col->addWidget(m_submit);
    col->addWidget(divider());
    QList<QWidget *> stops{m_phone->field(), m_code->field(), m_send, toPassword};
    stops << m_agreement->tabStops() << m_submit;
    col->addWidget(linksRow(&stops));
    chainTabStops(stops);
    refresh();
}

void SmsLoginForm::refresh()
{
    const auto s = m_port.state();
    // The button needs both values, as the countdown and a running request are separate parts of
    // the state.
    m_send->apply(s.smsCountdown, s.isLoading);
    m_agreement->refresh();
    m_submit->setLoading(s.isLoading);
}

// Shared construction for registration and password reset, which differ in their texts, the
// agreement line, check and submit.
NewPasswordForm::NewPasswordForm(SignInPort &port, const Texts &texts, bool agreement, QWidget *parent)
    : SignInForm(port, parent)
{
    setObjectName(texts.objectName);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kRowGap);
    m_phone = phoneInput();
    m_code = codeInput();
    m_send = sendCodeButton(m_phone);
    m_password = passwordInput(texts.password, 0, &m_eye);
    m_confirm = passwordInput(texts.confirm, 1, &m_confirmEye);
    // Stays null for the password reset, hence the tests of m_agreement here and in refresh.
    if (agreement)
        m_agreement = new AgreementCheckbox(port, this);
    // The lambdas reach the virtual check and submit only when run later, by which time the
    // derived class exists; calling either directly in this constructor would hit a pure virtual.
    m_submit = new AuthSubmitButton(texts.submit, [this] { return !fail(check()); }, [this] { submit(); }, this);
    auto *back = new LinkText(texts.back, false);
    // Copies backTo, because texts refers to a temporary that is gone once construction ends.
    connect(back, &LinkText::tapped, this, [this, to = texts.backTo] { m_port.switchScreen(to); });
    col->addWidget(m_phone);
    col->addWidget(codeRow(m_code, m_send));
    col->addWidget(m_password);
    col->addWidget(m_confirm);
    // A spacer gets no row gap of its own, so without the agreement line the 28 - 16 = 12 added
    // here and the normal gap of 16 put the button 28 below the last input.
    if (m_agreement)
        col->addWidget(m_agreement);
    else
        col->addSpacing(kWideGap - kRowGap);
    col->addWidget(m_submit);
    col->addWidget(divider());
    if (texts.backLead.isEmpty())
        col->addWidget(centred(this, {back}));
    else
        col->addWidget(centred(this, {greyText(texts.backLead), back}));
    QList<QWidget *> stops{m_phone->field(), m_code->field(), m_send, m_password->field(), m_eye, m_confirm->field(),
                           m_confirmEye};
    if (m_agreement)
        stops << m_agreement->tabStops();
    stops << m_submit << back;
    chainTabStops(stops);
    // Runs this class's own refresh even during construction, which is enough as the derived forms
    // do not override it.
    refresh();
}

void NewPasswordForm::refresh()
{
    const auto s = m_port.state();
    m_send->apply(s.smsCountdown, s.isLoading);
    m_password->setObscure(s.obscurePassword);
    m_eye->setCrossedOut(s.obscurePassword);
    m_confirm->setObscure(s.obscureConfirm);
    m_confirmEye->setCrossedOut(s.obscureConfirm);
    if (m_agreement)
        m_agreement->refresh();
    m_submit->setLoading(s.isLoading);
}

// The way back leads to the SMS login, whereas the password reset returns to the password login.
RegisterForm::RegisterForm(SignInPort &port, QWidget *parent)
    : NewPasswordForm(port,
                      {"registerForm", QStringLiteral("请输入密码"), QStringLiteral("请确认密码"), QStringLiteral("注册"),
                       QStringLiteral("已有账号？"), QStringLiteral("去登录"), SignInScreen::smsLogin},
                      true, parent)
{
}

// Both passwords are compared here at the latest: the confirmation is passed to the check but is
// not part of what submit sends.
std::optional<QString> RegisterForm::check() const
{
    return sign_in_checks::registerAccount(m_phone->text(), m_code->text(), m_password->text(), m_confirm->text(),
                                           m_port.state().checked);
}

void RegisterForm::submit()
{
    m_port.registerAccount(m_phone->text().trimmed(), m_code->text().trimmed(), m_password->text());
}

// The empty lead text leaves the way back as a link alone, and false drops the agreement line.
ForgotPasswordForm::ForgotPasswordForm(SignInPort &port, QWidget *parent)
    : NewPasswordForm(port,
                      {"forgotPasswordForm", QStringLiteral("请输入新密码"), QStringLiteral("请确认新密码"),
                       QStringLiteral("重置密码"), QString(), QStringLiteral("返回登录"), SignInScreen::passwordLogin},
                      false, parent)
{
}

// Takes no agreement flag, as this form has no box to tick.
std::optional<QString> ForgotPasswordForm::check() const
{
    return sign_in_checks::forgotPassword(m_phone->text(), m_code->text(), m_password->text(), m_confirm->text());
}

void ForgotPasswordForm::submit()
{
    m_port.resetPassword(m_phone->text().trimmed(), m_code->text().trimmed(), m_password->text());
}

#include "moc_sign_in_forms.cpp"
