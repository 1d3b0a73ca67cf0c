/*
 * Builds both menus from the same parts: a MenuLayer child covering the window, a MenuSurface card
 * on it, and a column of rows whose clickable ones are also registered with ui::MenuKeys. Each
 * show() first dismisses the open menu of its kind, works out the place from the number of rows,
 * then builds the card and shows the layer. Clicks and keys both end in a row's activate(), while
 * a press outside the card ends in dismiss(). The pointers to the open layer and card are shared
 * state, cleared at once on dismissal although the widgets are deleted later.
 */
#include "ui/popup_menu.h"

#include "ui/layer_stack.h"
#include "ui/menu_keys.h"
#include "ui/theme.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Popup body
constexpr int kBodyRadius = 10;
// Twice this is menu_geometry::kPopupInnerSpace (12), and kItemHeight plus two kItemMarginV is
// kPopupItemExtent (30). Change them together, or the place computed for the popup no longer fits
// its size.
constexpr int kBodyPadV = 6;
constexpr int kBodyShadowAlpha = 20; // 8 % black
constexpr int kBodyShadowOffset = 4;
constexpr int kBodyShadowBlur = 12;
constexpr int kItemMarginH = 6;
constexpr int kItemMarginV = 1;
constexpr int kItemHeight = 28;
constexpr int kItemPadH = 8;
constexpr int kItemFont = 13;
constexpr int kItemRadius = 6;
constexpr int kDotSize = 8;
constexpr quint32 kHover = theme::kAccent;
constexpr quint32 kDotColor = theme::kDot;
constexpr quint32 kBorderColor = theme::kBorder;

// Context menu
constexpr int kSurfaceRadius = 8;
constexpr int kSurfacePadV = 6;
constexpr int kMenuItemMarginH = 8;
constexpr int kMenuItemMarginV = 1;
constexpr int kMenuItemPadH = 8;
constexpr int kMenuItemFont = 14;
constexpr int kElevationAlpha = 50;
constexpr int kElevationBlur = 8;
constexpr int kElevationOffset = 2;

// A transparent layer over the whole window; a press on it closes its menu. It stacks above
// what it was opened from (a dialog too) and has the keys while it is open; Escape closes it.
class MenuLayer : public QWidget {
public:
    MenuLayer(QWidget *opener, std::function<void()> onTap) : QWidget(opener->window()), m_onTap(std::move(onTap))
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(parentWidget()->rect());
        // The layer is not in a layout, so it watches the window and takes over each new size
        // itself.
        parentWidget()->installEventFilter(this);
        ui::LayerStack::joinPopup(this, opener, ui::PopupOptions{m_onTap, true, true});
    }

protected:
    void mousePressEvent(QMouseEvent *ev) override
    {
        ev->accept();
        if (m_onTap)
            m_onTap();
    }
    // The page below gets none of the keys typed while the menu is open.
    void keyPressEvent(QKeyEvent *ev) override { ev->accept(); }
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (obj == parent() && ev->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // False lets the window go on to handle its own resize.
        return false;
    }

private:
    std::function<void()> m_onTap;
};

class PopupItemRow : public QWidget {
public:
    explicit PopupItemRow(PopupMenuOverlayItem item, QWidget *parent) : QWidget(parent), m_item(std::move(item))
    {
        setObjectName("popupItem");
        setFixedSize(int(menu_geometry::kPopupWidth), kItemHeight + 2 * kItemMarginV);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_item.label);
    }
    const PopupMenuOverlayItem &item() const { return m_item; }
    bool hovering = false;

    // What a tap does: the popup closes first, then the item runs.
    void activate()
    {
        // Copied before dismiss(), so the action does not depend on the row, which is on its way
        // to deletion by the time it runs.
        auto action = m_item.onTap;
        PopupMenuOverlay::dismiss();
        if (action)
            action();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF row(kItemMarginH, kItemMarginV, width() - 2 * kItemMarginH, kItemHeight);
        if (hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::argb(kHover));
            p.drawRoundedRect(row, kItemRadius, kItemRadius);
        }
        // Hovering wins over the item's own colour, so the label stays readable on the accent
        // fill.
        QColor labelColor = hovering ? theme::argb(theme::kWhite) : m_item.color.value_or(theme::argb(theme::kBlack));
        p.setPen(labelColor);
        p.setFont(theme::font(kItemFont));
        const QRectF text = row.adjusted(kItemPadH, 0, -kItemPadH, 0);
        const int textW = p.fontMetrics().horizontalAdvance(m_item.label);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_item.label);
        if (m_item.showDot.value_or(false)) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::argb(kDotColor));
            // The dot sits 4 after the label but never passes the text's right edge. In a 120 wide
            // row the text spans 14 to 106: a label 60 wide puts the dot at 78, one 90 wide would
            // put it at 108 and is held at 98, over the label's end.
            const qreal x = std::min<qreal>(text.left() + textW + 4, text.right() - kDotSize);
            p.drawEllipse(QRectF(x, row.center().y() - kDotSize / 2.0, kDotSize, kDotSize));
        }
        ui::MenuKeys::paintCurrent(p, this, row, kItemRadius, hovering);
    }
    void enterEvent(QEnterEvent *) override
    {
        hovering = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        hovering = false;
        update();
    }
    // Accepting the press makes this row receive the release too, and keeps the press from
    // reaching the layer, which would close the menu.
    void mousePressEvent(QMouseEvent *ev) override { ev->accept(); }
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        // Dragging off the row before letting go cancels the click.
        if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()))
            activate();
    }

