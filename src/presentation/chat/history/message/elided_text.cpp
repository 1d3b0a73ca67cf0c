/*
 * Wraps plain text to the widget's width and ends the last permitted line in an ellipsis when text
 * is left over. Both heightForWidth and paintEvent take their lines from linesFor, so the height
 * asked for matches what is drawn at that width.
 */
#include "presentation/chat/history/message/elided_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

ElidedText::ElidedText(QString text, int maxLines, QFont font, QColor colour, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_maxLines(std::max(1, maxLines)), m_colour(std::move(colour))
{
    m_shown = m_text;
    // With maxLines 2 at most 600 UTF-16 units are kept, which bounds the layout work for very
    // long texts.
    const int most = m_maxLines * kLineLength;
    if (m_shown.size() > most) {
        // A cut after a high surrogate would split a character in two, so it moves back by one
        // unit.
        const int cut = m_shown.at(most - 1).isHighSurrogate() ? most - 1 : most;
        m_shown = m_shown.left(cut) + QStringLiteral("…");
    }
    setFont(font);
    QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
    p.setHeightForWidth(true);
    setSizePolicy(p);
}

QStringList ElidedText::linesFor(int width) const
{
    QStringList out;
    if (width <= 0)
        return out;
    const QFontMetrics fm(font());
    const QStringList paragraphs = m_shown.split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], font());
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            const QString piece = paragraphs[p].mid(line.textStart(), line.textLength());
            // The last permitted line. With maxLines 1, "ab\ncd" has more to show, and "ab" is
            // drawn as "ab…".
            if (out.size() == m_maxLines - 1) {
                const bool more = line.textStart() + line.textLength() < paragraphs[p].size() || p + 1 < paragraphs.size();
                const QString rest = paragraphs[p].mid(line.textStart());
                // A word too long to break also ends in an ellipsis instead of running past the edge.
                const bool tooWide = fm.horizontalAdvance(piece) > width;
                // The added ellipsis marks the cut even when the rest of the paragraph fits the
                // width and elidedText would leave it unchanged.
                out << (more ? fm.elidedText(rest + QStringLiteral("…"), Qt::ElideRight, width)
                             : tooWide ? fm.elidedText(piece, Qt::ElideRight, width) : piece);
                layout.endLayout();
                return out;
            }
            out << piece;
        }
        layout.endLayout();
    }
    return out;
}

int ElidedText::heightForWidth(int width) const
{
    const QFontMetrics fm(font());
    return std::max(1, int(linesFor(width).size())) * fm.lineSpacing();
}

QSize ElidedText::sizeHint() const
{
    // The widest paragraph without wrapping, plus one spare pixel.
    const QFontMetrics fm(font());
    int w = 0;
    for (const auto &l : m_shown.split(QLatin1Char('\n')))
        w = std::max(w, fm.horizontalAdvance(l));
    return {w + 1, heightForWidth(w + 1)};
}

QSize ElidedText::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("……")), fm.lineSpacing()};
}

void ElidedText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(m_colour);
    p.setFont(font());
    const QFontMetrics fm(font());
    // drawText takes the baseline, so the first line starts one ascent down.
    int y = fm.ascent();
    for (const auto &line : linesFor(width())) {
        p.drawText(0, y, line);
        y += fm.lineSpacing();
    }
}

#include "moc_elided_text.cpp"
