// The conversation list model reports exactly the rows a new list changed, never a reset
// after the first list.

#include "test_main.h"
#include "conversation_fixture.h"
#include "presentation/conversations/conversation_list_model.h"

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

namespace {

// Feeds a conversation list model a "before" and an "after" list and checks which changes it
// counts between them. Lists are written as short strings, which the fixture turns into rows; it
// keeps each row it made, so the same token in both lists gives the same row pointer. The model
// test therefore sees an unchanged row as the identical object and a new version as another object
// with the same id.
struct ModelFixture : ConversationFixture {
    QHash<QString, ConversationRowPtr> made;

    ConversationRowPtr r(const QString &name, qint64 version = 0)
    {
        // The version is part of the key: "b" is kept as "b#0" and "b2" as "b#2", two rows that
        // share the id "me|1|b".
        const QString key = name + QLatin1Char('#') + QString::number(version);
        if (!made.contains(key))
            made.insert(key, UnifiedConversation::fromNIM(
                                 std::make_shared<const im::Conversation>(imConversation("me|1|" + name, 1 + version)), *biz));
        return made.value(key);
    }
    // "a b c2" = rows a, b and c in its second version.
    ConversationRows rows(const QString &spec)
    {
        ConversationRows out;
        for (const auto &part : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A name is exactly one character and the rest is the version, so "b2" gives b and 2.
            const QString name = part.left(1);
            const qint64 v = part.size() > 1 ? part.mid(1).toLongLong() : 0;
            out.push_back(r(name, v));
        }
        return out;
    }
};

} // namespace

class TestConversationModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void reportsOnlyWhatChanged_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::newRow("same list") << "a b c" << "a b c" << 0 << 0 << 0 << 0;
        QTest::newRow("one row changed in place") << "a b c" << "a b2 c" << 0 << 0 << 0 << 1;
        QTest::newRow("last row moves to the top") << "a b c d" << "d2 a b c" << 0 << 0 << 1 << 1;
        QTest::newRow("middle row moves to the top unchanged") << "a b c d" << "c a b d" << 0 << 0 << 1 << 0;
        QTest::newRow("new row on top") << "a b" << "c a b" << 1 << 0 << 0 << 0;
        QTest::newRow("row removed") << "a b c" << "a c" << 0 << 1 << 0 << 0;
        QTest::newRow("two adjacent rows removed") << "a b c d" << "a d" << 0 << 2 << 0 << 0;
        QTest::newRow("everything emptied") << "a b c" << "" << 0 << 3 << 0 << 0;
        // Two moves are enough for three rows: c to the top gives "c a b", then b before a gives
        // "c b a".
        QTest::newRow("reversed") << "a b c" << "c b a" << 0 << 0 << 2 << 0;
        // b goes, f comes, e moves to the top, and e is also a new version, so it counts as moved
        // and as changed.
        QTest::newRow("mixed") << "a b c d e" << "e2 a c f d" << 1 << 1 << 1 << 1;
    }
    void reportsOnlyWhatChanged()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);
        ModelFixture f;
        ConversationListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(f.rows(before));
        // Watching starts after the first list, whose own reset is expected and still shows in
        // counts().resets below.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        const auto next = f.rows(after);
        model.setRows(next);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(rowIds(model.rows().rows()), rowIds(next));
        // Equal ids would not reveal an old version left in place; comparing the pointers does.
        for (std::size_t i = 0; i < next.size(); ++i)
            QVERIFY(model.row(int(i)) == next[i]);
        // The first list must count as a reset and not as insertions, or "same list" would report
        // 3 here instead of 0.
        QCOMPARE(model.counts().inserted, inserted);
        QCOMPARE(model.counts().removed, removed);
        QCOMPARE(model.counts().moved, moved);
        QCOMPARE(model.counts().changed, changed);
        QCOMPARE(model.counts().resets, 1);
    }

    void firstListIsOneReset()
    {
        ModelFixture f;
        ConversationListModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setRows(f.rows("a b c"));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(1), ConversationListModel::ConversationIdRole).toString(), QStringLiteral("me|1|b"));
    }
};

PEXO_TEST_GUILESS_MAIN(TestConversationModel)
#include "test_conversation_model.moc"