private:
    PopupMenuOverlayItem m_item;
};

// The white rounded card of a menu, with a border and a soft shadow; presses on it stay in it.
class MenuSurface : public QWidget {
public:
    struct Look {
        const char *objectName;
        int radius;
        int shadowAlpha;
        int shadowOffset;
        int shadowBlur;
    };

    MenuSurface(const Look &look, QWidget *parent) : QWidget(parent), m_radius(look.radius)
    {
        setObjectName(QLatin1String(look.objectName));
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(theme::argb(theme::withAlpha(theme::kBlack, look.shadowAlpha)));
        shadow->setOffset(0, look.shadowOffset);
        shadow->setBlurRadius(look.shadowBlur);
        setGraphicsEffect(shadow);
    }

protected:
    // QWidget ignores presses by default and Qt then hands them to the parent. Here that is the
    // MenuLayer, so a press on the card's padding or on a divider would close the menu.
    void mousePressEvent(QMouseEvent *ev) override { ev->accept(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::argb(kBorderColor), 1));
        p.setBrush(theme::argb(theme::kWhite));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    int m_radius;
};

const MenuSurface::Look kPopupLook{"popupMenuBody", kBodyRadius, kBodyShadowAlpha, kBodyShadowOffset, kBodyShadowBlur};
const MenuSurface::Look kContextLook{"contextMenuSurface", kSurfaceRadius, kElevationAlpha, kElevationOffset,
                                     kElevationBlur};

// The layers are children of the window and die with it. QPointer then turns null by itself, so
// isOpen() does not report a menu that went with its window.
QPointer<QWidget> g_popupLayer;
QPointer<QWidget> g_popupBody;
QPointer<QWidget> g_contextLayer;
QPointer<QWidget> g_contextSurface;
std::function<void()> g_contextOnDismiss;

// Usually reached from a mouse or key handler of the layer or one of its rows, so the widget is
// hidden now and deleted from the event loop; a plain delete would destroy an object whose handler
// is still running. The pointer is cleared at once, so a new menu can open before the old layer is
// gone.
void removeLayer(QPointer<QWidget> &layer)
{
    if (layer) {
        layer->hide();
        layer->deleteLater();
    }
    layer = nullptr;
}

} // namespace

