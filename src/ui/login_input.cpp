/*
 * Provides the widgets of a sign-in form: a rounded input row around a frameless line edit, an eye
 * glyph, and two push buttons that take Enter as well as Space. The row paints its own background
 * and focus ring, so it filters the line edit's focus events to know when to repaint. The eye only
 * draws its state and reports a tap; whoever owns both must pass the new state to the row and to
 * the eye. Both buttons move the keyboard focus away before they disable themselves.
 */
#include "ui/login_input.h"

#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QTimer>

namespace {
constexpr int kInputHeight = 50;
constexpr int kInputRadius = 10;
constexpr int kIconSize = 20;
constexpr int kInputPadH = 14;
constexpr int kInputFont = 15;
constexpr quint32 kFill = theme::kInputFill;
constexpr quint32 kIconColor = theme::kGrey;
constexpr quint32 kHintColor = theme::kInputHint;
constexpr int kSubmitHeight = 50;
constexpr int kSubmitFont = 16;
constexpr int kSpinnerSize = 20;
constexpr int kSendCodeWidth = 130;
constexpr char16_t kPasswordBullet = u'\u2022';
// The focus ring inside the white submit text's pill, clear of its edge.
constexpr int kSubmitRingInset = 3;

// A focused button is pressed by Enter and Return as by Space (Qt's buttons take Enter only as
// a dialog's default).
bool pressByKey(QPushButton *button, QKeyEvent *ev)
{
    // Space is left to QPushButton, which shows the button pressed and clicks on release.
    if (!focus_mark::isPressKey(ev) || ev->key() == Qt::Key_Space)
        return false;
    ev->accept();
    // click() emits clicked, so a key press passes the same checks as a mouse click.
    if (button->isEnabled())
        button->click();
    return true;
}

// Hidden text shows as "•"; the platform styles draw a larger dot.
class BulletStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return kPasswordBullet;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// One style serves every field, since QWidget::setStyle takes no ownership. The application owns
// it, and the QPointer turns null once it is deleted, so a later call builds a new one instead of
// returning a dangling pointer.
QStyle *bulletStyle()
{
    static QPointer<BulletStyle> style;
    if (!style) {
        style = new BulletStyle;
        style->setParent(qApp);
    }
    return style;
}
} // namespace

LoginInput::LoginInput(const QString &hint, Glyph icon, bool obscure, QWidget *trailing, Keyboard keyboard,
                       QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kInputHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kInputPadH, 0, kInputPadH, 0);
    row->setSpacing(10);
    row->addWidget(new GlyphView(icon, theme::argb(kIconColor), kIconSize, this));
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(hint);
    m_field->setFrame(false);
    m_field->setFont(theme::plainFont(kInputFont));
    // The style first: the sheet below wraps it and asks it for the password character.
    m_field->setStyle(bulletStyle());
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                               .arg(theme::cssColor(theme::kTextPrimary)));
    // The sheet above names one colour for the field and none for the hint, which gets its own
    // here.
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::PlaceholderText, theme::argb(kHintColor));
    m_field->setPalette(pal);
    // The hint only; nothing is filtered.
    m_field->setInputMethodHints(keyboard == Keyboard::phone    ? Qt::ImhDialableCharactersOnly
                                 : keyboard == Keyboard::number ? Qt::ImhDigitsOnly
                                                                : Qt::ImhNone);
    row->addWidget(m_field, 1);
    m_field->installEventFilter(this);
    if (trailing) {
        // Makes the row the owner: the trailing widget is deleted with it.
        trailing->setParent(this);
        row->addWidget(trailing);
    }
    setObscure(obscure);
}

QString LoginInput::text() const
{
    return m_field->text();
}

// Changes the display alone; text() returns the typed characters in either mode.
void LoginInput::setObscure(bool obscure)
{
    m_field->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

bool LoginInput::isObscured() const
{
    return m_field->echoMode() == QLineEdit::Password;
}

void LoginInput::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::argb(kFill));
    p.drawRoundedRect(rect(), kInputRadius, kInputRadius);
    if (m_field->hasFocus())
        focus_mark::paint(p, rect(), kInputRadius);
}

bool LoginInput::eventFilter(QObject *obj, QEvent *ev)
{
    // The event is only observed: the base filter returns false, so the field still handles its
    // own focus change.
    if (obj == m_field && (ev->type() == QEvent::FocusIn || ev->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(obj, ev);
}

ObscureToggle::ObscureToggle(bool hidden, QWidget *parent) : KeyControl(parent), m_hidden(hidden)
{
    setObjectName("obscureToggle");
    // 20 + 4 = 24 a side, which leaves the 2 px margin that paintEvent draws the glyph in.
    setFixedSize(kIconSize + 4, kIconSize + 4);
    setCursor(Qt::PointingHandCursor);
    setFocusRing(kPill);
}

void ObscureToggle::setCrossedOut(bool hidden)
{
    m_hidden = hidden;
    update();
}

void ObscureToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintGlyph(p, m_hidden ? Glyph::eyeOff : Glyph::eye, QRectF(2, 2, kIconSize, kIconSize), theme::argb(kIconColor));
}


AuthSubmitButton::AuthSubmitButton(const QString &label, std::function<bool()> check, std::function<void()> submit,
                                   QWidget *parent)
    : QPushButton(label, parent), m_label(label)
{
    setObjectName("authSubmit");
    // In a QDialog an auto-default button can be pressed by an Enter typed in a field.
    setAutoDefault(false);
    setDefault(false);
    // Reached by Tab; a click leaves the focus where the user typed.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(kSubmitHeight);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::plainFont(kSubmitFont, QFont::Bold));
    // arg() fills the lowest marker left, wherever it stands: both %1 get the accent, %2 the
    // radius 50 / 2 = 25 for fully round ends, %3 white. The disabled rule repeats the fill, so
    // the button keeps its colour while loading.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %3; border: none; border-radius: %2px; "
                                 "outline: none; }"
                                 "QPushButton:disabled { background: %1; }")
                      .arg(theme::cssColor(theme::kAccent))
                      .arg(kSubmitHeight / 2).arg(theme::cssColor(theme::kWhite)));
    connect(this, &QPushButton::clicked, this, [this, check, submit] {
        // Holds even if other code enables the button during a request.
        if (m_loading)
            return;
        // Either function may be empty: without a check the submit goes ahead, and a check that
        // returns false stops it.
        if (check && !check())
            return;
        if (submit)
            submit();
    });
    m_spinTimer = new QTimer(this);
    m_spinTimer->setInterval(80);
    connect(m_spinTimer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms each make one turn in 960 ms.
        m_spin = (m_spin + 30) % 360;
        update();
    });
}

