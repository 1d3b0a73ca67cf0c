/*
 * Lays plain text out with wrapping inside words where needed, a line height factor and an
 * optional line limit. layOut does the work for measuring, listing and painting alike, so the
 * height given to the parent layout agrees with what paintEvent draws at the same width. The
 * setters only store a clamped value, then request a new geometry and a repaint.
 */
#include "ui/wrap_anywhere_label.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

WrapAnywhereLabel::WrapAnywhereLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes parent layouts ask heightForWidth, since the height depends on the wrapping.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapAnywhereLabel::setLineHeight(qreal factor)
{
    m_lineHeight = std::max<qreal>(factor, 1.0);
    updateGeometry();
    update();
}

void WrapAnywhereLabel::setMaximumLineCount(int lines)
{
    // Zero means no limit, and negative values become zero.
    m_maxLines = std::max(lines, 0);
    updateGeometry();
    update();
}

int WrapAnywhereLabel::layOut(int textWidth, QPainter *painter, QPointF origin, QStringList *lines) const
{
    const QString source = text();
    if (source.isEmpty())
        return 0;
    // Margins can leave a width of zero or less; one pixel still gives a layout.
    const int width = std::max(1, textWidth);
    QString t = source;
    // QTextLayout breaks at a line separator, not at a newline. The swap is one character for one,
    // so positions stay the same.
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(t, font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF fm(font());
    const qreal step = fm.height() * m_lineHeight;
    qreal y = 0;
    int count = 0;
    QString elided;
    qreal elidedTop = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Spare height is split above and below the line: a step of 30 and a line of 20 put its
        // top 5 down.
        const qreal top = y + (step - line.height()) / 2;
        line.setPosition(QPointF(0, top));
        y += std::max(step, line.height());
        ++count;
        // Cuts only when text remains after the last allowed line; a text that ends exactly there
        // gets no ellipsis.
        if (m_maxLines > 0 && count == m_maxLines && line.textStart() + line.textLength() < t.size()) {
            // The rest of this line's paragraph, cut where it leaves room for the ellipsis; a
            // line break stays a break, so the paragraphs after it are left out, not run in.
            const qsizetype start = line.textStart();
            const qsizetype lineBreak = t.indexOf(QChar::LineSeparator, start);
            const QString rest = t.mid(start, lineBreak < 0 ? -1 : lineBreak - start);
            const QString ellipsis(QChar(0x2026));
            // elidedText returns a fitting text unchanged, so the ellipsis is added by hand when
            // only later paragraphs are left out: "ab", newline, "cd" limited to one line gives
            // "ab…".
            elided = fm.horizontalAdvance(rest + ellipsis) <= width ? rest + ellipsis
                                                                   : fm.elidedText(rest, Qt::ElideRight, width);
            elidedTop = top;
            break;
        }
    }
    layout.endLayout();
    if (lines) {
        // The elided string replaces the last line laid out, so that line is skipped here and when
        // painting.
        const int whole = elided.isEmpty() ? layout.lineCount() : layout.lineCount() - 1;
        for (int i = 0; i < whole; ++i) {
            const QTextLine line = layout.lineAt(i);
            QString shown = t.mid(line.textStart(), line.textLength());
            // A line's length includes the separator that ended it.
            while (shown.endsWith(QChar::LineSeparator))
                shown.chop(1);
            *lines << shown;
        }
        if (!elided.isEmpty())
            *lines << elided;
    }
    if (painter) {
        const int drawn = elided.isEmpty() ? layout.lineCount() : layout.lineCount() - 1;
        for (int i = 0; i < drawn; ++i)
            layout.lineAt(i).draw(painter, origin);
        // drawText at a point takes the baseline, hence the ascent added to the line's top.
        if (!elided.isEmpty())
            painter->drawText(origin + QPointF(0, elidedTop + fm.ascent()), elided);
    }
    return int(std::ceil(y));
}

QStringList WrapAnywhereLabel::shownLines() const
{
    QStringList lines;
    layOut(contentsRect().width(), nullptr, {}, &lines);
    return lines;
}

int WrapAnywhereLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return layOut(width - m.left() - m.right(), nullptr, {}) + m.top() + m.bottom();
}

QSize WrapAnywhereLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    int natural = 0;
    const QFontMetrics fm(font());
    // The preferred width is that of the widest paragraph unwrapped.
    for (const QString &line : text().split(QLatin1Char('\n')))
        natural = std::max(natural, fm.horizontalAdvance(line));
    const int width = natural + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

QSize WrapAnywhereLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int line = int(std::ceil(QFontMetricsF(font()).height() * m_lineHeight));
    // One average character wide and one line high, so a parent layout may squeeze the label far
    // below its hint.
    return QSize(QFontMetrics(font()).averageCharWidth() + m.left() + m.right(), line + m.top() + m.bottom());
}

void WrapAnywhereLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QRect room = contentsRect();
    p.setClipRect(room);
    layOut(room.width(), &p, room.topLeft());
}
