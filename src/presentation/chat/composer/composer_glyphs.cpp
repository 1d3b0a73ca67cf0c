/*
 * Draws each icon from coordinates given as fractions of the canvas, so one set of numbers serves
 * every size. Two lookups give a document kind its icon and its tile colour; a caller draws the
 * tile in that colour and then passes the icon to the paint function. A new document kind needs a
 * case in both lookups, and a new icon needs one in the paint switch.
 */
#include "presentation/chat/composer/composer_glyphs.h"

#include "presentation/chat/composer/composer_style.h"
#include "ui/glyph_canvas.h"

#include <QPainter>
#include <QPainterPath>

void paintComposerGlyph(QPainter &p, ComposerGlyph glyph, const QRectF &box, const QColor &color)
{
    // Radii, dot sizes and the label's font are plain lengths that bypass the canvas helpers, so
    // they are multiplied by the side themselves.
    const qreal s = GlyphCanvas::sideOf(box);
    // The width follows the side but has a floor of 1.2: a side of 28 gives 2.0, while 14 would
    // give 1.0 and is raised to 1.2.
    const GlyphCanvas canvas(p, box, color, qMax<qreal>(1.2, s / 14.0));
    const auto at = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    const auto rect = [&canvas](qreal x, qreal y, qreal w, qreal h) { return canvas.rect(x, y, w, h); };
    switch (glyph) {
    case ComposerGlyph::smiley:
        p.drawEllipse(rect(0.1, 0.1, 0.8, 0.8));
        p.setBrush(color);
        p.drawEllipse(at(0.36, 0.4), s * 0.04, s * 0.04);
        p.drawEllipse(at(0.64, 0.4), s * 0.04, s * 0.04);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 200 and spanning 140 ends at 340, which passes the bottom at 270 and so
        // curves as a smile.
        p.drawArc(rect(0.3, 0.35, 0.4, 0.35), 200 * 16, 140 * 16);
        break;
    case ComposerGlyph::image:
        p.drawRoundedRect(rect(0.12, 0.16, 0.76, 0.68), s * 0.06, s * 0.06);
        p.drawEllipse(at(0.36, 0.38), s * 0.06, s * 0.06);
        p.drawPolyline(QPolygonF{at(0.16, 0.76), at(0.42, 0.52), at(0.58, 0.66), at(0.68, 0.56), at(0.86, 0.74)});
        break;
    case ComposerGlyph::folder: {
        QPainterPath path;
        path.moveTo(at(0.1, 0.26));
        path.lineTo(at(0.38, 0.26));
        path.lineTo(at(0.46, 0.34));
        path.lineTo(at(0.86, 0.34));
        path.lineTo(at(0.86, 0.8));
        path.lineTo(at(0.1, 0.8));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(0.1, 0.44), at(0.86, 0.44));
        break;
    }
    case ComposerGlyph::assignment:
        p.drawRoundedRect(rect(0.2, 0.16, 0.6, 0.72), s * 0.05, s * 0.05);
        p.drawLine(at(0.34, 0.42), at(0.66, 0.42));
        p.drawLine(at(0.34, 0.56), at(0.66, 0.56));
        p.drawLine(at(0.34, 0.7), at(0.54, 0.7));
        // The clip spans 0.1 to 0.22 in height, so it straddles the sheet's top edge at 0.16.
        p.drawRect(rect(0.4, 0.1, 0.2, 0.12));
        break;
    case ComposerGlyph::close:
        p.drawLine(at(0.3, 0.3), at(0.7, 0.7));
        p.drawLine(at(0.7, 0.3), at(0.3, 0.7));
        break;
    case ComposerGlyph::upload:
        p.drawLine(at(0.5, 0.2), at(0.5, 0.66));
        // The arrow head's tip is the same point as the top of the shaft; move them together.
        p.drawPolyline(QPolygonF{at(0.32, 0.38), at(0.5, 0.2), at(0.68, 0.38)});
        p.drawPolyline(QPolygonF{at(0.18, 0.62), at(0.18, 0.82), at(0.82, 0.82), at(0.82, 0.62)});
        break;
    case ComposerGlyph::pdf: {
        p.drawRoundedRect(rect(0.2, 0.12, 0.6, 0.76), s * 0.05, s * 0.05);
        QFont f = p.font();
        // The label scales with the icon, and the cast truncates: a side of 24 gives 6.24, so 6
        // px.
        f.setPixelSize(int(s * 0.26));
        f.setBold(true);
        p.setFont(f);
        p.drawText(rect(0.2, 0.3, 0.6, 0.4), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    }
    case ComposerGlyph::table:
    case ComposerGlyph::grid:
        p.drawRect(rect(0.18, 0.2, 0.64, 0.6));
        p.drawLine(at(0.18, 0.4), at(0.82, 0.4));
        p.drawLine(at(0.18, 0.6), at(0.82, 0.6));
        p.drawLine(at(0.4, 0.2), at(0.4, 0.8));
        // The second divider turns two columns into three of nearly equal width: 0.22, 0.21 and
        // 0.21.
        if (glyph == ComposerGlyph::grid)
            p.drawLine(at(0.61, 0.2), at(0.61, 0.8));
        break;
    case ComposerGlyph::slideshow:
        p.drawRect(rect(0.14, 0.2, 0.72, 0.56));
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(0.44, 0.36), at(0.62, 0.48), at(0.44, 0.6)});
        break;
    case ComposerGlyph::description:
    case ComposerGlyph::article:
    case ComposerGlyph::file: {
        QPainterPath path;
        path.moveTo(at(0.22, 0.1));
        path.lineTo(at(0.6, 0.1));
        path.lineTo(at(0.78, 0.28));
        path.lineTo(at(0.78, 0.9));
        path.lineTo(at(0.22, 0.9));
        path.closeSubpath();
        p.drawPath(path);
        // The three kinds share the page with its cut corner. A plain file stays blank, and the
        // last text line stops at 0.66 for an article but at 0.52 for a description.
        if (glyph != ComposerGlyph::file) {
            p.drawLine(at(0.34, 0.46), at(0.66, 0.46));
            p.drawLine(at(0.34, 0.6), at(0.66, 0.6));
            p.drawLine(at(0.34, 0.74), at(glyph == ComposerGlyph::article ? 0.66 : 0.52, 0.74));
        }
        break;
    }
    }
}

ComposerGlyph documentGlyph(DocumentType t)
{
    // There is no default case, so a compiler that checks enum switches can point out a new kind.
    // An unknown kind leaves the switch and gets the plain file icon.
    switch (t) {
    case DocumentType::text: return ComposerGlyph::description;
    case DocumentType::word: return ComposerGlyph::article;
    case DocumentType::excel: return ComposerGlyph::table;
    case DocumentType::powerpoint: return ComposerGlyph::slideshow;
    case DocumentType::pdf: return ComposerGlyph::pdf;
    case DocumentType::csv: return ComposerGlyph::grid;
    case DocumentType::unknown: break;
    }
    return ComposerGlyph::file;
}

QRgb documentColor(DocumentType t)
{
    using namespace composer_style::documents;
    switch (t) {
    case DocumentType::text: return kText;
    case DocumentType::word: return kWord;
    case DocumentType::excel: return kExcel;
    case DocumentType::powerpoint: return kPowerpoint;
    case DocumentType::pdf: return kPdf;
    case DocumentType::csv: return kCsv;
    case DocumentType::unknown: break;
    }
    return kOther;
}