void AuthSubmitButton::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    // Disabled, it would hand the focus on to the next stop, where a second Enter would act.
    if (loading && hasFocus() && parentWidget()) {
        parentWidget()->setFocus(Qt::OtherFocusReason);
        m_parkedFocus = true;
    }
    setEnabled(!loading);
    // Runs after setEnabled, since a disabled widget cannot take the focus. The focus comes back
    // only if it still rests on the parent; if the user has moved to a field meanwhile, it stays
    // there. The exchange clears the flag in both cases, so the next request starts fresh.
    if (!loading && std::exchange(m_parkedFocus, false) && parentWidget() && parentWidget()->hasFocus())
        setFocus(Qt::OtherFocusReason);
    // The empty text makes room for the spinner. The label restored is the constructor's, so a
    // text set from outside does not survive a loading round.
    setText(loading ? QString() : m_label);
    loading ? m_spinTimer->start() : m_spinTimer->stop();
    update();
}

void AuthSubmitButton::keyPressEvent(QKeyEvent *ev)
{
    if (!pressByKey(this, ev))
        QPushButton::keyPressEvent(ev);
}

void AuthSubmitButton::paintEvent(QPaintEvent *ev)
{
    QPushButton::paintEvent(ev);
    QPainter p(this);
    if (hasFocus()) {
        // The ring is 50 - 2 * 3 = 44 high, so half of that, 22, rounds its ends fully.
        const QRectF ring = QRectF(rect()).adjusted(kSubmitRingInset, kSubmitRingInset, -kSubmitRingInset,
                                                    -kSubmitRingInset);
        focus_mark::paint(p, ring, ring.height() / 2, theme::argb(theme::kWhite));
    }
    if (!m_loading)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::argb(theme::kWhite), 2.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF r((width() - kSpinnerSize) / 2.0, (height() - kSpinnerSize) / 2.0, kSpinnerSize, kSpinnerSize);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus turns the arc
    // clockwise, and 270 degrees leave a quarter open.
    p.drawArc(r, -m_spin * 16, 270 * 16);
}

SendCodeButton::SendCodeButton(QWidget *parent) : QPushButton(labelFor(0), parent)
{
    setObjectName("sendCode");
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(kSendCodeWidth, kInputHeight);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::plainFont(14));
    // Here too the order of the arg() calls follows the marker numbers, not their places: accent,
    // radius, then grey and the light border together for %3 and %4, and white last for %5.
    setStyleSheet(QStringLiteral("QPushButton { background: %5; color: %1; border: 1px solid %1; border-radius: %2px; "
                                 "outline: none; }"
                                 "QPushButton:disabled { color: %3; border-color: %4; }")
                      .arg(theme::cssColor(theme::kAccent))
                      .arg(kInputRadius)
                      .arg(theme::cssColor(theme::kGrey), theme::cssColor(theme::kBorderLight)).arg(theme::cssColor(theme::kWhite)));
}

void SendCodeButton::paintEvent(QPaintEvent *ev)
{
    QPushButton::paintEvent(ev);
    if (!hasFocus())
        return;
    // The kit's ring a little inside the outline, where it reads as a ring of its own.
    QPainter p(this);
    // Taken off the radius as well, so the ring's corners stay concentric with the outline's.
    const qreal inset = focus_mark::kOnFillInset;
    focus_mark::paint(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), kInputRadius - inset);
}

void SendCodeButton::keyPressEvent(QKeyEvent *ev)
{
    if (!pressByKey(this, ev))
        QPushButton::keyPressEvent(ev);
}

QString SendCodeButton::labelFor(int countdown)
{
    return countdown <= 0 ? QStringLiteral("发送验证码") : QString::number(countdown) + QStringLiteral("秒");
}

// apply(30, false) shows "30秒" and disables the button; apply(0, true) disables it under the send
// label. The focus has to move before setEnabled, or Qt would choose the next widget itself. It is
// not brought back when the button is enabled again.
void SendCodeButton::apply(int countdown, bool isLoading)
{
    setText(labelFor(countdown));
    const bool enabled = !isLoading && countdown <= 0;
    if (!enabled && hasFocus() && m_focusWhenDisabled)
        m_focusWhenDisabled->setFocus(Qt::OtherFocusReason);
    setEnabled(enabled);
}

#include "moc_login_input.cpp"
