/*
 * Swaps a push button's text for a centred spinner while work runs, and puts the kept label back
 * afterwards.
 */
#include "presentation/common/busy_button.h"

#include "ui/loading.h"

namespace {
constexpr qreal kDot = 6;
constexpr qreal kDotGap = 3;
} // namespace

BusyButton::BusyButton(const QString &text, QColor spinnerColor, QWidget *parent)
    : QPushButton(text, parent), m_label(text)
{
    setCursor(Qt::PointingHandCursor);
    m_spinner = new DotLoading(kDot, kDotGap, spinnerColor, this);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    setText(busy ? QString() : m_label);
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    // Passes null because a change of text alone need not bring a resize event; the handler then
    // skips the base class and only centres the spinner.
    resizeEvent(nullptr);
}

void BusyButton::resizeEvent(QResizeEvent *ev)
{
    if (ev)
        QPushButton::resizeEvent(ev);
    const QSize s = m_spinner->size();
    m_spinner->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}
