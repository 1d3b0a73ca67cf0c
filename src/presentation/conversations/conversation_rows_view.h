#pragma once

// The list view of the conversation rows. Rows all have one height, so a row's place follows
// from its number alone: after rows only moved (a conversation going to the top), the places
// Qt would lay out again for every row (tens of thousands) are the ones it has, and only the
// viewport is painted again. Rows are never hidden in it (a hidden row would change the places).
// With a background colour the viewport is opaque: the rows paint over it whole, so a repaint
// neither paints the widgets behind it nor fills the rows' area first, and rows that only
// moved are moved by their pixels: a row going to the top paints that row alone.
// With 20,000 conversations a changed row costs 2.2-2.6 ms of the client's CPU on its team's
// first touch and 0.8-0.9 ms again; with Qt's own layout (uniform item sizes) 3.6 ms and
// 1.4-1.8 ms, one or two layouts of every row per change (bench_client_scale --x, README).
// From the keyboard, the arrows move the current row, which shows the focus ring while the list
// holds the focus by the keyboard, and Enter, Return or Space open it.

#include <QColor>
#include <QListView>
#include <QPersistentModelIndex>

#include <functional>
#include <vector>

class ConversationRowsView : public QListView {
public:
    explicit ConversationRowsView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    void doItemsLayout() override;
    // The colour under the rows (the pane's); its delegate must paint each row opaque.
    void setBackground(const QColor &color);

    // Layouts of every row so far (tests).
    int fullLayouts() const { return m_fullLayouts; }

    void setOnOpen(std::function<void(int row)> onOpen);

protected:
    void paintEvent(QPaintEvent *e) override;
    void updateGeometries() override;

private:
    void structureChanged() { m_onlyMoves = false; }
    bool placesByNumber() const;
    // Every row still has the height of the last full layout (asked of the first row, as the
    // list itself does with rows of one size).
    bool rowHeightStays() const;
    // Paints what the moves and changes since the last layout changed, and nothing else.
    void repaintPending();
    void forgetPending();

    // Since the last full layout the model only moved rows.
    bool m_onlyMoves = false;
    bool m_movesPending = false;
    bool m_changesPending = false; // values changed in place (Qt's list lays out again for them)
    int m_laidOutRows = -1;
    int m_rowHeight = 0; // of every row, from the last full layout (0: not known)
    int m_fullLayouts = 0;
    QSize m_geometriesFor; // the viewport's size when the scroll range was last set
    struct Move {
        int first, last, to; // as the model reports it: rows first..last went before row `to`
    };
    std::vector<Move> m_pendingMoves;     // in the order they were made
    std::vector<QPersistentModelIndex> m_changedRows;
    bool m_repaintAll = false; // too many to follow one by one
    QColor m_background;
    QList<QMetaObject::Connection> m_modelConnections;

};
