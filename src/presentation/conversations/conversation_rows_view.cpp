#include "presentation/conversations/conversation_rows_view.h"

#include "ui/keyboard_focus.h"

#include <QPainter>
#include <QPaintEvent>

namespace {
// Moves and changed rows followed one by one until the next layout; more repaint the viewport.
constexpr std::size_t kFollowed = 16;
} // namespace

ConversationRowsView::ConversationRowsView(QWidget *parent) : QListView(parent) {}

void ConversationRowsView::setOnOpen(std::function<void(int row)> onOpen)
{
    KeyboardFocus::follow(this)->setOnPress([this, onOpen = std::move(onOpen)] {
        if (currentIndex().isValid() && onOpen)
            onOpen(currentIndex().row());
    });
}

void ConversationRowsView::setBackground(const QColor &color)
{
    m_background = color;
    const bool opaque = color.isValid() && color.alpha() == 255;
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    viewport()->update();
}

void ConversationRowsView::paintEvent(QPaintEvent *e)
{
    if (viewport()->testAttribute(Qt::WA_OpaquePaintEvent)) {
        // Only what no row covers (below the last one). The rows' places follow from their
        // numbers (a row spans the viewport's width); asking the view for one could lay out.
        QRegion uncovered = e->region();
        const int rows = model() ? model()->rowCount(rootIndex()) : 0;
        if (rows > 0 && m_rowHeight > 0 && placesByNumber() && spacing() == 0 && verticalScrollMode() == ScrollPerPixel)
            uncovered -= QRect(0, -verticalOffset(), viewport()->width(), rows * m_rowHeight);
        if (!uncovered.isEmpty()) {
            QPainter p(viewport());
            for (const QRect &r : uncovered)
                p.fillRect(r, m_background);
        }
    }
    QListView::paintEvent(e);
}

void ConversationRowsView::setModel(QAbstractItemModel *m)
{
    for (const auto &c : std::as_const(m_modelConnections))
        disconnect(c);
    m_modelConnections.clear();
    m_onlyMoves = false;
    m_movesPending = false;
    m_changesPending = false;
    forgetPending();
    QListView::setModel(m);
    if (!m)
        return;
    m_modelConnections << connect(m, &QAbstractItemModel::rowsMoved, this,
                                  [this](const QModelIndex &from, int first, int last, const QModelIndex &to, int row) {
                                      m_movesPending = true;
                                      if (from != rootIndex() || to != rootIndex() || m_pendingMoves.size() >= kFollowed)
                                          m_repaintAll = true;
                                      else
                                          m_pendingMoves.push_back({first, last, row});
                                  });
    m_modelConnections << connect(m, &QAbstractItemModel::dataChanged, this,
                                  [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                                      m_changesPending = true;
                                      if (topLeft.parent() != rootIndex()
                                          || m_changedRows.size() + std::size_t(bottomRight.row() - topLeft.row() + 1) > kFollowed) {
                                          m_repaintAll = true;
                                          return;
                                      }
                                      for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
                                          m_changedRows.emplace_back(model()->index(r, 0, rootIndex()));
                                  });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                        &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        m_modelConnections << connect(m, signal, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::columnsMoved, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::modelReset, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::layoutChanged, this, [this] { structureChanged(); });
}

void ConversationRowsView::updateGeometries()
{
    QListView::updateGeometries();
    m_geometriesFor = viewport()->size();
}

bool ConversationRowsView::placesByNumber() const
{
    // A list that lays out again on resizes (Adjust, wrapping) also depends on the size.
    return uniformItemSizes() && viewMode() == ListMode && flow() == TopToBottom && !isWrapping() && resizeMode() == Fixed;
}

bool ConversationRowsView::rowHeightStays() const
{
    if (m_rowHeight <= 0 || !model())
        return false;
    const QModelIndex first = model()->index(0, 0, rootIndex());
    QAbstractItemDelegate *delegate = first.isValid() ? itemDelegateForIndex(first) : nullptr;
    if (!delegate)
        return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return delegate->sizeHint(option, first).height() == m_rowHeight;
}

void ConversationRowsView::doItemsLayout()
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const bool pendingMoves = m_movesPending;
    const bool pendingChanges = m_changesPending;
    m_movesPending = false;
    m_changesPending = false;
    // A changed row's value (a new message, a name that arrived) lays out every row again in
    // Qt's list: tens of milliseconds for a long list, for places that did not change.
    if ((pendingMoves || pendingChanges) && m_onlyMoves && placesByNumber() && rows == m_laidOutRows
        && (!pendingChanges || rowHeightStays())) {
        // The row places stay; so does the scroll range (as many rows of one height) unless the
        // viewport was resized meanwhile (the list leaves that to the pending layout).
        if (viewport()->size() == m_geometriesFor)
            repaintPending();
        else
            QAbstractItemView::doItemsLayout();
        forgetPending();
        return;
    }
    forgetPending();
    QListView::doItemsLayout();
    ++m_fullLayouts;
    m_laidOutRows = rows;
    m_rowHeight = rows > 0 && uniformItemSizes() ? visualRect(model()->index(0, 0, rootIndex())).height() : 0;
    m_onlyMoves = true;
}

void ConversationRowsView::forgetPending()
{
    m_pendingMoves.clear();
    m_changedRows.clear();
    m_repaintAll = false;
}

void ConversationRowsView::repaintPending()
{
    QWidget *vp = viewport();
    if (m_repaintAll || m_rowHeight <= 0) {
        vp->update();
        return;
    }
    const int h = m_rowHeight;
    const int offset = verticalOffset();
    const QRect shown = vp->rect();
    const auto rows = [&](int first, int last) { return QRect(0, first * h - offset, shown.width(), (last - first + 1) * h); };
    // A move shifts the rows between its two places by the moved rows' height; the pixels go with
    // them and the place they leave is painted anew (a pending repaint is moved along by Qt).
    for (const Move &m : m_pendingMoves) {
        const int n = m.last - m.first + 1;
        if (m.to < m.first) {
            const QRect span = rows(m.to, m.last) & shown;
            if (!span.isEmpty())
                vp->scroll(0, n * h, span);
        } else if (m.to > m.last + 1) {
            const QRect span = rows(m.first, m.to - 1) & shown;
            if (!span.isEmpty())
                vp->scroll(0, -n * h, span);
        }
    }
    for (const QPersistentModelIndex &index : m_changedRows) {
        if (!index.isValid())
            continue;
        const QRect r = rows(index.row(), index.row()) & shown;
        if (!r.isEmpty())
            vp->update(r);
    }
}
