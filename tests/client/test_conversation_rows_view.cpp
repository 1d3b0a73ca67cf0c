// The conversation rows view keeps the row places it has after rows only moved; each row must
// still be shown (and hit) at the place of its number, whatever came with or after the moves,
// and the screen must show what a fresh paint shows though only the rows that changed are painted.

#include "test_main.h"
#include "presentation/conversations/conversation_rows_view.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWindow>
#include <QStringListModel>
#include <QTest>

#include <functional>

namespace {

// Checks a list view of fixed-height rows after its model moves, changes, inserts, removes or
// resets rows. Each case shows and scrolls a view of 200 rows, lets it settle, notes the layout
// count and clears the paint count, then runs its step and settles again. After that come the
// layout and paint counts, the pixels on screen against a fresh paint, and the place of each row.
// The paint count has to be checked before the fresh paint, which goes through the same counting
// delegate.
constexpr int kRowHeight = 20;
constexpr int kRows = 200;

class FixedRows : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    // A fixed height makes each place computable as row number times 20, whatever the font.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::SizeHintRole)
            return QSize(10, kRowHeight);
        return QStringListModel::data(index, role);
    }
};

// Paints each row opaque, as the list's own delegate does, and counts the rows it painted.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    mutable int painted = 0;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++painted;
        const QString text = index.data().toString();
        // The colour follows from the text, so a row left unpainted after its text changed is
        // likely to differ in the pixel comparison.
        p->fillRect(option.rect, QColor::fromHsv(int(qHash(text) % 360), 120, 230));
        p->drawText(option.rect, Qt::AlignVCenter, text);
    }
};

QStringList names(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("row %1").arg(i);
    return out;
}

// Handling one event can post another, such as a repaint after a layout, so several passes are
// made.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

using Step = std::function<void(FixedRows &, ConversationRowsView &)>;

// The target is counted before the move: the row lands in front of the row now at "to", so moving
// 3 to 9 leaves it at row 8. Moving a row to its own place or the one just after it is refused and
// fails the check.
void moveRow(FixedRows &m, int from, int to)
{
    QVERIFY(m.moveRows({}, from, 1, {}, to));
}

} // namespace

// QVariant needs this to carry a step through the test's data table, and it has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Step)

