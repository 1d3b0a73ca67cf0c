#include "presentation/conversations/conversation_rows_view.h"

#include <QPainter>
#include <QPaintEvent>

ConversationRowsView::ConversationRowsView(QWidget *parent) : QListView(parent) {}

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
    QListView::setModel(m);
    if (!m)
        return;
    m_modelConnections << connect(m, &QAbstractItemModel::rowsMoved, this, [this] { m_movesPending = true; });
    m_modelConnections << connect(m, &QAbstractItemModel::dataChanged, this, [this] { m_changesPending = true; });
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
            viewport()->update();
        else
            QAbstractItemView::doItemsLayout();
        return;
    }
    QListView::doItemsLayout();
    ++m_fullLayouts;
    m_laidOutRows = rows;
    m_rowHeight = rows > 0 && uniformItemSizes() ? visualRect(model()->index(0, 0, rootIndex())).height() : 0;
    m_onlyMoves = true;
}