namespace menu_geometry {

// Centres the popup over the anchor, then keeps it kEdge from the window's sides: an anchor at x =
// 10, 40 wide, gives -30, raised to 8. In a window too narrow for both margins the left one wins.
// Three items take 3 * 30 + 12 = 102, so an anchor at y = 200 puts the top at 92. At y = 100 it
// would be -8, so the popup goes below: for an anchor 30 high, at 136.
QPointF popupMenuPosition(const QRectF &anchor, qreal overlayWidth, int itemCount)
{
    qreal left = anchor.x() + (anchor.width() - kPopupWidth) / 2;
    left = std::max(kEdge, std::min(left, overlayWidth - kPopupWidth - kEdge));
    qreal top = anchor.y() - (itemCount * kPopupItemExtent + kPopupInnerSpace) - kPopupGap;
    if (top < kEdge)
        top = anchor.y() + anchor.height() + kPopupGap;
    return {left, top};
}

qreal contextMenuEstimatedHeight(int menuItems, int otherChildren)
{
    // The surface's vertical padding is left out: three items and a divider give 98, though the
    // card is laid out 110 high. When the menu is lifted off the window's bottom,
    // kContextBottomLift (16) takes up those 12 and leaves 4.
    return menuItems * kContextItemExtent + otherChildren * kContextOtherExtent;
}

QPointF contextMenuPosition(const QPointF &pointer, const QSizeF &overlay, qreal width, qreal estimatedHeight)
{
    const qreal w = overlay.width();
    const qreal h = overlay.height();
    qreal left;
    // Past the right edge the menu flips to the pointer's left: 121 wide in a 400 wide window, a
    // pointer at 300 gives 179. At 275 it still fits, but is pulled back to 271 to keep the
    // margin.
    if (pointer.x() + width > w)
        left = pointer.x() - width;
    else
        left = std::max(kEdge, std::min(pointer.x(), w - width - kEdge));
    qreal top;
    // Vertically it does not flip but moves up to the window's bottom: with a height of 98 in a
    // 300 high window, a pointer at 250 gives a top of 186.
    if (pointer.y() + estimatedHeight > h)
        top = h - estimatedHeight - kContextBottomLift;
    else
        top = std::max(kEdge, std::min(pointer.y(), h - kEdge));
    return {left, top};
}

} // namespace menu_geometry

void PopupMenuOverlay::show(QWidget *anchor, std::vector<PopupMenuOverlayItem> items)
{
    dismiss();
    if (!anchor || !anchor->isVisible())
        return;
    QWidget *window = anchor->window();
    // The layer covers the window from its origin, so window coordinates serve unchanged as
    // positions inside the layer.
    const QPoint topLeft = anchor->mapTo(window, QPoint(0, 0));
    const QRectF anchorRect(topLeft, anchor->size());
    const QPointF pos = menu_geometry::popupMenuPosition(anchorRect, window->width(), int(items.size()));

    auto *layer = new MenuLayer(anchor, [] { PopupMenuOverlay::dismiss(); });
    layer->setObjectName("popupMenuLayer");
    auto *body = new MenuSurface(kPopupLook, layer);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, kBodyPadV, 0, kBodyPadV);
    col->setSpacing(0);
    auto *keys = new ui::MenuKeys(layer);
    for (auto &item : items) {
        auto *row = new PopupItemRow(std::move(item), body);
        col->addWidget(row);
        // Keys run the same activate() as a click, so both close the popup before the action.
        keys->add(row, [row] { row->activate(); });
    }
    body->setFixedWidth(int(menu_geometry::kPopupWidth));
    // Sizes the body from its layout before it is shown; three rows give the 102 that the position
    // was computed with.
    body->adjustSize();
    body->move(pos.toPoint());
    g_popupLayer = layer;
    g_popupBody = body;
    // A child made after its window was shown stays hidden until it is shown explicitly.
    layer->show();
}

void PopupMenuOverlay::dismiss()
{
    removeLayer(g_popupLayer);
    // Cleared by hand, since the body lives on until the deferred delete and its QPointer would
    // still find it.
    g_popupBody = nullptr;
}

bool PopupMenuOverlay::isOpen()
{
    return !g_popupLayer.isNull();
}

QWidget *PopupMenuOverlay::body()
{
    return g_popupBody;
}

MenuItem::MenuItem(QString label, std::function<void()> onTap, std::optional<QColor> color, QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_onTap(std::move(onTap)), m_color(color)
{
    setObjectName("menuItem");
    setAccessibleName(m_label);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize MenuItem::sizeHint() const
{
    // 121 by 30. The height has to equal kContextItemExtent, which the estimate counts for each
    // item.
    return QSize(kWidth + 2 * kMenuItemMarginH, kHeight + 2 * kMenuItemMarginV);
}

// Hovering comes first, then the colour given, then the label: without a colour, the exact text 删除
// is red and any other black.
QColor MenuItem::labelColorFor(const QString &label, const std::optional<QColor> &color, bool hovering)
{
    if (hovering)
        return theme::argb(theme::kWhite);
    if (color)
        return *color;
    return label == QStringLiteral("删除") ? QColor(Qt::red) : theme::argb(theme::kBlack);
}

void MenuItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kMenuItemMarginH, kMenuItemMarginV, kWidth, kHeight);
    if (m_hovering) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::argb(kHover));
        p.drawRoundedRect(box, kItemRadius, kItemRadius);
    }
    p.setPen(labelColor());
    p.setFont(theme::font(kMenuItemFont));
    p.drawText(box.adjusted(kMenuItemPadH, 0, -kMenuItemPadH, 0), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(m_label, Qt::ElideRight, kWidth - 2 * kMenuItemPadH));
    // A menu narrower than its entries cuts them at its edge: the ring stays inside, as far
    // from that edge as from the other.
    QRectF ring = box;
    // For an item at x = 0 in a menu 117 wide, the box ends at 113 and the ring at 109, 8 from the
    // edge.
    if (const QWidget *menu = parentWidget())
        ring.setRight(std::min(ring.right(), qreal(menu->width() - x() - kMenuItemMarginH)));
    ui::MenuKeys::paintCurrent(p, this, ring, kItemRadius, m_hovering);
}