class TestConversationRowsView : public QObject {
    Q_OBJECT
private slots:
    void rowsStayAtTheirNumbersPlace_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("laysOutAgain");
        QTest::addColumn<int>("paintedAtMost"); // rows; -1: any
        // At scroll offset 35 row 0 is hidden and row 1 shows only its last 5 pixels. After the
        // move the former rows 0 and 1 sit at places 1 and 2 and need painting; the bound of 3
        // holds only if the other shown rows are shifted, not painted again.
        QTest::newRow("a row from the bottom to the top") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, kRows - 1, 0);
        }) << false << 3;
        QTest::newRow("a shown row to the top, changed") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 8, 0);
            m.setData(m.index(0), QStringLiteral("changed"));
        }) << false << 3;
        QTest::newRow("changed, then to the top") << Step([](FixedRows &m, ConversationRowsView &) {
            m.setData(m.index(8), QStringLiteral("changed"));
            moveRow(m, 8, 0);
        }) << false << 3;
        QTest::newRow("a shown row further down") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 3, 9);
        }) << false << 3;
        QTest::newRow("several moves in one turn") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            moveRow(m, 3, 120);
            moveRow(m, 60, 1);
        }) << false << -1;
        QTest::newRow("a row's value changed") << Step([](FixedRows &m, ConversationRowsView &) {
            m.setData(m.index(5), QStringLiteral("changed"));
        }) << false << 1;
        // Row 40 starts at 800 - 35 = 765, far below a view 300 high, so nothing may be painted.
        QTest::newRow("a row's value changed off screen") << Step([](FixedRows &m, ConversationRowsView &) {
            m.setData(m.index(40), QStringLiteral("changed"));
        }) << false << 0;
        QTest::newRow("many rows changed") << Step([](FixedRows &m, ConversationRowsView &) {
            for (int r = 0; r < 40; ++r)
                m.setData(m.index(r), QStringLiteral("changed %1").arg(r));
        }) << false << -1;
        // Settling in between makes the view handle the move before the change arrives; the bound
        // covers the painting of both turns together.
        QTest::newRow("a row moved, then changed in a later turn") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            settle();
            m.setData(m.index(0), QStringLiteral("changed"));
        }) << false << 4;
        // The insertion makes 203 rows, so places kept for 200 no longer do, even though a move
        // came first in the same turn.
        QTest::newRow("a move and an insertion in one turn") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            m.insertRows(0, 3);
            m.setData(m.index(0), QStringLiteral("new"));
        }) << true << -1;
        QTest::newRow("a removal, then a move") << Step([](FixedRows &m, ConversationRowsView &) {
            m.removeRows(10, 5);
            moveRow(m, 100, 0);
        }) << true << -1;
        QTest::newRow("a move while the view narrows") << Step([](FixedRows &m, ConversationRowsView &v) {
            moveRow(m, 120, 2);
            v.resize(v.width() - 40, v.height() - 60);
        }) << false << -1; // as Qt's own list: a fixed list is not laid out again for a size
        // There are 200 rows before and after, so the row count alone cannot tell the view that
        // its contents were replaced.
        QTest::newRow("a reset to as many rows") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 120, 2);
            QStringList other = names(kRows);
            std::reverse(other.begin(), other.end());
            m.setStringList(other);
        }) << true << -1;
    }
    void rowsStayAtTheirNumbersPlace()
    {
        QFETCH(Step, step);
        QFETCH(bool, laysOutAgain);
        QFETCH(int, paintedAtMost);
        FixedRows model(names(kRows));
        ConversationRowsView view;
        CountingDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setBackground(Qt::white);
        view.setUniformItemSizes(true);
        // Scrolling by pixel makes the scroll bar's value a pixel offset, which the place checks
        // below subtract directly.
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setModel(&model);
        view.resize(200, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // 35 is no multiple of the row height, so the top shown row is cut off and partly hidden
        // rows are covered too.
        view.verticalScrollBar()->setValue(35);
        settle();
        const int layouts = view.fullLayouts();
        delegate.painted = 0;

        step(model, view);
        settle();

        QCOMPARE(view.fullLayouts() > layouts, laysOutAgain);
        if (paintedAtMost >= 0)
            QVERIFY2(delegate.painted <= paintedAtMost, qPrintable(QString::number(delegate.painted)));
        // This reads what the window already shows, while view.grab() below renders the view anew;
        // a place the view failed to update differs between the two.
        const QImage screen =
            view.windowHandle()->screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(screen.size(), fresh.size());
        QVERIFY(screen == fresh);
        const int n = model.rowCount();
        const int offset = view.verticalScrollBar()->value();
        const int width = view.viewport()->width();
        for (int i = 0; i < n; ++i) {
            const QRect r = view.visualRect(model.index(i));
            // Rows outside the view are checked as well: row 0 is expected at -35 and row 10 at
            // 200 - 35 = 165.
            QCOMPARE(r.top(), i * kRowHeight - offset);
            QCOMPARE(r.height(), kRowHeight);
            QVERIFY(r.width() >= width - 1);
        }
        // One probe per row height: y = 1 gives 36 / 20 = row 1, and y = 21 gives 56 / 20 = row 2.
        // A miss has row -1 and fails the first comparison.
        for (int y = 1; y < view.viewport()->height(); y += kRowHeight) {
            const QModelIndex hit = view.indexAt(QPoint(5, y));
            QCOMPARE(hit.row(), (y + offset) / kRowHeight);
            QCOMPARE(hit.data().toString(), model.stringList().at(hit.row()));
        }
        // The scroll range must follow the row count after the step: 200 rows in a viewport 300
        // high give 4000 - 300 = 3700, and three more rows add 60.
        QCOMPARE(view.verticalScrollBar()->maximum(), n * kRowHeight - view.viewport()->height());
    }
};

PEXO_TEST_MAIN(TestConversationRowsView)
#include "test_conversation_rows_view.moc"
