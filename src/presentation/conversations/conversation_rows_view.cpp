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
        // Only what no row covers (below the last one, beside the rows).
        QRegion uncovered = e->region();
        if (const int rows = model() ? model()->rowCount(rootIndex()) : 0; rows > 0) {
            const QRect first = visualRect(model()->index(0, 0, rootIndex()));
            const QRect last = visualRect(model()->index(rows - 1, 0, rootIndex()));
            uncovered -= QRect(QPoint(last.left(), first.top()), last.bottomRight());
        }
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
    QListView::setModel(m);
    if (!m)
        return;
    m_modelConnections << connect(m, &QAbstractItemModel::rowsMoved, this, [this] { m_movesPending = true; });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                        &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        m_modelConnections << connect(m, signal, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::columnsMoved, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::modelReset, this, [this] { structureChanged(); });
    m_modelConnections << connect(m, &QAbstractItemModel::layoutChanged, this, [this] { structureChanged(); });
}

void ConversationRowsView::doItemsLayout()
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const bool pendingMoves = m_movesPending;
    m_movesPending = false;
    // A list that lays out again on resizes (Adjust, wrapping) also depends on the size.
    const bool placesByNumber = uniformItemSizes() && viewMode() == ListMode && flow() == TopToBottom && !isWrapping()
                                && resizeMode() == Fixed;
    if (pendingMoves && m_onlyMoves && placesByNumber && rows == m_laidOutRows) {
        // The scroll range and a repaint of the viewport; the row places stay.
        QAbstractItemView::doItemsLayout();
        return;
    }
    QListView::doItemsLayout();
    ++m_fullLayouts;
    m_laidOutRows = rows;
    m_onlyMoves = true;
}
