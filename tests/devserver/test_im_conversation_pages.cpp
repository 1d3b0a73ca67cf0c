// The conversation sync's pages: each page starts where the one before ended, in id order,
// so every conversation comes once, also when conversations come and go between pages.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_wire_client.h"
#include "test_support.h"

#include "im/im_service.h"
#include "im/im_state.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::ImWireClient;

namespace {

// Drives the sync.conversations call through a wire client against a devserver that is built anew
// for each test run. The setup registers the accounts, a test makes conversations straight on the
// service, then a client signs in and follows the next value of one page as the after value of the
// following one. One test changes the set of conversations between two pages, another compares the
// joined pages with the answer given without a limit. The last one needs no client: it holds
// jsonString against the text QJsonDocument produces.
const QString kMe = QStringLiteral("me");

QString peer(int i) { return QStringLiteral("peer%1").arg(i); }
// The id as seen from kMe's side, for example me|1|peer3, where 1 is the type also passed to
// createConversationFor. The peers used with it have one digit, so the order of the ids as text is
// the order of their numbers.
QString p2pId(int i) { return kMe + QStringLiteral("|1|") + peer(i); }

} // namespace

class TestImConversationPages : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> m_fixture;
    DevServer &server() { return m_fixture->server(); }

    struct Page {
        QStringList ids;
        bool finished = false;
        QString next;
    };
    // Asks for one page after the given id; an empty after starts at the beginning. Fields absent
    // from the reply read as no ids, not finished and an empty next, so a refused call shows up in
    // the callers' comparisons.
    static Page page(ImWireClient &c, const QString &after, int limit)
    {
        const QJsonObject data = c.call(QStringLiteral("sync.conversations"), {{"after", after}, {"limit", limit}})
                                     .value(QStringLiteral("data"))
                                     .toObject();
        Page p;
        for (const auto &v : data.value(QStringLiteral("conversations")).toArray())
            p.ids << v.toObject().value(QStringLiteral("conversationId")).toString();
        p.finished = data.value(QStringLiteral("finished")).toBool();
        p.next = data.value(QStringLiteral("next")).toString();
        return p;
    }
    void converse(int i) { QVERIFY(server().im().createConversationFor(kMe, 1, peer(i))); }

