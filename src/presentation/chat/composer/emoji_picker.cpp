/*
 * Shows a floating panel with a scrollable grid of emoji and hands the picked one to a callback.
 * show() replaces the open panel, places the new one over its anchor and registers it as a popup.
 * A click in the grid is turned into an index, which choose() turns into the emoji text before it
 * closes the panel. While open, the panel filters its host's events so that follow() can keep it
 * at the anchor. The static s_open names the live panel, and follow() ignores a panel that is not
 * the one recorded there.
 */
#include "presentation/chat/composer/emoji_picker.h"

#include "presentation/chat/composer/composer_style.h"
#include "presentation/chat/composer/composer_overlay.h"
#include "ui/layer_stack.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
using namespace composer_style::emoji;

// The emoji laid out in wrapped rows; one painted widget instead of 90 buttons.
class EmojiGrid : public QWidget {
public:
    // The cell size is settled once, from the widest emoji in the chosen font, and the layout, the
    // painting and the hit test all build on it.
    explicit EmojiGrid(std::function<void(int)> onPick, QWidget *parent) : QWidget(parent), m_onPick(std::move(onPick))
    {
        QFont f = font();
        f.setFamilies(emojiFontFamilies());
        f.setPixelSize(kEmojiPx);
        setFont(f);
        const QFontMetrics fm(f);
        int advance = kEmojiPx;
        for (const QString &e : emojiList())
            advance = qMax(advance, fm.horizontalAdvance(e));
        // Fallback fonts report odd metrics for emoji; the cell stays near the glyph size.
        m_cell = qBound(kEmojiPx, qMax(advance, fm.height()), kEmojiPx + 8);
        setCursor(Qt::PointingHandCursor);
        setMouseTracking(true);
    }
    // n cells need n - 1 gaps, so one gap is added to the width before dividing by cell plus gap.
    // With a margin of 10, a gap of 4 and cells of 30, a width of 156 gives (156 - 20 + 4) / 34 =
    // 4 columns. At least one column is kept, since other code divides by the result.
    int columns() const { return qMax(1, (width() - 2 * kGridMargin + kGap) / (m_cell + kGap)); }
    QRect cellRect(int i) const
    {
        // Cells fill row by row: with 4 columns, index 5 lands in column 1 of row 1, both counted
        // from zero.
        const int c = columns();
        return QRect(kGridMargin + (i % c) * (m_cell + kGap), kGridMargin + (i / c) * (m_cell + kGap), m_cell, m_cell);
    }
    int heightFor(int w) const
    {
        // The same formula as columns(), for a given width; the two must stay in step or the last
        // rows are cut off.
        const int c = qMax(1, (w - 2 * kGridMargin + kGap) / (m_cell + kGap));
        // Division rounded up: 90 emoji in 8 columns give 97 / 8 = 12 rows, the last one partly
        // filled.
        const int rows = int((emojiList().size() + c - 1) / c);
        return 2 * kGridMargin + rows * m_cell + (rows - 1) * kGap;
    }

protected:
    // The scroll area sets the width and this answers with the height it needs. The height depends
    // on the width alone, so the resize it causes settles at once.
    void resizeEvent(QResizeEvent *) override { setMinimumHeight(heightFor(width())); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        const auto &list = emojiList();
        for (int i = 0; i < list.size(); ++i)
            p.drawText(cellRect(i), Qt::AlignCenter, list[i]);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const auto &list = emojiList();
        for (int i = 0; i < list.size(); ++i) {
            // A click in a gap or in the margin lies in no cell and picks nothing.
            if (cellRect(i).contains(e->pos())) {
                auto cb = m_onPick;
                cb(i);
                return;
            }
        }
    }

private:
    std::function<void(int)> m_onPick;
    int m_cell = kEmojiPx;
};
} // namespace

QStringList emojiFontFamilies()
{
    return theme::emojiFontFamilies() << theme::fontFamily();
}

QPointer<EmojiPickerOverlay> EmojiPickerOverlay::s_open;

EmojiPickerOverlay *EmojiPickerOverlay::current() { return s_open.data(); }

void EmojiPickerOverlay::hide()
{
    if (s_open) {
        EmojiPickerOverlay *o = s_open;
        // Cleared before the panel is hidden, so a nested call does nothing.
        s_open = nullptr;
        // The panel lives on until the event loop deletes it; without the filter it no longer
        // reacts to its host in that time.
        if (o->parentWidget())
            o->parentWidget()->removeEventFilter(o);
        o->QWidget::hide();
        o->deleteLater();
    }
}

