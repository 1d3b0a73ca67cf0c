/*
 * Shapes a single line of text once and paints it from the kept result. draw asks layout for the
 * cached QTextLayout, which lay rebuilds when an input differs, and passes it to drawIn, which
 * only places and clips it. The rectangle and alignment are not cache inputs, so moving the text
 * costs no new layout. draw does not consult drawsAsDrawText; that choice stays with the caller.
 */
#include "ui/shaped_text.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTextOption>

bool ShapedText::drawsAsDrawText(const QString &text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('&') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator || c == QLatin1Char('\t') || c.unicode() == 0x9c)
            return false;
    return !text.isRightToLeft();
}

std::unique_ptr<QTextLayout> ShapedText::lay(QPainter &p, const QFont &font, const QString &text)
{
    auto layout = std::make_unique<QTextLayout>(text, font, p.device());
    // QTextLayout normally drops most of its shaping data at endLayout; kept here, later draws
    // need not shape the text again.
    layout->setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(p.layoutDirection());
    layout->setTextOption(option);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000); // one line, unwrapped
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    return layout;
}

void ShapedText::drawIn(QPainter &p, const QTextLayout &layout, const QRect &r, Qt::Alignment align)
{
    const QTextLine line = layout.lineAt(0);
    if (!line.isValid())
        return;
    const qreal height = line.ascent() + line.descent();
    // drawText clips to its rectangle what does not fit in it.
    const bool overflows = line.horizontalAdvance() > r.width() || line.height() > r.height();
    if (overflows) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
    }
    // With a rectangle 100 wide and a line advancing 60, right alignment shifts by 40 and centring
    // by 20. Top and left match no branch and shift nothing.
    QPointF at(r.x(), r.y());
    if (align & Qt::AlignBottom)
        at.ry() += r.height() - height;
    else if (align & Qt::AlignVCenter)
        at.ry() += (r.height() - height) / 2;
    if (align & Qt::AlignRight)
        at.rx() += r.width() - line.horizontalAdvance();
    else if (align & Qt::AlignHCenter)
        at.rx() += (r.width() - line.horizontalAdvance()) / 2;
    line.draw(&p, at);
    if (overflows)
        p.restore();
}

const QTextLayout *ShapedText::layout(QPainter &p, const QFont &font, const QString &text)
{
    // An empty text leaves the cached layout and its key as they were.
    if (text.isEmpty())
        return nullptr;
    const int dpi = p.device() ? p.device()->logicalDpiY() : 0;
    if (!m_layout || dpi != m_dpi || p.layoutDirection() != m_direction || text != m_text || font != m_font) {
        m_layout = lay(p, font, text);
        m_text = text;
        m_font = font;
        m_dpi = dpi;
        m_direction = p.layoutDirection();
    }
    return m_layout.get();
}

void ShapedText::draw(QPainter &p, const QRect &r, Qt::Alignment align, const QFont &font, const QString &text)
{
    if (const QTextLayout *l = layout(p, font, text))
        drawIn(p, *l, r, align);
}
