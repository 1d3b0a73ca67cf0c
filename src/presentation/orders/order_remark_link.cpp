/*
 * Shows the remark link of an order header and, on a click or a key press, a popover with the
 * remark's texts. setTexts stores both texts and decides whether the link reacts; showRemarkMenu
 * later builds the popover from what is stored at that moment. The popover is a child of the
 * window rather than of the link, so the link has to take it down itself. Closing from a press
 * beside the box, from the layer stack or from the link's destructor ends in disposeRemarkOverlay.
 */
#include "presentation/orders/order_remark_link.h"

#include "presentation/orders/order_glyphs.h"
#include "presentation/orders/order_header_elements.h"
#include "presentation/orders/order_style.h"
#include "ui/keyboard_focus.h"
#include "ui/layer_stack.h"
#include "ui/theme.h"
#include "ui/wrap_anywhere_label.h"
#include "utils/lifetime.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kRemarkSize = 13;
constexpr int kRemarkIconSize = 12;
constexpr qreal kRemarkRingRadius = 4;

constexpr int kPopoverInset = 12;
constexpr int kPopoverTextSize = 13;
constexpr qreal kPopoverLineHeight = 1.4;
constexpr int kPopoverShadowBlur = 24; // elevation 12

} // namespace

RemarkLink::RemarkLink(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_label = order_ui::plainLabel(QString(), kRemarkSize, order_style::kFaintText, QFont::Normal, this);
    m_label->setObjectName("remarkLabel");
    QFont f = m_label->font();
    f.setUnderline(true);
    m_label->setFont(f);
    row->addWidget(m_label);
    m_icon = new OrderGlyphView(OrderGlyph::arrowDownCircle, theme::argb(order_style::kFaintText), kRemarkIconSize, this);
    row->addWidget(m_icon);
    // The keys open the remark too, while there is one.
    KeyboardFocus *keys = KeyboardFocus::follow(this);
    keys->ringEdges(kRemarkRingRadius);
    keys->setOnPress([this] { showRemarkMenu(); });
}

RemarkLink::~RemarkLink()
{
    // The popover belongs to the window and would outlive the link, so it is taken down here.
    disposeRemarkOverlay();
}

