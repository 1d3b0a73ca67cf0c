#pragma once

// Two light menus drawn in the window's own overlay layer: an anchored popup
// (PopupMenuOverlay) and a context menu at the pointer (InstantContextMenu).
// Each kind keeps at most one menu open; both take the keys of a desktop menu (ui::MenuKeys).

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

struct PopupMenuOverlayItem {
    QString label;
    std::optional<QColor> color;
    std::optional<bool> showDot;
    std::function<void()> onTap;
};

namespace menu_geometry {

constexpr qreal kPopupWidth = 120;
constexpr qreal kPopupItemExtent = 30;
constexpr qreal kPopupInnerSpace = 12;
constexpr qreal kPopupGap = 6;
constexpr qreal kEdge = 8;
constexpr qreal kContextItemExtent = 30;
constexpr qreal kContextOtherExtent = 8;
constexpr qreal kContextBottomLift = 16;

// Top-left corner of a popup of itemCount items over anchor (window coordinates).
QPointF popupMenuPosition(const QRectF &anchor, qreal overlayWidth, int itemCount);

// Estimated height of a context menu: 30 per menu item, 8 per other child.
qreal contextMenuEstimatedHeight(int menuItems, int otherChildren);

// Top-left corner of a context menu of the given width and estimated height at pointer.
QPointF contextMenuPosition(const QPointF &pointer, const QSizeF &overlay, qreal width, qreal estimatedHeight);

} // namespace menu_geometry

class PopupMenuOverlay {
public:
    // Opens the popup over anchor; nothing opens when anchor is not shown.
    static void show(QWidget *anchor, std::vector<PopupMenuOverlayItem> items);
    static void dismiss();
    static bool isOpen();
    // The open popup's body (for tests and styling), or null.
    static QWidget *body();
};

// One entry of a context menu.
class MenuItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 105;
    static constexpr int kHeight = 28;

    MenuItem(QString label, std::function<void()> onTap, std::optional<QColor> color = std::nullopt,
             QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    bool isHovering() const { return m_hovering; }
    QColor labelColor() const { return labelColorFor(m_label, m_color, m_hovering); }
    static QColor labelColorFor(const QString &label, const std::optional<QColor> &color, bool hovering);
    // What a tap does.
    void activate();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QString m_label;
    std::function<void()> m_onTap;
    std::optional<QColor> m_color;
    bool m_hovering = false;
};

// A line between groups of context-menu entries: 8 high, 0.5 thick, inset 8 on both sides.
class MenuDivider : public QWidget {
public:
    static constexpr int kInset = 8;

    explicit MenuDivider(QColor line, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_line;
};

class InstantContextMenu {
public:
    // Opens a menu of children (MenuItems and separators) at pointer (window coordinates of context's window).
    static void show(QWidget *context, QPointF pointer, QList<QWidget *> children, qreal width,
                     std::function<void()> onDismiss = {});
    static void dismiss();
    static bool isOpen();
    static QWidget *surface();
};