void EmojiPickerOverlay::show(QWidget *anchor, std::function<void(const QString &)> onSelected)
{
    hide();
    QWidget *host = overlayHostFor(anchor);
    if (!host)
        return;
    auto *o = new EmojiPickerOverlay(host, anchor, std::move(onSelected));
    // Must be set before follow(), which returns at once for a panel that is not s_open.
    s_open = o;
    // Stacked as a popup, but Escape leaves it open and the composer keeps the keys: it closes
    // by a pick, a press outside it or its button only.
    ui::LayerStack::joinPopup(o, anchor, ui::PopupOptions{[] { EmojiPickerOverlay::hide(); }, false, false});
    o->follow();
    o->QWidget::show();
}

EmojiPickerOverlay::EmojiPickerOverlay(QWidget *host, QWidget *anchor, std::function<void(const QString &)> onSelected)
    : QWidget(host), m_anchor(anchor), m_onSelected(std::move(onSelected))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kHeight);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0, 2);
    shadow->setColor(theme::argb(theme::withAlpha(theme::kBlack, kShadowAlpha)));
    setGraphicsEffect(shadow);

    auto *scroll = new QScrollArea(this);
    // The fixed panel height includes the arrow, so the scroll area gives up the arrow's height as
    // well as both margins.
    scroll->setGeometry(kBoxMargin, kBoxMargin, kWidth - 2 * kBoxMargin, kHeight - kArrowH - 2 * kBoxMargin);
    scroll->setFrameShape(QFrame::NoFrame);
    // The composer keeps the keyboard while the panel is used.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;} QScrollArea > QWidget > QWidget{background:%1;}").arg(theme::cssColor(theme::kWhite)));
    m_grid = new EmojiGrid([this](int i) { choose(i); }, scroll);
    scroll->setWidget(m_grid);
    new OutsidePressWatcher(this, [] { EmojiPickerOverlay::hide(); }, false);
    host->installEventFilter(this);
}

// The rectangle is in the grid's own coordinates, so the scroll position is not part of it. The
// cast holds because the constructor puts nothing but an EmojiGrid in m_grid.
QRect EmojiPickerOverlay::cellRect(int index) const
{
    return static_cast<const EmojiGrid *>(m_grid)->cellRect(index);
}

void EmojiPickerOverlay::follow()
{
    if (s_open != this)
        return;
    // The anchor can be destroyed before the host. The panel is then only hidden, and stays in
    // s_open until the next hide() or show().
    if (!m_anchor || !parentWidget()) {
        QWidget::hide();
        return;
    }
    const QPoint topLeft = m_anchor->mapTo(parentWidget(), QPoint(0, 0));
    // An anchor whose top is at 600 puts the panel at 600 - 360 = 240, so it ends at 590, 10
    // pixels above. The arrow tip is at half the width, 190 - 173 = 17 pixels right of the
    // anchor's left edge.
    move(topLeft.x() - kOffsetLeft, topLeft.y() - kOffsetUp);
    setVisible(m_anchor->isVisible());
}

bool EmojiPickerOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // A layout request counts too, as a new layout can move the anchor while the host keeps its
    // size.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        follow();
    return QWidget::eventFilter(watched, event);
}

void EmojiPickerOverlay::choose(int index)
{
    const auto &list = emojiList();
    if (index < 0 || index >= list.size())
        return;
    // The callback may close this panel, so it runs from a copy. The hide() after it closes
    // whichever panel is open by then.
    auto cb = m_onSelected;
    const QString emoji = list[index];
    if (cb)
        cb(emoji);
    hide();
}

void EmojiPickerOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, width(), height() - kArrowH);
    QPainterPath path;
    path.addRoundedRect(box, kBoxRadius, kBoxRadius);
    const qreal cx = width() / 2.0;
    QPainterPath arrow;
    arrow.moveTo(cx - kArrowW / 2.0, box.bottom());
    arrow.lineTo(cx + kArrowW / 2.0, box.bottom());
    arrow.lineTo(cx, box.bottom() + kArrowH);
    arrow.closeSubpath();
    // Box and arrow are joined into one shape and filled once; the tip touches the widget's bottom
    // edge.
    p.fillPath(path.united(arrow), theme::argb(theme::kWhite));
}

#include "moc_emoji_picker.cpp"