// A popover that is already open keeps its texts, as the new ones are read at the next opening.
// Label, icon, cursor and focus all follow m_clickable and must change together.
void RemarkLink::setTexts(const QString &shown, const std::optional<QString> &other)
{
    m_shown = shown;
    m_other = other;
    m_clickable = order_ui::hasRemark(shown, other);
    m_label->setText(m_clickable ? QStringLiteral("备注") : QStringLiteral("无备注"));
    m_icon->setVisible(m_clickable);
    setCursor(m_clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Without a remark the link leaves the tab chain, so the keyboard cannot land on something
    // inert.
    setFocusPolicy(m_clickable ? Qt::TabFocus : Qt::NoFocus);
}

QString RemarkLink::text() const
{
    return m_label->text();
}

void RemarkLink::mouseReleaseEvent(QMouseEvent *e)
{
    // The release must fall inside the link, so a press dragged off it opens nothing.
    if (e->button() == Qt::LeftButton && m_clickable && rect().contains(e->position().toPoint()))
        showRemarkMenu();
}

void RemarkLink::showRemarkMenu()
{
    // A second call while the popover is open does nothing. m_menu is a QPointer, so it also reads
    // null once the window has destroyed the popover.
    if (!m_clickable || m_menu || !isVisible())
        return;
    QWidget *win = window();
    // Window coordinates are needed because the popover is laid out inside a widget that covers
    // the window.
    const QRect anchor(m_label->mapTo(win, QPoint(0, 0)), m_label->size());
    // Not a QPointer: the layer stack may call this from ~QWidget, past ~RemarkLink.
    const auto dismiss = utils::guarded(m_alive.guard(), [this] { disposeRemarkOverlay(); });
    m_menu = new RemarkDropdownMenu(anchor, dismiss, m_other, m_shown, win);
    ui::LayerStack::joinPopup(m_menu, this, ui::PopupOptions{dismiss, true, true});
    m_menu->show();
}

void RemarkLink::disposeRemarkOverlay()
{
    // Dismissal can come from the menu's own mouse handler, so deleting it at once would destroy
    // an object still in use. It is hidden now and deleted from the event loop. Clearing m_menu
    // lets the link open a new popover before that happens.
    if (m_menu) {
        m_menu->hide();
        m_menu->deleteLater();
    }
    m_menu = nullptr;
}

RemarkDropdownMenu::RemarkDropdownMenu(const QRect &anchor, std::function<void()> onDismiss,
                                       const std::optional<QString> &struck, const QString &current, QWidget *window)
    : QWidget(window), m_onDismiss(std::move(onDismiss))
{
    setObjectName("remarkDropdownMenu");
    setGeometry(window->rect());
    m_content = new QWidget(this);
    m_content->setObjectName("remarkContent");
    auto *col = new QVBoxLayout(m_content);
    // The box includes the arrow on its top side, so the text starts an arrow's height lower than
    // the plain inset.
    col->setContentsMargins(kPopoverInset, int(order_ui::kArrowHeight) + kPopoverInset, kPopoverInset, kPopoverInset);
    col->setSpacing(0);
    const auto addText = [&](const QString &text, bool strike) {
        auto *l = new WrapAnywhereLabel(m_content);
        l->setObjectName(strike ? "remarkStruck" : "remarkCurrent");
        l->setText(text);
        QFont f = theme::font(kPopoverTextSize);
        f.setStrikeOut(strike);
        l->setFont(f);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, theme::argb(strike ? order_style::kFaintText : order_style::kPopoverText));
        l->setPalette(pal);
        l->setLineHeight(kPopoverLineHeight);
        col->addWidget(l);
    };
    // The struck text stands above the current one, with a gap of 8. If it is absent or empty,
    // neither the label nor the gap is added.
    if (struck && !struck->isEmpty()) {
        addText(*struck, true);
        col->addSpacing(8);
    }
    if (!current.isEmpty())
        addText(current, false);
    const int width = order_ui::kPopoverWidth;
    m_content->setFixedWidth(width);
    // The height of wrapped text depends on the width, so the width is fixed first. heightForWidth
    // gives no positive value when the layout has no such dependency; the size hint serves then.
    const int height = m_content->heightForWidth(width) > 0 ? m_content->heightForWidth(width)
                                                            : m_content->sizeHint().height();
    // QRect::center rounds down to a whole pixel. An anchor at x 100 and 41 wide has center 120,
    // and the added half gives its true middle, 120.5.
    const int left = order_ui::popoverLeft(anchor.center().x() + 0.5, window->width());
    // QRect::bottom is the last row inside the anchor: top 100 and height 18 give 117, so the gap
    // is counted from 118.
    m_box = QRect(left, anchor.bottom() + 1 + order_ui::kPopoverGap, width, height);
    m_content->setGeometry(m_box);
    // The tip is measured from the box's left edge, so it points at the link wherever popoverLeft
    // puts the box. A middle of 120.5 and a left of 20 give 100.5.
    m_tipX = anchor.center().x() + 0.5 - left;
}

QStringList RemarkDropdownMenu::shownTexts() const
{
    QStringList out;
    for (QLabel *l : m_content->findChildren<QLabel *>())
        out << l->text();
    return out;
}

void RemarkDropdownMenu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = order_ui::arrowMenuPath(QSizeF(m_box.size()), m_tipX).translated(m_box.topLeft());
    // A soft shadow in a few widening rings under the white outline.
    for (int i = kPopoverShadowBlur / 4; i >= 1; --i) {
        QColor c = theme::argb(order_style::kShadow);
        // A blur of 24 makes six rings, 12 down to 2 pixels wide and shifted down by 3 to 0.5.
        // Each has 0.8 / 6 of the shadow's alpha; where they overlap near the outline they add up
        // to the darkest part.
        c.setAlphaF(c.alphaF() / (kPopoverShadowBlur / 4.0) * 0.8);
        p.setPen(QPen(c, i * 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path.translated(0, i / 2.0));
    }
    // The white fill comes last because it has to cover the inner half of the ring strokes.
    p.setPen(Qt::NoPen);
    p.setBrush(theme::argb(theme::kWhite));
    p.drawPath(path);
}

void RemarkDropdownMenu::keyPressEvent(QKeyEvent *e)
{
    e->accept();
}

void RemarkDropdownMenu::mousePressEvent(QMouseEvent *e)
{
    // m_box includes the strip beside the arrow tip, so a press there counts as inside and leaves
    // the popover open.
    if (m_box.contains(e->position().toPoint()))
        return;
    if (m_onDismiss)
        m_onDismiss();
}
