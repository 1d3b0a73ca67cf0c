/*
 * Implements a push button that swaps its label for a centred spinner while work is running. The
 * constructor used decides the look: QPushButton paints the plain form, while the pill form is
 * drawn entirely in paintEvent. setBusy drives both, and disabling the button there is what blocks
 * further clicks.
 */
#include "ui/busy_button.h"

#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/loading.h"
#include "ui/theme.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kSpinnerSize = 16;
constexpr int kPillSpinnerInset = 8;
constexpr int kPillLabelPx = 14;
} // namespace

BusyButton::BusyButton(const QString &label, QColor spinnerColor, QWidget *parent)
    : QPushButton(label, parent), m_label(label)
{
    setCursor(Qt::PointingHandCursor);
    m_spinner = new Spinner(kSpinnerSize, spinnerColor, this);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
}

BusyButton::BusyButton(const QString &label, Pill pill, QWidget *parent)
    : QPushButton(label, parent), m_label(label), m_pill(true), m_radius(pill.radius)
{
    setFixedHeight(pill.height);
    setCursor(Qt::PointingHandCursor);
    // It paints no focus mark of its own: the kit's ring, white on the fill.
    KeyboardFocus *keys = KeyboardFocus::follow(this);
    // The radius is capped at half the height, as in paintEvent, before the inset is taken off, so
    // the ring follows the painted shape.
    keys->ringEdges(std::min<qreal>(pill.radius, pill.height / 2.0) - focus_mark::kOnFillInset,
                    theme::argb(focus_mark::kOnFillColor), focus_mark::kOnFillInset);
    // click does nothing on a disabled button, so a key press cannot trigger a busy one.
    keys->setOnPress([this] { click(); });
    // Low pills get a smaller spinner: a height of 20 gives 12 px, while 24 and above give the
    // full 16.
    m_spinner = new Spinner(std::min(kSpinnerSize, pill.height - kPillSpinnerInset), theme::argb(theme::kWhite), this);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    // A pill keeps its text, since paintEvent draws m_label itself and leaves it out while busy.
    if (!m_pill)
        setText(busy ? QString() : m_label);
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    placeSpinner();
    update();
}

void BusyButton::placeSpinner()
{
    const QSize s = m_spinner->size();
    m_spinner->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

void BusyButton::resizeEvent(QResizeEvent *ev)
{
    QPushButton::resizeEvent(ev);
    placeSpinner();
}

void BusyButton::changeEvent(QEvent *ev)
{
    if (ev->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QPushButton::changeEvent(ev);
}

void BusyButton::paintEvent(QPaintEvent *ev)
{
    if (!m_pill) {
        QPushButton::paintEvent(ev);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = theme::argb(theme::kAccent);
    if (!isEnabled() || m_busy)
        fill.setAlphaF(0.5f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Radius 20 on a height of 36 is drawn as 18, a full half circle at each end.
    const qreal r = std::min<qreal>(m_radius, height() / 2.0);
    p.drawRoundedRect(QRectF(rect()), r, r);
    if (!m_busy) {
        p.setPen(theme::argb(theme::kWhite));
        p.setFont(theme::font(kPillLabelPx));
        p.drawText(rect(), Qt::AlignCenter, m_label);
    }
}

#include "moc_busy_button.cpp"
