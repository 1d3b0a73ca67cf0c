/*
 * Draws the chat screens' line icons from points given as fractions of a box, and wraps one icon
 * in a clickable button. paintChatGlyph keeps nothing between calls, so a widget can use it from
 * its own paint event with its own painter, box and colour. ChatIconButton holds the glyph, colour
 * and optional fill, and changing the colour or fill asks for a repaint. A mouse release and a
 * keyboard press both end in click(), which runs the callback set by the owner.
 */
#include "presentation/chat/chat_glyphs.h"

#include "ui/glyph_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// A button without a fill of its own still rounds its ring a little.
constexpr int kMinRingRadius = 4;
} // namespace

void paintChatGlyph(QPainter &p, ChatGlyph glyph, const QRectF &box, const QColor &color)
{
    const qreal s = GlyphCanvas::sideOf(box);
    // The line widens with the icon but stays at least 1.2 wide: a side of 18 gives 18 / 12 = 1.5,
    // while a side of 12 would give 1.0 and is raised to 1.2.
    const GlyphCanvas canvas(p, box, color, std::max<qreal>(1.2, s / 12));
    const auto at = [&canvas](qreal fx, qreal fy) { return canvas.at(fx, fy); };
    switch (glyph) {
    case ChatGlyph::search:
        p.drawEllipse(QRectF(at(0.18, 0.18), at(0.68, 0.68)));
        p.drawLine(at(0.64, 0.64), at(0.84, 0.84));
        break;
    case ChatGlyph::close:
        p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
        break;
    case ChatGlyph::add:
        p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
        p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
        break;
    case ChatGlyph::addPerson:
        p.drawEllipse(QRectF(at(0.22, 0.14), at(0.52, 0.44)));
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 from 0 is the upper half of
        // the ellipse. The rectangle may reach down to 1.1, past the box, because the drawn half
        // ends at its middle, (0.52 + 1.1) / 2 = 0.81.
        p.drawArc(QRectF(at(0.08, 0.52), at(0.66, 1.1)), 0, 180 * 16);
        p.drawLine(at(0.78, 0.34), at(0.78, 0.62));
        p.drawLine(at(0.64, 0.48), at(0.92, 0.48));
        break;
    case ChatGlyph::addGroup:
        p.drawEllipse(QRectF(at(0.14, 0.16), at(0.40, 0.42)));
        p.drawEllipse(QRectF(at(0.46, 0.16), at(0.72, 0.42)));
        p.drawArc(QRectF(at(0.04, 0.52), at(0.50, 0.98)), 0, 180 * 16);
        p.drawArc(QRectF(at(0.36, 0.52), at(0.82, 0.98)), 0, 180 * 16);
        p.drawLine(at(0.86, 0.58), at(0.86, 0.86));
        p.drawLine(at(0.72, 0.72), at(1.0, 0.72));
        break;
    case ChatGlyph::mutedBell: {
        QPainterPath bell;
        bell.moveTo(at(0.22, 0.72));
        bell.lineTo(at(0.78, 0.72));
        bell.cubicTo(at(0.70, 0.62), at(0.72, 0.50), at(0.72, 0.42));
        bell.cubicTo(at(0.72, 0.24), at(0.62, 0.16), at(0.5, 0.16));
        bell.cubicTo(at(0.38, 0.16), at(0.28, 0.24), at(0.28, 0.42));
        bell.cubicTo(at(0.28, 0.50), at(0.30, 0.62), at(0.22, 0.72));
        p.drawPath(bell);
        p.drawLine(at(0.42, 0.84), at(0.58, 0.84));
        p.drawLine(at(0.14, 0.14), at(0.86, 0.86));
        break;
    }
    case ChatGlyph::threeDots:
        // The dots are filled, not stroked, so this case swaps the pen for a brush of the same
        // colour.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (qreal fx : {0.22, 0.5, 0.78})
            p.drawEllipse(at(fx, 0.5), s * 0.07, s * 0.07);
        break;
    case ChatGlyph::copy:
        p.drawRoundedRect(QRectF(at(0.32, 0.32), at(0.84, 0.84)), s * 0.06, s * 0.06);
        // The sheet behind shows only its left and top edges, as the front sheet would cover the
        // rest.
        p.drawPolyline(QPolygonF({at(0.16, 0.66), at(0.16, 0.16), at(0.66, 0.16)}));
        break;
    case ChatGlyph::megaphone: {
        QPainterPath m;
        m.moveTo(at(0.14, 0.40));
        m.lineTo(at(0.34, 0.40));
        m.lineTo(at(0.72, 0.18));
        m.lineTo(at(0.72, 0.82));
        m.lineTo(at(0.34, 0.60));
        m.lineTo(at(0.14, 0.60));
        m.closeSubpath();
        p.drawPath(m);
        p.drawLine(at(0.84, 0.38), at(0.84, 0.62));
        break;
    }
    case ChatGlyph::chevronRight:
        p.drawPolyline(QPolygonF({at(0.38, 0.22), at(0.66, 0.5), at(0.38, 0.78)}));
        break;
    case ChatGlyph::pencil:
        p.drawLine(at(0.22, 0.78), at(0.74, 0.26));
        p.drawLine(at(0.62, 0.16), at(0.84, 0.38));
        p.drawLine(at(0.16, 0.84), at(0.30, 0.80));
        break;
    case ChatGlyph::arrowDown:
        p.drawPolyline(QPolygonF({at(0.24, 0.38), at(0.5, 0.64), at(0.76, 0.38)}));
        break;
    case ChatGlyph::arrowUp:
        p.drawPolyline(QPolygonF({at(0.24, 0.62), at(0.5, 0.36), at(0.76, 0.62)}));
        break;
    case ChatGlyph::chatBubble: {
        QPainterPath b;
        b.addRoundedRect(QRectF(at(0.1, 0.16), at(0.9, 0.72)), s * 0.14, s * 0.14);
        p.drawPath(b);
        p.drawPolyline(QPolygonF({at(0.3, 0.72), at(0.26, 0.9), at(0.48, 0.72)}));
        break;
    }
    }
}

