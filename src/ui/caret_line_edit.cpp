#include "ui/caret_line_edit.h"

#include "utils/lifetime.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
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

} // namespace

CaretLineEdit::CaretLineEdit(QColor colour, int width, int height, QWidget *parent)
    : QLineEdit(parent), m_colour(std::move(colour)), m_width(width), m_height(height)
{
    auto *style = new NoCursorStyle;
    style->setParent(this);
    setStyle(style);
    // A moved cursor shows at once, as Qt's does.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
        if (hasFocus())
            restartBlink();
    });
}

QRect CaretLineEdit::caretRect() const
{
    if (!m_on || !hasFocus() || isReadOnly())
        return {};
    const QRect r = cursorRect();
    const int x = r.center().x();
    const int h = std::min(m_height, height());
    return {x, (height() - h) / 2, m_width, h};
}

void CaretLineEdit::paintEvent(QPaintEvent *e)
{
    QLineEdit::paintEvent(e);
    const QRect caret = caretRect();
    if (caret.isEmpty())
        return;
    QPainter p(this);
    p.fillRect(caret, m_colour);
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
        update();
    });
}

void CaretLineEdit::focusInEvent(QFocusEvent *e)
{
    QLineEdit::focusInEvent(e);
    restartBlink();
}

void CaretLineEdit::focusOutEvent(QFocusEvent *e)
{
    QLineEdit::focusOutEvent(e);
    m_blink.stop();
    m_on = false;
    update();
}

#include "moc_caret_line_edit.cpp"
