#include "ui/caret_line_edit.h"

#include "utils/lifetime.h"

#include <QAbstractEventDispatcher>
#include <QBackingStore>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleHints>

namespace {

// Hides Qt's own cursor, so only ours is drawn.
class NoCursorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

qint64 blinkHalfMs()
{
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    return flash > 0 ? flash / 2 : 0;
}

// The window's pixels the painter draws into, and where the widget's (0, 0) is in them; null
// when it paints elsewhere (a grab, an effect) or not at whole device pixels.
const QImage *backingImage(const QWidget *w, const QPainter &p, QPoint *offset)
{
    const QPaintEngine *engine = p.paintEngine();
    QBackingStore *store = w->window()->backingStore();
    if (!engine || !store || engine->paintDevice() != store->paintDevice()
        || store->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != qRound(t.dx()) || t.dy() != qRound(t.dy()))
        return nullptr;
    *offset = QPoint(qRound(t.dx()), qRound(t.dy()));
    return static_cast<const QImage *>(store->paintDevice());
}

} // namespace

CaretLineEdit::CaretLineEdit(QColor colour, int width, int height, QWidget *parent)
    : QLineEdit(parent), m_colour(std::move(colour)), m_width(width), m_height(height)
{
    auto *style = new NoCursorStyle;
    style->setParent(this);
    setStyle(style);
    for (QObject *child : children()) {
        if (qstrcmp(child->metaObject()->className(), "QWidgetLineControl") == 0) {
            m_lineControl = child;
            child->installEventFilter(this);
            break;
        }
    }
    // A moved cursor shows at once, as Qt's does.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
        if (hasFocus())
            restartBlink();
    });
}

QRect CaretLineEdit::caretStrip() const
{
    const QRect r = cursorRect();
    const int h = std::min(m_height, height());
    return {r.center().x(), (height() - h) / 2, m_width, h};
}

bool CaretLineEdit::caretShown() const { return m_on && hasFocus() && !isReadOnly(); }

QRect CaretLineEdit::caretRect() const { return caretShown() ? caretStrip() : QRect(); }

void CaretLineEdit::paintEvent(QPaintEvent *e)
{
    if (std::exchange(m_blinkPaint, false) && paintFromUnder(e->region()))
        return;
    const QRect strip = caretStrip() & rect();
    QLineEdit::paintEvent(e);
    QPainter p(this);
    keepUnder(p, strip, e->region());
    if (caretShown())
        p.fillRect(strip, m_colour);
}

// A blink changes the caret's strip only: what lies under it is put back instead of
// painting the text (and shaping it) again. The strip is the one last painted in full: a
// moved cursor or changed text repaints the whole line edit first.
bool CaretLineEdit::paintFromUnder(const QRegion &region)
{
    if (m_under.isNull() || !(region - m_underStrip).isEmpty())
        return false;
    QPainter p(this);
    QPoint offset;
    if (!backingImage(this, p, &offset))
        return false;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(m_underStrip.topLeft(), m_under);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (caretShown())
        p.fillRect(m_underStrip, m_colour);
    return true;
}

void CaretLineEdit::keepUnder(QPainter &p, const QRect &strip, const QRegion &region)
{
    QPoint offset;
    const QImage *image = backingImage(this, p, &offset);
    if (!image || !region.intersects(strip))
        return; // the window's pixels under the strip did not change
    m_under = QImage();
    const QRect at = strip.translated(offset);
    if (!(QRegion(strip) - region).isEmpty() || !image->rect().contains(at))
        return;
    m_under = image->copy(at);
    m_underStrip = strip;
}

void CaretLineEdit::restartBlink()
{
    m_on = true;
    update();
    const qint64 half = blinkHalfMs();
    if (half <= 0) {
        m_blink.stop();
        return;
    }
    const utils::LifetimeGuard alive = utils::guard(this);
    m_blink.startPeriodic(half, [this, alive] {
        if (!alive)
            return;
        m_on = !m_on;
        m_blinkPaint = true;
        // Painted in this turn of the loop: a posted repaint would wake it once more.
        repaint(m_under.isNull() ? caretStrip() : m_underStrip);
    });
}

// Qt's line control blinks a cursor it draws 0 wide: each of its ticks woke the thread and
// repainted the line edit at a phase of its own. It has no switch for that, so its timer is
// taken off the event loop (the control still owns the id and kills it as usual).
void CaretLineEdit::stopLineControlBlink()
{
    auto *dispatcher = QAbstractEventDispatcher::instance(thread());
    const qint64 half = blinkHalfMs();
    if (!m_lineControl || !dispatcher || half <= 0)
        return;
    for (const auto &timer : dispatcher->registeredTimers(m_lineControl))
        if (timer.interval == half)
            dispatcher->unregisterTimer(timer.timerId);
}

bool CaretLineEdit::eventFilter(QObject *watched, QEvent *e)
{
    // Qt restarted its blink on a road not covered below: stopped at its first tick.
    if (watched == m_lineControl && e->type() == QEvent::Timer) {
        auto *dispatcher = QAbstractEventDispatcher::instance(thread());
        const int id = static_cast<QTimerEvent *>(e)->timerId();
        const qint64 half = blinkHalfMs();
        if (dispatcher && half > 0) {
            for (const auto &timer : dispatcher->registeredTimers(m_lineControl)) {
                if (timer.timerId == id && timer.interval == half) {
                    dispatcher->unregisterTimer(id);
                    return true;
                }
            }
        }
    }
    return QLineEdit::eventFilter(watched, e);
}

void CaretLineEdit::focusInEvent(QFocusEvent *e)
{
    QLineEdit::focusInEvent(e);
    stopLineControlBlink();
    restartBlink();
}

void CaretLineEdit::focusOutEvent(QFocusEvent *e)
{
    QLineEdit::focusOutEvent(e);
    m_blink.stop();
    m_on = false;
    update();
}

bool CaretLineEdit::event(QEvent *e)
{
    const bool handled = QLineEdit::event(e);
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: // Qt restarts its blink here
    case QEvent::InputMethod:
        stopLineControlBlink();
        break;
    default:
        break;
    }
    return handled;
}

#include "moc_caret_line_edit.cpp"
