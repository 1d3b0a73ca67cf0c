/*
 * Checks list values that share their rows, the editor that derives new values from them and the
 * model that shows them. makeListRows() builds a value, a ListEditor records edits on it, and its
 * update() carries the new value together with the steps that lead there. The model's apply()
 * replays those steps as Qt row signals when the update starts from the value it holds, and resets
 * otherwise. Values are compared by revision and not by content, so the tests read out ids to
 * compare what the rows hold.
 */
#include "test_main.h"
#include "utils/list_rows.h"
#include "utils/row_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

struct Item {
    int id = 0;
    QString text;
};
using ItemPtr = utils::RowPtr<Item>;

// Rows are shared and const: an edit puts another pointer in place and leaves the row itself
// alone, so several values can hold the same rows.
ItemPtr item(int id, QString text = {}) { return std::make_shared<const Item>(Item{id, std::move(text)}); }

std::vector<ItemPtr> items(std::initializer_list<int> ids)
{
    std::vector<ItemPtr> v;
    for (int id : ids)
        v.push_back(item(id));
    return v;
}

QList<int> idsOf(const utils::ListRows<Item> &rows)
{
    QList<int> out;
    for (const auto &r : rows)
        out << r->id;
    return out;
}

class ItemModel : public RowListModel<Item> {
protected:
    QVariant dataFor(const Item &row, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(row.id) : QVariant();
    }
};

QList<int> idsOf(const ItemModel &m)
{
    QList<int> out;
    for (int i = 0; i < m.rowCount(); ++i)
        out << m.data(m.index(i), Qt::DisplayRole).toInt();
    return out;
}

// One step of an edit script.
struct Op {
    enum Kind { Insert, Remove, Move, Replace } kind;
    // What the numbers mean depends on the kind. Insert: at index a, c new rows with ids b, b + 1
    // and so on. Remove: b rows from index a. Move: c rows from index a, so that the first lands
    // at index b. Replace: the row at index a gets the id b.
    int a = 0, b = 0, c = 0;
};

} // namespace

Q_DECLARE_METATYPE(QList<Op>)

class TestListRows : public QObject {
    Q_OBJECT

private slots:
    void revisions()
    {
        const auto a = utils::makeListRows<Item>(items({1, 2, 3}));
        const auto b = utils::makeListRows<Item>(items({1, 2, 3}));
        QVERIFY(a == a);
        QVERIFY(!(a == b)); // equal contents, other revision: not the same value

        utils::ListEditor<Item> untouched(a);
        // Committing without edits hands back the source's own revision, not an equal copy under a
        // new one.
        QVERIFY(untouched.commit() == a);

        utils::ListEditor<Item> e(a);
        e.remove(5); // out of range: no change
        QVERIFY(!e.hasChanges());
        e.replace(0, a.at(0)); // the same row: no change
        QVERIFY(!e.hasChanges());
        e.remove(0);
        const auto c1 = e.commit();
        QVERIFY(c1 == e.commit());
        QCOMPARE(idsOf(a), QList<int>({1, 2, 3})); // the source value never changes
        // Editing after a commit leaves the committed value as it was.
        e.append(items({9}));
        QCOMPARE(idsOf(c1), QList<int>({2, 3}));
        QCOMPARE(idsOf(e.commit()), QList<int>({2, 3, 9}));
        QVERIFY(!(c1 == e.commit()));
    }

