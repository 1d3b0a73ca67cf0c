#include "presentation/conversations/conversation_rows_view.h"

#include <QPainter>
#include <QPaintEvent>

ConversationRowsView::ConversationRowsView(QWidget *parent) : QListView(parent) {}

void ConversationRowsView::setBackground(const QColor &color)
{
    m_background = color;
    // Without a colour the parent shows through, and a shift has to paint the viewport whole.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, color.isValid() && color.alpha() == 255);
    viewport()->update();
}

void ConversationRowsView::paintEvent(QPaintEvent *e)
{
    if (viewport()->testAttribute(Qt::WA_OpaquePaintEvent)) {
        QPainter p(viewport());
        for (const QRect &r : e->region())
            p.fillRect(r, m_background);
    }
    QListView::paintEvent(e);
}

void ConversationRowsView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // Qt leaves rows changed while a layout is pending to that layout, which after moves only
    // paints the viewport no more.
    if (m_movesPending && m_movesShifted && topLeft.isValid() && bottomRight.isValid())
        viewport()->update(rowsRect(topLeft.row(), bottomRight.row() + 1) & viewport()->rect());
}

void ConversationRowsView::setModel(QAbstractItemModel *m)
{
    for (const auto &c : std::as_const(m_modelConnections))
        disconnect(c);
    m_modelConnections.clear();
    m_onlyMoves = false;
    m_movesPending = false;
    m_movesShifted = true;
    QListView::setModel(m);
    if (!m)
        return;
    m_modelConnections << connect(m, &QAbstractItemModel::rowsMoved, this,
                                  [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                                      rowsMoved(first, last, destination);
                                  });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                        &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        m_modelConnections << connect(m, signal, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::columnsMoved, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::modelReset, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::layoutChanged, this, [this] { structureChanged(); });
}

bool ConversationRowsView::placesByNumber() const
{
    // A list that lays out again on resizes (Adjust, wrapping) also depends on the size.
    return uniformItemSizes() && viewMode() == ListMode && flow() == TopToBottom && !isWrapping() && resizeMode() == Fixed
           && spacing() == 0;
}

QRect ConversationRowsView::rowsRect(int first, int end) const
{
    // The places are still the ones laid out; asking the view for one would lay out first.
    const int top = first * m_rowHeight - verticalOffset();
    return QRect(0, top, viewport()->width(), (end - first) * m_rowHeight);
}

void ConversationRowsView::rowsMoved(int first, int last, int destination)
{
    m_movesPending = true;
    const int rows = model()->rowCount(rootIndex());
    const bool shiftable = m_movesShifted && m_onlyMoves && rows == m_laidOutRows && placesByNumber()
                           && verticalScrollMode() == ScrollPerPixel && viewport()->testAttribute(Qt::WA_OpaquePaintEvent)
                           && isVisible();
    m_movesShifted = false;
    if (!shiftable || m_rowHeight <= 0)
        return;
    const int count = last - first + 1;
    // The rows between the moved range and its destination take its place; it takes theirs.
    const QRect shown = rowsRect(std::min(first, destination), std::max(last + 1, destination)) & viewport()->rect();
    if (!shown.isEmpty())
        viewport()->scroll(0, destination < first ? count * m_rowHeight : -count * m_rowHeight, shown);
    m_movesShifted = true;
}

void ConversationRowsView::doItemsLayout()
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const bool pendingMoves = m_movesPending;
    const bool shifted = m_movesShifted;
    m_movesPending = false;
    m_movesShifted = true;
    if (pendingMoves && m_onlyMoves && placesByNumber() && rows == m_laidOutRows) {
        // The scroll range; the row places stay, and the shifted pixels show the moved rows.
        updateGeometries();
        if (!shifted)
            viewport()->update();
        return;
    }
    QListView::doItemsLayout();
    ++m_fullLayouts;
    m_laidOutRows = rows;
    m_rowHeight = rows > 0 ? visualRect(model()->index(0, 0, rootIndex())).height() : 0;
    m_onlyMoves = true;
}