void MenuItem::enterEvent(QEnterEvent *)
{
    m_hovering = true;
    update();
}

void MenuItem::leaveEvent(QEvent *)
{
    m_hovering = false;
    update();
}

void MenuItem::mousePressEvent(QMouseEvent *ev)
{
    ev->accept();
}

void MenuItem::mouseReleaseEvent(QMouseEvent *ev)
{
    if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()))
        activate();
}

// Unlike a popup row, this does not close the menu; an action that wants it closed has to call
// InstantContextMenu::dismiss().
void MenuItem::activate()
{
    // A copy: the action may close the menu.
    if (auto onTap = m_onTap)
        onTap();
}

MenuDivider::MenuDivider(QColor line, QWidget *parent) : QWidget(parent), m_line(line)
{
    // The same 8 that contextMenuEstimatedHeight() adds for a child that is not a MenuItem.
    setFixedHeight(int(menu_geometry::kContextOtherExtent));
}

void MenuDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QPen(m_line, 0.5));
    const qreal y = height() / 2.0;
    p.drawLine(QPointF(kInset, y), QPointF(width() - kInset, y));
}

void InstantContextMenu::show(QWidget *context, QPointF pointer, QList<QWidget *> children, qreal width,
                              std::function<void()> onDismiss)
{
    // Runs the previous menu's onDismiss, so it must come before the new callback is stored.
    dismiss();
    g_contextOnDismiss = std::move(onDismiss);
    if (!context) {
        // show() owns the children from the call on: with no context they are deleted here,
        // otherwise the surface becomes their parent and they go with it.
        qDeleteAll(children);
        return;
    }
    QWidget *window = context->window();
    int items = 0;
    int others = 0;
    // Whatever is not a MenuItem counts as 8 high, so a taller custom child makes the estimate too
    // low.
    for (auto *c : children)
        (qobject_cast<MenuItem *>(c) ? items : others)++;
    const qreal estimate = menu_geometry::contextMenuEstimatedHeight(items, others);
    const QPointF pos = menu_geometry::contextMenuPosition(pointer, window->size(), width, estimate);

    auto *layer = new MenuLayer(context, [] { InstantContextMenu::dismiss(); });
    layer->setObjectName("contextMenuLayer");
    auto *surface = new MenuSurface(kContextLook, layer);
    auto *col = new QVBoxLayout(surface);
    col->setContentsMargins(0, kSurfacePadV, 0, kSurfacePadV);
    col->setSpacing(0);
    auto *keys = new ui::MenuKeys(layer);
    for (auto *c : children) {
        c->setParent(surface);
        col->addWidget(c);
        if (auto *item = qobject_cast<MenuItem *>(c))
            keys->add(item, [item] { item->activate(); });
    }
    surface->setFixedWidth(int(width));
    surface->adjustSize();
    surface->move(pos.toPoint());
    g_contextLayer = layer;
    g_contextSurface = surface;
    layer->show();
}

void InstantContextMenu::dismiss()
{
    removeLayer(g_contextLayer);
    g_contextSurface = nullptr;
    // The callback is taken out before it runs, so it runs once even if it calls dismiss() again,
    // and a menu it opens keeps its own callback. isOpen() is already false by then.
    if (auto cb = std::exchange(g_contextOnDismiss, {}))
        cb();
}

bool InstantContextMenu::isOpen()
{
    return !g_contextLayer.isNull();
}

QWidget *InstantContextMenu::surface()
{
    return g_contextSurface;
}

#include "moc_popup_menu.cpp"
