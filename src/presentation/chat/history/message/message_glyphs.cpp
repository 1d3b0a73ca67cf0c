/*
 * Draws one monochrome icon into a rectangle with an already active painter. The box's side sets
 * the stroke width, and a canvas built over the painter, box and colour turns fractions of the box
 * into points, so one set of coordinates serves any size. The switch then issues the strokes of
 * the requested glyph. Only the error glyph replaces the pen and brush.
 */
#include "presentation/chat/history/message/message_glyphs.h"

#include "ui/glyph_canvas.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

void paintMessageGlyph(QPainter &p, MessageGlyph glyph, const QRectF &box, const QColor &colour)
{
    const qreal s = GlyphCanvas::sideOf(box);
    // Strokes are a twelfth of the side but at least 1.2: a side of 24 gives 2, while 12 would
    // give 1 and is raised to 1.2.
    const GlyphCanvas canvas(p, box, colour, std::max<qreal>(1.2, s / 12));
    const QRectF &r = canvas.box();
    const auto at = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    switch (glyph) {
    case MessageGlyph::document: {
        QPainterPath path;
        path.moveTo(at(0.25, 0.1));
        path.lineTo(at(0.6, 0.1));
        path.lineTo(at(0.78, 0.28));
        path.lineTo(at(0.78, 0.9));
        path.lineTo(at(0.25, 0.9));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(0.36, 0.5), at(0.66, 0.5));
        p.drawLine(at(0.36, 0.66), at(0.66, 0.66));
        break;
    }
    case MessageGlyph::download:
        p.drawLine(at(0.5, 0.15), at(0.5, 0.65));
        p.drawLine(at(0.3, 0.45), at(0.5, 0.65));
        p.drawLine(at(0.7, 0.45), at(0.5, 0.65));
        p.drawLine(at(0.2, 0.85), at(0.8, 0.85));
        break;
    case MessageGlyph::error:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(r.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        // The round cap matters twice: it softens the bar of the mark and makes drawPoint leave a
        // round dot as wide as the pen.
        p.setPen(QPen(theme::argb(theme::kWhite), std::max<qreal>(1.5, s / 8), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.26), at(0.5, 0.56));
        p.drawPoint(at(0.5, 0.74));
        break;
    case MessageGlyph::close:
        p.drawLine(at(0.22, 0.22), at(0.78, 0.78));
        p.drawLine(at(0.78, 0.22), at(0.22, 0.78));
        break;
    case MessageGlyph::back:
        p.drawLine(at(0.65, 0.15), at(0.3, 0.5));
        p.drawLine(at(0.3, 0.5), at(0.65, 0.85));
        break;
    case MessageGlyph::forward:
        p.drawLine(at(0.35, 0.15), at(0.7, 0.5));
        p.drawLine(at(0.7, 0.5), at(0.35, 0.85));
        break;
    case MessageGlyph::brokenImage:
        p.drawRoundedRect(QRectF(at(0.12, 0.18), at(0.88, 0.82)), s * 0.06, s * 0.06);
        p.drawLine(at(0.2, 0.72), at(0.42, 0.48));
        p.drawLine(at(0.42, 0.48), at(0.55, 0.62));
        p.drawLine(at(0.62, 0.18), at(0.48, 0.82));
        break;
    case MessageGlyph::search:
        p.drawEllipse(QRectF(at(0.15, 0.15), at(0.65, 0.65)));
        p.drawLine(at(0.6, 0.6), at(0.85, 0.85));
        break;
    case MessageGlyph::group:
        p.drawEllipse(QRectF(at(0.3, 0.15), at(0.62, 0.47)));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. Only the
        // upper half is drawn, from 0.55 down to 0.85, so the rectangle may reach past the box to
        // 1.15.
        p.drawArc(QRectF(at(0.15, 0.55), at(0.77, 1.15)), 0, 180 * 16);
        // Runs from -60 to 180 degrees and leaves the lower left open, where the front figure
        // stands.
        p.drawArc(QRectF(at(0.58, 0.22), at(0.84, 0.48)), -60 * 16, 240 * 16);
        break;
    }
}