    // The expected signals use Qt's numbering. The last number of a move is the row, counted
    // before the move, in front of which the rows go: moving up it equals the target index, moving
    // down it is the target plus the number of rows.
    void modelFollowsEdits_data()
    {
        QTest::addColumn<QList<Op>>("ops");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<QStringList>("expectedSignals");

        QTest::newRow("append") << QList<Op>{{Op::Insert, 5, 10, 2}} << QList<int>{1, 2, 3, 4, 5, 10, 11}
                                << QStringList{"inserted 5 6"};
        QTest::newRow("prepend older") << QList<Op>{{Op::Insert, 0, -2, 2}} << QList<int>{-2, -1, 1, 2, 3, 4, 5}
                                       << QStringList{"inserted 0 1"};
        QTest::newRow("remove middle") << QList<Op>{{Op::Remove, 1, 2}} << QList<int>{1, 4, 5}
                                       << QStringList{"removed 1 2"};
        QTest::newRow("move to top") << QList<Op>{{Op::Move, 3, 0, 1}} << QList<int>{4, 1, 2, 3, 5}
                                     << QStringList{"moved 3 3 0"};
        // Row 0 ends at index 3, behind old row 3, so the signal names old row 4: 3 + 1.
        QTest::newRow("move down") << QList<Op>{{Op::Move, 0, 3, 1}} << QList<int>{2, 3, 4, 1, 5}
                                   << QStringList{"moved 0 0 4"};
        QTest::newRow("move to end") << QList<Op>{{Op::Move, 1, 4, 1}} << QList<int>{1, 3, 4, 5, 2}
                                     << QStringList{"moved 1 1 5"};
        // Neighbouring changes are reported in one signal, while the next row's two changes with a
        // gap between them give two.
        QTest::newRow("changed rows merge") << QList<Op>{{Op::Replace, 1, 20}, {Op::Replace, 2, 30}}
                                            << QList<int>{1, 20, 30, 4, 5} << QStringList{"changed 1 2"};
        QTest::newRow("changed apart") << QList<Op>{{Op::Replace, 0, 10}, {Op::Replace, 4, 50}}
                                       << QList<int>{10, 2, 3, 4, 50} << QStringList{"changed 0 0", "changed 4 4"};
        // Indexes refer to the list as the earlier steps left it: the replacement at 0 hits the
        // old row 4 that was just moved there.
        QTest::newRow("bump then update") << QList<Op>{{Op::Move, 4, 0, 1}, {Op::Replace, 0, 55}}
                                          << QList<int>{55, 1, 2, 3, 4} << QStringList{"moved 4 4 0", "changed 0 0"};
        // 1 2 3 4 5 becomes 2 3 4 5, then 2 3 4 5 6, and the last two rows go to the top: 5 6 2 3
        // 4.
        QTest::newRow("mixed") << QList<Op>{{Op::Remove, 0, 1}, {Op::Insert, 4, 6, 1}, {Op::Move, 3, 0, 2}}
                               << QList<int>{5, 6, 2, 3, 4}
                               << QStringList{"removed 0 0", "inserted 4 4", "moved 3 4 0"};
    }

