/*
 * Draws a one-line link and gives its widget a fixed size worked out from the text. Measuring and
 * painting share the font and padding, so a change to one must be matched in the other.
 */
#include "presentation/auth/link_text.h"

#include "ui/pexo_app_glyphs.h"
#include "ui/theme.h"

#include <QPainter>

namespace {
constexpr int kLinkSize = 13;
constexpr int kArrowRoom = 18;
constexpr int kArrowSize = 14;
constexpr int kRingRadius = 6;
} // namespace

LinkText::LinkText(const QString &text, bool withArrow, QWidget *parent)
    : KeyControl(parent), m_text(text), m_arrow(withArrow)
{
    setObjectName("link");
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::plainFont(kLinkSize));
    // Comes after setFont because sizeHint measures with the widget's current font.
    setFixedSize(sizeHint());
    setFocusRing(kRingRadius);
}

QSize LinkText::sizeHint() const
{
    const int w = fontMetrics().horizontalAdvance(m_text) + (m_arrow ? kArrowRoom : 0);
    return QSize(w + 2 + 2 * kPadH, fontMetrics().height() + 4 + 2 * kPadV);
}

void LinkText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect inner = rect().adjusted(kPadH, kPadV, -kPadH, -kPadV);
    p.setFont(font());
    p.setPen(theme::argb(theme::kAccent));
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, m_text);
    if (m_arrow) {
        // For a text 78 wide the arrow starts at 4 + 78 + 3 = 85 and ends at 99, inside the 78 +
        // 18 + 2 + 8 = 106 of sizeHint.
        const int x = inner.left() + fontMetrics().horizontalAdvance(m_text) + 3;
        paintGlyph(p, Glyph::arrowRight, QRectF(x, (height() - kArrowSize) / 2.0, kArrowSize, kArrowSize),
                   theme::argb(theme::kAccent));
    }
}


#include "moc_link_text.cpp"