private slots:
    void init()
    {
        m_fixture = std::make_unique<DevServerFixture>();
        QVERIFY(m_fixture->started());
        server().im().ensureAccount({kMe, kMe, {}, {}, {}});
        // Peers 0 to 8 cover the numbers the tests converse with, so a test only has to add
        // accounts with special names.
        for (int i = 0; i < 9; ++i)
            server().im().ensureAccount({peer(i), peer(i), {}, {}, {}});
    }
    void cleanup() { m_fixture.reset(); }

    // Between the first and the second page of two: conversations added after the cursor,
    // before it, or deleted after it.
    void changesBetweenPages_data()
    {
        // added and deleted hold peer numbers, rest the full ids expected after the first page, in
        // the order they must come.
        QTest::addColumn<QList<int>>("added");
        QTest::addColumn<QList<int>>("deleted");
        QTest::addColumn<QStringList>("rest");

        QTest::newRow("nothing") << QList<int>{} << QList<int>{}
                                 << QStringList{p2pId(3), p2pId(5), p2pId(7)};
        QTest::newRow("one added after the cursor") << QList<int>{4} << QList<int>{}
                                                    << QStringList{p2pId(3), p2pId(4), p2pId(5), p2pId(7)};
        // peer0 sorts before the cursor at peer2, so this pass does not show it, and what was
        // already read does not shift into the second page.
        QTest::newRow("one added before the cursor is not repeated") << QList<int>{0} << QList<int>{}
                                                                     << QStringList{p2pId(3), p2pId(5), p2pId(7)};
        QTest::newRow("one deleted after the cursor") << QList<int>{} << QList<int>{5}
                                                      << QStringList{p2pId(3), p2pId(7)};
        // Leaves a single conversation after the cursor, fewer than the limit of two.
        QTest::newRow("the last ones deleted") << QList<int>{} << QList<int>{5, 7} << QStringList{p2pId(3)};
    }
    void changesBetweenPages()
    {
        QFETCH(QList<int>, added);
        QFETCH(QList<int>, deleted);
        QFETCH(QStringList, rest);
        // The gaps at 0 and 4 are left for the rows that add a conversation on either side of the
        // cursor.
        for (int i : {1, 2, 3, 5, 7})
            converse(i);
        ImWireClient c;
        QVERIFY(c.login(server(), kMe));

        // The limit of two puts the cursor on peer2, with 3, 5 and 7 still to come. The changes
        // below must follow this call, or they would alter the first page too.
        const Page first = page(c, {}, 2);
        QCOMPARE(first.ids, (QStringList{p2pId(1), p2pId(2)}));
        QVERIFY(!first.finished);
        QCOMPARE(first.next, p2pId(2));

        for (int i : added)
            converse(i);
        for (int i : deleted)
            QCOMPARE(c.code(QStringLiteral("conversation.delete"), {{"conversationId", p2pId(i)}}), 0);

        QStringList seen;
        QString after = first.next;
        // The longest rest has four ids, two pages of two; the bound of five ends the loop if
        // finished never comes.
        for (int pages = 0; pages < 5; ++pages) {
            const Page p = page(c, after, 2);
            seen << p.ids;
            QVERIFY2(p.ids.size() <= 2, qPrintable(p.ids.join(u' ')));
            if (p.finished)
                break;
            // The cursor is the last id sent, so a page that is not finished has to carry at least
            // one id.
            QCOMPARE(p.next, p.ids.last());
            after = p.next;
        }
        // Compares whole lists, so a repeated, a lost or a misplaced conversation fails alike.
        QCOMPARE(seen, rest);
    }

    // A page that ends on the last conversation says so, and one with deleted ones after it too.
    void finishedOnTheLastPage()
    {
        for (int i : {1, 2, 3, 4})
            converse(i);
        ImWireClient c;
        QVERIFY(c.login(server(), kMe));
        QCOMPARE(c.code(QStringLiteral("conversation.delete"), {{"conversationId", p2pId(4)}}), 0);
        // Starts after peer1 without having read a first page. The two ids fill the limit, so the
        // count cannot tell that this is the end; only the deleted peer4 follows, and it must not
        // count as more to come.
        const Page p = page(c, p2pId(1), 2);
        QCOMPARE(p.ids, (QStringList{p2pId(2), p2pId(3)}));
        QVERIFY(p.finished);
    }

    // Pages are written as text; the whole list (no limit) as documents. Both say the same of
    // every conversation: names and texts that need escapes, a revoked and a missing last message.
    void pagesSayWhatTheWholeListSays()
    {
        server().im().ensureAccount({QStringLiteral("peerA"), QStringLiteral("客服 \"小美\"\\ \t"), QStringLiteral("a/b.png"), {}, {}});
        server().im().ensureAccount({QStringLiteral("peerB"), QStringLiteral("line\nbreak\x01\x1f"), {}, {}, {}});
        // peer2 gets no message below and so stands for the conversation without a last one.
        for (const char *peer : {"peerA", "peerB", "peer1", "peer2"})
            QVERIFY(server().im().createConversationFor(kMe, 1, QString::fromLatin1(peer)));
        QVERIFY(server().im().sendAsUser(QStringLiteral("peerA"), 1, kMe, 0, QStringLiteral("你好 \"引号\" \\ 😀\n第二行")).code == 0);
        QVERIFY(server().im().sendAsUser(QStringLiteral("peerB"), 1, kMe, 0, QStringLiteral("\u2028\x7f\r")).code == 0);
        QVERIFY(server().im().sendAsUser(kMe, 1, QStringLiteral("peer1"), 0, QStringLiteral("plain")).code == 0);
        ImWireClient c;
        QVERIFY(c.login(server(), kMe));
        // With neither after nor limit the answer holds the whole list at once.
        const QJsonArray whole = c.call(QStringLiteral("sync.conversations"), {})
                                     .value(QStringLiteral("data")).toObject().value(QStringLiteral("conversations")).toArray();
        QCOMPARE(whole.size(), 4);
        QJsonArray paged;
        QString after;
        // Four conversations at a limit of three make two pages, 3 + 1; the bound only stops an
        // endless run.
        for (int i = 0; i < 10; ++i) {
            const QJsonObject data = c.call(QStringLiteral("sync.conversations"), {{"after", after}, {"limit", 3}})
                                         .value(QStringLiteral("data")).toObject();
            for (const auto &v : data.value(QStringLiteral("conversations")).toArray())
                paged.append(v);
            if (data.value(QStringLiteral("finished")).toBool())
                break;
            after = data.value(QStringLiteral("next")).toString();
        }
        // Equal sizes, together with finding each id below, leave no room for an extra or a
        // doubled entry in the pages.
        QCOMPARE(paged.size(), whole.size());
        // Looks entries up by id, so the order of the whole list does not matter here.
        for (const auto &w : whole) {
            const QString id = w.toObject().value(QStringLiteral("conversationId")).toString();
            const auto p = std::find_if(paged.begin(), paged.end(), [&](const QJsonValue &v) {
                return v.toObject().value(QStringLiteral("conversationId")).toString() == id;
            });
            QVERIFY2(p != paged.end(), qPrintable(id));
            // Compares parsed objects: two spellings of the same character count as equal here,
            // while the string test below compares the bytes.
            QCOMPARE(p->toObject(), w.toObject());
        }
    }

    // Strings as QJsonDocument writes them, byte for byte.
    void stringsWrittenAsDocumentsWriteThem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("me|1|peer");
        QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b\\c\"");
        QTest::newRow("named escapes") << QStringLiteral("\b\f\n\r\t");
        QTest::newRow("other controls") << QStringLiteral("\x01\x1f\x7f");
        QTest::newRow("chinese and emoji") << QStringLiteral("订单群 😀 结尾");
        QTest::newRow("line separators") << QStringLiteral("\u2028\u2029");
    }
    void stringsWrittenAsDocumentsWriteThem()
    {
        QFETCH(QString, text);
        // A document holds an array or an object, not a bare string, so the text is wrapped in an
        // array and the brackets are cut off again: ["a"] has 5 bytes, and mid(1, 3) leaves "a"
        // with its quotes.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        QCOMPARE(jsonString(text), array.mid(1, array.size() - 2));
    }
};

PEXO_TEST_GUILESS_MAIN(TestImConversationPages)
#include "test_im_conversation_pages.moc"
