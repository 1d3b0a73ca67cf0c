/*
 * Paints a tinted, framed layer with a centred card, an upload icon above a line of text; it
 * starts hidden and nothing here shows or sizes it.
 */
#include "presentation/chat/composer/composer_drop_overlay.h"

#include "presentation/chat/composer/composer_glyphs.h"
#include "presentation/chat/composer/composer_style.h"
#include "ui/theme.h"

#include <QPainter>

using namespace composer_style::bar;

ComposerDropOverlay::ComposerDropOverlay(QWidget *parent) : QWidget(parent)
{
    // The layer lies over other widgets, so mouse events have to pass through to them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void ComposerDropOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kAccent), 2));
    p.setBrush(QColor::fromRgba(kOverlayTint));
    // The 2 px pen is centred on the outline, so insetting by 1 keeps the whole stroke inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    const QRect card(width() / 2 - kDropCardW / 2, height() / 2 - kDropCardH / 2, kDropCardW, kDropCardH);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kDropShadow));
    // Painted before the card, so only the 2 px below its edge stays visible.
    p.drawRoundedRect(card.translated(0, 2), 10, 10);
    p.setBrush(theme::argb(theme::kWhite));
    p.drawRoundedRect(card, 10, 10);
    paintComposerGlyph(p, ComposerGlyph::upload,
                       QRectF(card.left() + (kDropCardW - kDropIcon) / 2, card.top() + 8, kDropIcon, kDropIcon),
                       QColor::fromRgba(kAccent));
    QFont f = font();
    f.setPixelSize(kDropPx);
    p.setFont(f);
    p.setPen(QColor::fromRgba(kDropText));
    p.drawText(QRect(card.left(), card.top() + 38, card.width(), 26), Qt::AlignCenter, QStringLiteral("释放以添加文件/图片"));
}