ChatIconButton::ChatIconButton(ChatGlyph glyph, int box, int icon, QColor color, QWidget *parent)
    : KeyControl(parent), m_glyph(glyph), m_icon(icon), m_color(color)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(box, box);
    setCursor(Qt::PointingHandCursor);
    setFocusRing(kMinRingRadius);
}

// An empty fill removes the background. The focus ring follows the fill's radius but not below
// kMinRingRadius: radius 0 gives a ring of 4, radius 10 one of 10.
void ChatIconButton::setBackground(std::optional<QColor> fill, int radius)
{
    m_fill = fill;
    m_radius = radius;
    setFocusRing(std::max(radius, kMinRingRadius));
    update();
}

void ChatIconButton::setColor(QColor color)
{
    m_color = color;
    update();
}

void ChatIconButton::click()
{
    if (m_onClick)
        m_onClick();
}

void ChatIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(*m_fill);
        p.drawRoundedRect(rect(), m_radius, m_radius);
    }
    // Dividing by 2.0 keeps half pixels, so an odd difference stays centred: a box of 32 leaves 7
    // on each side of an icon of 18, and 7.5 beside one of 17.
    const QRectF box((width() - m_icon) / 2.0, (height() - m_icon) / 2.0, m_icon, m_icon);
    paintChatGlyph(p, m_glyph, box, m_color);
}

void ChatIconButton::mousePressEvent(QMouseEvent *ev)
{
    // Each press rewrites the flag, so pressing another button while the left one is held drops
    // the pending click.
    m_pressed = ev->button() == Qt::LeftButton;
    ev->accept();
}

void ChatIconButton::mouseReleaseEvent(QMouseEvent *ev)
{
    // The flag is cleared before the callback runs. A release outside the button gives no click,
    // which lets the user back out of a press.
    const bool was = std::exchange(m_pressed, false);
    if (was && ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()))
        click();
    ev->accept();
}

#include "moc_chat_glyphs.cpp"
