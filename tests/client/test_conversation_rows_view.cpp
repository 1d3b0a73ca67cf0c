// The conversation rows view keeps the row places it has after rows only moved; each row must
// still be shown (and hit) at the place of its number, whatever came with or after the moves.

#include "test_main.h"
#include "presentation/conversations/conversation_rows_view.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QtTest>

#include <functional>

namespace {

constexpr int kRowHeight = 20;
constexpr int kRows = 200;

class FixedRows : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::SizeHintRole)
            return QSize(10, kRowHeight);
        return QStringListModel::data(index, role);
    }
};

QStringList names(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("row %1").arg(i);
    return out;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

using Step = std::function<void(FixedRows &, ConversationRowsView &)>;

void moveRow(FixedRows &m, int from, int to)
{
    QVERIFY(m.moveRows({}, from, 1, {}, to));
}

// Each row a colour of its own and its text, so a row shown at a wrong place shows.
class ColourRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data().toString();
        p->fillRect(option.rect.adjusted(0, 1, 0, -1), QColor::fromHsv(int(qHash(text) % 360), 120, 230));
        p->drawText(option.rect, Qt::AlignCenter, text);
    }
};

// What the viewport was asked to paint.
class PaintedArea : public QObject {
public:
    QRegion region;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(e)->region();
        return false;
    }
};

// The viewport as the screen has it (kept pixels and all) and as a fresh paint of every row.
QImage onScreen(ConversationRowsView &v)
{
    const QImage window = v.screen()->grabWindow(v.winId()).toImage();
    return window.copy(QRect(v.viewport()->mapTo(&v, QPoint(0, 0)), v.viewport()->size())).convertToFormat(QImage::Format_RGB32);
}
QImage paintedWhole(ConversationRowsView &v)
{
    return v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestConversationRowsView : public QObject {
    Q_OBJECT
private slots:
    void rowsStayAtTheirNumbersPlace_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("laysOutAgain");
        QTest::newRow("a row from the bottom to the top") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, kRows - 1, 0);
        }) << false;
        QTest::newRow("several moves in one turn") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            moveRow(m, 3, 120);
            moveRow(m, 60, 1);
        }) << false;
        QTest::newRow("a move and an insertion in one turn") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            m.insertRows(0, 3);
            m.setData(m.index(0), QStringLiteral("new"));
        }) << true;
        QTest::newRow("a removal, then a move") << Step([](FixedRows &m, ConversationRowsView &) {
            m.removeRows(10, 5);
            moveRow(m, 100, 0);
        }) << true;
        QTest::newRow("a move while the view narrows") << Step([](FixedRows &m, ConversationRowsView &v) {
            moveRow(m, 120, 2);
            v.resize(v.width() - 40, v.height() - 60);
        }) << false; // as Qt's own list: a fixed list is not laid out again for a size
        QTest::newRow("a reset to as many rows") << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 120, 2);
            QStringList other = names(kRows);
            std::reverse(other.begin(), other.end());
            m.setStringList(other);
        }) << true;
    }
    void rowsStayAtTheirNumbersPlace()
    {
        QFETCH(Step, step);
        QFETCH(bool, laysOutAgain);
        FixedRows model(names(kRows));
        ConversationRowsView view;
        view.setUniformItemSizes(true);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setModel(&model);
        view.resize(200, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.verticalScrollBar()->setValue(35);
        settle();
        const int layouts = view.fullLayouts();

        step(model, view);
        settle();

        QCOMPARE(view.fullLayouts() > layouts, laysOutAgain);
        const int n = model.rowCount();
        const int offset = view.verticalScrollBar()->value();
        const int width = view.viewport()->width();
        for (int i = 0; i < n; ++i) {
            const QRect r = view.visualRect(model.index(i));
            QCOMPARE(r.top(), i * kRowHeight - offset);
            QCOMPARE(r.height(), kRowHeight);
            QVERIFY(r.width() >= width - 1);
        }
        for (int y = 1; y < view.viewport()->height(); y += kRowHeight) {
            const QModelIndex hit = view.indexAt(QPoint(5, y));
            QCOMPARE(hit.row(), (y + offset) / kRowHeight);
            QCOMPARE(hit.data().toString(), model.stringList().at(hit.row()));
        }
        QCOMPARE(view.verticalScrollBar()->maximum(), n * kRowHeight - view.viewport()->height());
    }

    // With a background of its own the view shifts the rows between a move's two places on
    // screen and paints only where rows land; the screen must show what a paint of every row does.
    void shiftedRowsShowAsPainted_data()
    {
        QTest::addColumn<int>("scrolledTo");
        QTest::addColumn<Step>("step");
        QTest::addColumn<int>("paintedRows"); // -1: not checked
        QTest::newRow("a row from the bottom to the top") << 0 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, kRows - 1, 0);
        }) << 1;
        QTest::newRow("to the top of a list scrolled to the middle") << 1000 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, kRows - 1, 0);
        }) << 1;
        QTest::newRow("a shown row down, within the screen") << 35 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 3, 9);
        }) << 1;
        QTest::newRow("a shown row down, off the screen") << 35 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 4, 150);
        }) << 1;
        QTest::newRow("nothing") << 0 << Step([](FixedRows &, ConversationRowsView &) {}) << 0;
        QTest::newRow("rows far below the screen") << 0 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 100);
        }) << 0;
        QTest::newRow("several moves in one turn") << 35 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            moveRow(m, 3, 120);
            moveRow(m, 60, 1);
        }) << -1;
        QTest::newRow("a move, then a shown row changed") << 35 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            m.setData(m.index(8), QStringLiteral("changed"));
        }) << -1;
        QTest::newRow("a move, then an insertion") << 35 << Step([](FixedRows &m, ConversationRowsView &) {
            moveRow(m, 150, 0);
            m.insertRows(2, 1);
            m.setData(m.index(2), QStringLiteral("new"));
        }) << -1;
    }
    void shiftedRowsShowAsPainted()
    {
        QFETCH(int, scrolledTo);
        QFETCH(Step, step);
        QFETCH(int, paintedRows);
        FixedRows model(names(kRows));
        ConversationRowsView view;
        ColourRows delegate;
        view.setItemDelegate(&delegate);
        view.setBackground(Qt::white);
        view.setUniformItemSizes(true);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setModel(&model);
        view.resize(200, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.verticalScrollBar()->setValue(scrolledTo);
        settle();
        PaintedArea painted;
        view.viewport()->installEventFilter(&painted);

        step(model, view);
        settle();

        view.viewport()->removeEventFilter(&painted);
        if (paintedRows >= 0) {
            int area = 0;
            for (const QRect &r : painted.region)
                area += r.width() * r.height();
            QCOMPARE(area, paintedRows * kRowHeight * view.viewport()->width());
        }
        QCOMPARE(onScreen(view), paintedWhole(view));
    }
};

PEXO_TEST_MAIN(TestConversationRowsView)
#include "test_conversation_rows_view.moc"