    void modelFollowsEdits()
    {
        QFETCH(QList<Op>, ops);
        QFETCH(QList<int>, expected);
        QFETCH(QStringList, expectedSignals);

        ItemModel model;
        // The tester checks as signals arrive that the model keeps Qt's model rules, such as a row
        // count that agrees with the announced insertions and removals, and fails the test if not.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto start = utils::makeListRows<Item>(items({1, 2, 3, 4, 5}));
        model.setRows(start);

        QStringList seen;
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex &, int f, int l) { seen << QStringLiteral("inserted %1 %2").arg(f).arg(l); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int f, int l) { seen << QStringLiteral("removed %1 %2").arg(f).arg(l); });
        connect(&model, &QAbstractItemModel::rowsMoved, this, [&](const QModelIndex &, int f, int l, const QModelIndex &, int d) {
            seen << QStringLiteral("moved %1 %2 %3").arg(f).arg(l).arg(d);
        });
        connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &a, const QModelIndex &b) {
            seen << QStringLiteral("changed %1 %2").arg(a.row()).arg(b.row());
        });
        // A reset would also end with the right rows, so it has to be ruled out separately: a view
        // loses its selection on a reset.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        utils::ListEditor<Item> e(start);
        for (const Op &op : ops) {
            switch (op.kind) {
            case Op::Insert: {
                std::vector<ItemPtr> add;
                for (int i = 0; i < op.c; ++i)
                    add.push_back(item(op.b + i));
                e.insert(op.a, std::move(add));
                break;
            }
            case Op::Remove:
                e.remove(op.a, op.b);
                break;
            case Op::Move:
                e.move(op.a, op.b, op.c);
                break;
            case Op::Replace:
                e.replace(op.a, item(op.b));
                break;
            }
        }
        const auto update = e.update();
        model.apply(update);

        QCOMPARE(idsOf(update.after), expected);
        QCOMPARE(idsOf(model), expected);
        QCOMPARE(seen, expectedSignals);
        QCOMPARE(resets.count(), 0);
        QVERIFY(model.rows() == update.after);
    }

    // Long lists sit in parts that values share; edits across, into and out of parts must give
    // the rows a plain vector would have and leave every earlier value as it was.
    void longListEdits_data()
    {
        QTest::addColumn<QList<Op>>("ops");
        QTest::newRow("bottom row to the top, again and again")
            << QList<Op>{{Op::Move, 999, 0, 1}, {Op::Move, 998, 0, 1}, {Op::Move, 500, 0, 1}, {Op::Replace, 0, 5000}};
        QTest::newRow("top row to the bottom") << QList<Op>{{Op::Move, 0, 999, 1}, {Op::Move, 3, 700, 2}};
        QTest::newRow("a range across parts removed") << QList<Op>{{Op::Remove, 200, 400}, {Op::Move, 10, 550, 3}};
        // 995 rows go from index 2, leaving 0 1 997 998 999; the insertion at 1 then gives 0 3000
        // 3001 1 997 998 999.
        QTest::newRow("all but a few removed, then more") << QList<Op>{{Op::Remove, 2, 995}, {Op::Insert, 1, 3000, 2}};
        QTest::newRow("everything removed, then added") << QList<Op>{{Op::Remove, 0, 1000}, {Op::Insert, 0, 3000, 3}};
        QTest::newRow("a large insertion in the middle") << QList<Op>{{Op::Insert, 300, 2000, 900}, {Op::Move, 1800, 1, 1}};
        // The changes lie on both sides of index 256, and the removal then takes rows 254 to 257
        // across it.
        QTest::newRow("rows changed across a part's end")
            << QList<Op>{{Op::Replace, 255, 4000}, {Op::Replace, 256, 4001}, {Op::Replace, 257, 4002}, {Op::Remove, 254, 4}};
        QTest::newRow("small parts join") << QList<Op>{{Op::Remove, 10, 240}, {Op::Remove, 20, 230}, {Op::Remove, 5, 10},
                                                        {Op::Move, 0, 400, 1}, {Op::Insert, 15, 6000, 5}};
    }
    void longListEdits()
    {
        QFETCH(QList<Op>, ops);
        std::vector<ItemPtr> all;
        QList<int> expected;
        for (int i = 0; i < 1000; ++i) {
            all.push_back(item(i));
            expected << i;
        }
        const auto start = utils::makeListRows<Item>(all);
        const QList<int> startIds = expected;
        ItemModel model;
        model.setRows(start);

        // Each step on a value of its own, committed, so every step starts from a shared list.
        utils::ListRows<Item> now = start;
        // Each value is kept with the ids it had before the step. They are compared again at the
        // end, when a write into a shared part would show in an older value.
        std::vector<utils::ListRows<Item>> earlier;
        std::vector<QList<int>> earlierIds;
        for (const Op &op : ops) {
            earlier.push_back(now);
            earlierIds.push_back(expected);
            utils::ListEditor<Item> e(now);
            switch (op.kind) {
            case Op::Insert: {
                std::vector<ItemPtr> add;
                for (int i = 0; i < op.c; ++i) {
                    add.push_back(item(op.b + i));
                    expected.insert(op.a + i, op.b + i);
                }
                e.insert(op.a, std::move(add));
                break;
            }
            case Op::Remove:
                e.remove(op.a, op.b);
                expected.remove(op.a, op.b);
                break;
            case Op::Move: {
                // The target index counts without the moved rows, so they are taken out first.
                // With {3, 700, 2} rows 3 and 4 leave and then stand at 700 and 701.
                const QList<int> range = expected.mid(op.a, op.c);
                expected.remove(op.a, op.c);
                for (int i = 0; i < op.c; ++i)
                    expected.insert(op.b + i, range.at(i));
                e.move(op.a, op.b, op.c);
                break;
            }
            case Op::Replace:
                e.replace(op.a, item(op.b));
                expected[op.a] = op.b;
                break;
            }
            // The editor is read before update(), since its size and rows must be right while the
            // edits are still open.
            QCOMPARE(e.size(), int(expected.size()));
            for (int i = 0; i < e.size(); ++i)
                QCOMPARE(e.at(i)->id, expected.at(i));
            const auto update = e.update();
            model.apply(update);
            now = update.after;
        }

        QCOMPARE(idsOf(now), expected);
        QCOMPARE(now.size(), int(expected.size()));
        // Iteration, at() and rows() are three ways to read the same value and have to agree.
        QList<int> byIndex, inOneVector;
        for (int i = 0; i < now.size(); ++i)
            byIndex << now.at(i)->id;
        for (const auto &r : now.rows())
            inOneVector << r->id;
        QCOMPARE(byIndex, expected);
        QCOMPARE(inOneVector, expected);
        QCOMPARE(idsOf(model), expected);
        QVERIFY(model.rows() == now);
        QCOMPARE(idsOf(start), startIds);
        for (std::size_t i = 0; i < earlier.size(); ++i)
            QCOMPARE(idsOf(earlier[i]), earlierIds[i]);
    }

    // An update can be replayed only on the value it started from. Here the model holds 1 2 3
    // while second starts from 2 3 and appends 4 at index 2; replaying that would give 1 2 4 3.
    // The model has to notice this and take the whole new list in a reset.
    void missedUpdateResets()
    {
        ItemModel model;
        const auto start = utils::makeListRows<Item>(items({1, 2, 3}));
        model.setRows(start);

        utils::ListEditor<Item> first(start);
        first.remove(0);
        const auto skipped = first.update();
        utils::ListEditor<Item> second(skipped.after);
        second.append(items({4}));

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.apply(second.update()); // the model never saw `skipped`
        QCOMPARE(resets.count(), 1);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(idsOf(model), QList<int>({2, 3, 4}));
    }
};

PEXO_TEST_GUILESS_MAIN(TestListRows)
#include "test_list_rows.moc"
