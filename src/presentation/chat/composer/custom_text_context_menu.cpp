/*
 * Builds, shows and closes one small popup of edit commands over a text field. showFor() closes
 * the menu that is still open, asks entriesFor() which commands fit the field's state, ties each
 * to an action and places the new widget with placeMenu(). A click on a row and a key both end in
 * trigger(), which closes the menu before it runs the action. The static s_open is the shared
 * record of the open menu: hide() works on it alone, so it has to be set before anything can ask
 * for a close.
 */
#include "presentation/chat/composer/custom_text_context_menu.h"

#include "presentation/chat/composer/composer_style.h"
#include "presentation/chat/composer/composer_overlay.h"
#include "ui/layer_stack.h"
#include "ui/menu_keys.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
using namespace composer_style::menu;

// One painted command row. It knows whether it is first or last because only those rows round
// their hover fill to match the menu's corners.
class MenuRow : public QWidget {
public:
    MenuRow(QString label, bool first, bool last, std::function<void()> onClick, QWidget *parent)
        : QWidget(parent), m_label(std::move(label)), m_first(first), m_last(last), m_onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("textMenuRow"));
        setAccessibleName(m_label);
        setFixedHeight(kRowHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    bool hovered() const { return m_hover; }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hover = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hover = false;
        update();
    }
    // Qt sends the release to the widget that got the press, so a press that is dragged off the
    // row and released outside it runs nothing.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->pos()) && m_onClick) {
            // The call may close the menu that owns this row, so a local copy of the callback is
            // run.
            auto cb = m_onClick;
            cb();
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_hover) {
            QPainterPath path;
            const QRectF r = rect();
            const qreal tl = m_first ? kRadius : 0;
            const qreal bl = m_last ? kRadius : 0;
            // The fill is traced clockwise from the left edge, each arc sweeping -90 degrees. A
            // zero radius skips the arc and leaves a square corner, so a middle row is a plain
            // rectangle and a sole row is rounded at all four corners.
            path.moveTo(r.left(), r.top() + tl);
            if (tl > 0)
                path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
            path.lineTo(r.right() - tl, r.top());
            if (tl > 0)
                path.arcTo(QRectF(r.right() - 2 * tl, r.top(), 2 * tl, 2 * tl), 90, -90);
            path.lineTo(r.right(), r.bottom() - bl);
            if (bl > 0)
                path.arcTo(QRectF(r.right() - 2 * bl, r.bottom() - 2 * bl, 2 * bl, 2 * bl), 0, -90);
            path.lineTo(r.left() + bl, r.bottom());
            if (bl > 0)
                path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
            path.closeSubpath();
            p.fillPath(path, QColor::fromRgba(kHoverBg));
        }
        QFont f = font();
        f.setPixelSize(kLabelPx);
        f.setWeight(m_hover ? QFont::Medium : QFont::Normal);
        p.setFont(f);
        p.setPen(m_hover ? theme::argb(theme::kWhite) : QColor::fromRgba(kLabel));
        p.drawText(rect().adjusted(kRowPadH, 0, -kRowPadH, 0), Qt::AlignVCenter | Qt::AlignLeft, m_label);
        ui::MenuKeys::paintCurrent(p, this, rect(), kRadius, m_hover);
    }

private:
    QString m_label;
    bool m_first;
    bool m_last;
    bool m_hover = false;
    std::function<void()> m_onClick;
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(kDivider); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor::fromRgba(kDividerColor)); }
};
} // namespace

// A QPointer, so it turns null by itself if the host is destroyed together with an open menu.
QPointer<CustomTextContextMenu> CustomTextContextMenu::s_open;

// A value outside the enum gives an empty label.
QString CustomTextContextMenu::labelFor(ItemKind kind)
{
    switch (kind) {
    case ItemKind::cut: return QStringLiteral("剪切");
    case ItemKind::copy: return QStringLiteral("复制");
    case ItemKind::paste: return QStringLiteral("粘贴");
    case ItemKind::selectAll: return QStringLiteral("全选");
    case ItemKind::remove: return QStringLiteral("删除");
    case ItemKind::lookUp: return QStringLiteral("查询");
    case ItemKind::searchWeb: return QStringLiteral("搜索");
    case ItemKind::share: return QStringLiteral("分享");
    case ItemKind::liveText: return QStringLiteral("实况文本");
    case ItemKind::custom: return QStringLiteral("自定义");
    }
    return {};
}

// Paste is offered in every state, so the list is never empty. An empty field gives paste alone;
// text with a selection gives cut, copy, paste, remove, selectAll.
QList<CustomTextContextMenu::ItemKind> CustomTextContextMenu::entriesFor(bool hasSelection, bool hasText)
{
    // The editor's own menu for its state, in its order (undo and redo have no entry here).
    QList<ItemKind> kinds;
    if (hasSelection)
        kinds << ItemKind::cut << ItemKind::copy;
    kinds << ItemKind::paste;
    if (hasSelection)
        kinds << ItemKind::remove;
    if (hasText)
        kinds << ItemKind::selectAll;
    return kinds;
}

