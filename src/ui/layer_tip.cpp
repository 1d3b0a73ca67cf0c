/*
 * Keeps one tip widget per window and moves it from anchor to anchor. showAbove finds or makes the
 * tip, copies the anchor's text, places it and starts a timer. The timer and the event filter on
 * the anchor both end in dismiss, which hides the tip but leaves it for the next call. Only the
 * current anchor carries the filter, so a change of anchor moves it.
 */
#include "ui/layer_tip.h"

#include "utils/lifetime.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QToolTip>

namespace ui {
namespace {
const char *kTipName = "layerTip";
constexpr int kPadH = 4;
constexpr int kPadV = 3;
} // namespace

LayerTip::LayerTip(QWidget *window) : QWidget(window)
{
    setObjectName(kTipName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(QToolTip::font());
    setPalette(QToolTip::palette());
    hide();
}

LayerTip *LayerTip::shownIn(QWidget *window)
{
    if (!window)
        return nullptr;
    auto *tip = window->findChild<LayerTip *>(kTipName, Qt::FindDirectChildrenOnly);
    return tip && tip->isVisible() ? tip : nullptr;
}

bool LayerTip::showAbove(QWidget *anchor)
{
    if (!anchor || anchor->toolTip().isEmpty())
        return false;
    QWidget *window = anchor->window();
    auto *tip = window->findChild<LayerTip *>(kTipName, Qt::FindDirectChildrenOnly);
    if (!tip)
        tip = new LayerTip(window);
    if (tip->m_anchor && tip->m_anchor != anchor)
        tip->m_anchor->removeEventFilter(tip);
    tip->m_anchor = anchor;
    // Set before sizeHint is asked, which measures this text.
    tip->m_text = anchor->toolTip();
    anchor->installEventFilter(tip);
    const QSize size = tip->sizeHint();
    // Half the width difference centres the tip: an anchor 20 wide under a tip 60 wide gives -20,
    // so it sticks out 20 on each side.
    QPoint at = anchor->mapTo(window, QPoint((anchor->width() - size.width()) / 2, -size.height() - kGap));
    // No room above, so it goes kGap below the anchor instead.
    if (at.y() < 0)
        at.setY(anchor->mapTo(window, QPoint(0, anchor->height() + kGap)).y());
    // The inner max keeps the upper bound from dropping below 0, which std::clamp does not allow;
    // a tip wider than the window starts at 0.
    at.setX(std::clamp(at.x(), 0, std::max(0, window->width() - size.width())));
    tip->setGeometry(QRect(at, size));
    tip->show();
    tip->raise();
    tip->update();
    const utils::LifetimeGuard alive = utils::guard(tip);
    tip->m_timer.start(kShownMs, [tip, alive] {
        if (alive)
            tip->dismiss();
    });
    return true;
}

QSize LayerTip::sizeHint() const
{
    return QFontMetrics(font()).size(Qt::TextSingleLine, m_text) + QSize(2 * kPadH, 2 * kPadV);
}

void LayerTip::dismiss()
{
    m_timer.stop();
    if (m_anchor)
        m_anchor->removeEventFilter(this);
    m_anchor = nullptr;
    hide();
}

bool LayerTip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_anchor) {
        switch (event->type()) {
        case QEvent::Leave:
        case QEvent::Hide:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            dismiss();
            break;
        default:
            break;
        }
    }
    // The anchor still gets the event, so the press that hides the tip also reaches it.
    return false;
}

void LayerTip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::ToolTipBase));
    p.setPen(pal.color(QPalette::ToolTipText));
    // One pixel less each way, as drawRect's outline otherwise falls outside the right and bottom
    // edges.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace ui

#include "moc_layer_tip.cpp"
