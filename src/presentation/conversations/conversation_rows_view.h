#pragma once

// The list view of the conversation rows. Rows all have one height, so a row's place follows
// from its number alone: after rows only moved (a conversation going to the top), the places
// Qt would lay out again for every row (tens of thousands) are the ones it has. The viewport
// paints its own background, so a move shifts the pixels of the rows between the two places
// and only the rows that land are painted again. Rows are never hidden in it (a hidden row
// would change the places).

#include <QColor>
#include <QListView>

class ConversationRowsView : public QListView {
public:
    explicit ConversationRowsView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    void doItemsLayout() override;

    // The colour under the rows (the pane's); rows paint over it.
    void setBackground(const QColor &color);

    // Layouts of every row so far (tests).
    int fullLayouts() const { return m_fullLayouts; }

protected:
    void paintEvent(QPaintEvent *e) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;

private:
    void structureChanged() { m_onlyMoves = false; }
    bool placesByNumber() const;
    void rowsMoved(int first, int last, int destination);
    // Rows [first, end) in the viewport, at the places of the last layout.
    QRect rowsRect(int first, int end) const;

    QColor m_background;
    // Since the last full layout the model only moved rows.
    bool m_onlyMoves = false;
    bool m_movesPending = false;
    // Every pending move has been shifted on screen already.
    bool m_movesShifted = true;
    int m_laidOutRows = -1;
    int m_rowHeight = 0;
    int m_fullLayouts = 0;
    QList<QMetaObject::Connection> m_modelConnections;
};