// For a window of 800 by 600, three entries and an anchor at (700, 550): 700 + 120 passes 800, so
// x becomes 800 - 120 - 10 = 670. The height is 3 * 40 + 2 = 122 and 550 + 122 passes 600, so the
// menu flips above the anchor, to y = 550 - 122 - 10 = 418. A flip that would leave the top of the
// window stops at kEdgeGap.
QPoint CustomTextContextMenu::placeMenu(QPoint anchor, QSize window, int n)
{
    int x = anchor.x();
    int y = anchor.y();
    if (x + kMenuWidth > window.width())
        x = window.width() - kMenuWidth - kEdgeGap;
    const int height = n * kEntryHeight + (n - 1);
    if (y + height > window.height()) {
        y = y - height - kEdgeGap;
        if (y < 0)
            y = kEdgeGap;
    }
    return QPoint(x, y);
}

CustomTextContextMenu *CustomTextContextMenu::current() { return s_open.data(); }

void CustomTextContextMenu::hide()
{
    if (s_open) {
        CustomTextContextMenu *m = s_open;
        // Cleared first, so a call that comes back here while the widget hides finds nothing to
        // do.
        s_open = nullptr;
        // The base class is named because a plain hide() would be this static function again,
        // which now finds s_open null and leaves the widget visible.
        m->QWidget::hide();
        // Deleted later, since the call often comes from a handler of the menu or of one of its
        // rows.
        m->deleteLater();
    }
}

CustomTextContextMenu::CustomTextContextMenu(QWidget *host, QList<MenuItem> items)
    : QWidget(host), m_items(std::move(items))
{
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("customTextContextMenu"));
    // The arguments fill the markers by number, not by place in the text: outline for %1, radius
    // for %2, white for %3.
    setStyleSheet(QStringLiteral("#customTextContextMenu{background:%3;border:1px solid %1;border-radius:%2px;}")
                      .arg(QColor::fromRgba(kOutline).name())
                      .arg(kRadius).arg(theme::cssColor(theme::kWhite)));
    Q_UNUSED(kOutline);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0, 2);
    shadow->setColor(theme::argb(theme::withAlpha(theme::kBlack, kShadowAlpha)));
    setGraphicsEffect(shadow);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    QFont f = font();
    f.setPixelSize(kLabelPx);
    // Measured in the heavier weight that a hovered row uses, so a label does not outgrow its row
    // under the pointer.
    f.setWeight(QFont::Medium);
    const QFontMetrics fm(f);
    int width = kMinWidth;
    auto *keys = new ui::MenuKeys(this);
    // The lambdas keep the index and not the item; that holds because m_items does not change
    // after construction.
    for (int i = 0; i < m_items.size(); ++i) {
        width = qMax(width, fm.horizontalAdvance(m_items[i].label) + 2 * kRowPadH);
        auto *row = new MenuRow(m_items[i].label, i == 0, i == m_items.size() - 1, [this, i] { trigger(i); }, this);
        col->addWidget(row);
        keys->add(row, [this, i] { trigger(i); });
        if (i + 1 < m_items.size())
            col->addWidget(new Divider(this));
    }
    const int n = int(m_items.size());
    // Dividers stand only between rows: three items take three row heights and two dividers.
    setFixedSize(qMin(width, kMaxWidth), n * kRowHeight + (n - 1) * kDivider);
    new OutsidePressWatcher(this, [] { CustomTextContextMenu::hide(); }, true);
}

QStringList CustomTextContextMenu::labels() const
{
    QStringList out;
    for (const auto &i : m_items)
        out << i.label;
    return out;
}

void CustomTextContextMenu::trigger(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // Copied out before the menu closes. The action then runs with the menu hidden and s_open
    // already null, so it may open another menu.
    auto action = m_items[index].action;
    hide();
    if (action)
        action();
}

void CustomTextContextMenu::keyPressEvent(QKeyEvent *e)
{
    // An ignored key event would travel on to the parent widget; accepting it ends it here.
    e->accept();
}

void CustomTextContextMenu::showFor(QPlainTextEdit *field, QPoint pos, std::function<void()> paste)
{
    // Runs before the checks below, so an old menu goes away even when no new one can open.
    hide();
    QWidget *host = overlayHostFor(field);
    if (!field || !host)
        return;
    const QTextCursor c = field->textCursor();
    const bool hasSelection = c.selectionStart() >= 0 && c.selectionEnd() >= 0 && c.selectionStart() != c.selectionEnd();
    // The field may be destroyed while the menu is open; its actions then do nothing.
    QPointer<QPlainTextEdit> f(field);
    QList<MenuItem> items;
    for (ItemKind k : entriesFor(hasSelection, !field->document()->isEmpty())) {
        std::function<void()> act;
        switch (k) {
        case ItemKind::cut: act = [f] { if (f) f->cut(); }; break;
        case ItemKind::copy: act = [f] { if (f) f->copy(); }; break;
        case ItemKind::paste: act = paste; break;
        // textCursor() returns a copy of the cursor, but an edit made through it still changes the
        // field's document.
        case ItemKind::remove: act = [f] { if (f) f->textCursor().removeSelectedText(); }; break;
        case ItemKind::selectAll: act = [f] { if (f) f->selectAll(); }; break;
        default: break;
        }
        items << MenuItem{labelFor(k), act};
    }
    if (items.isEmpty())
        return;
    auto *menu = new CustomTextContextMenu(host, items);
    // mapTo() needs the host to be an ancestor of the viewport.
    const QPoint anchor = field->viewport()->mapTo(host, pos);
    menu->move(placeMenu(anchor, host->size(), int(items.size())));
    s_open = menu;
    ui::LayerStack::joinPopup(menu, field, ui::PopupOptions{[] { CustomTextContextMenu::hide(); }, true, true});
    menu->show();
}

#include "moc_custom_text_context_menu.cpp"
#include "ui/theme.h"
