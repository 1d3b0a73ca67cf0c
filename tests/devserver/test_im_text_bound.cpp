// The IM service bounds the text an account sends, as a real IM service bounds its messages: up
// to kMaxTextLength UTF-16 code units it is stored, past it refused with kTextTooLongCode and
// neither stored nor delivered, over the wire and through the dev hook alike. The system
// account's messages and a history seeded into the past are stored as they come.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_wire_client.h"

#include "im/im_service.h"

#include <im_protocol_limits.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using test_support::DevServerFixture;
using test_support::ImWireClient;

namespace {

const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");
constexpr int kMax = im::protocol::kMaxTextLength;
constexpr int kRefused = im::protocol::kTextTooLongCode;

QString textOf(const QString &unit, int units)
{
    QString s = unit.repeated(units / unit.size() + 1);
    s.truncate(units);
    return s;
}

QJsonObject textMessage(const QString &clientId, const QString &text)
{
    return {{"messageClientId", clientId}, {"messageType", 0}, {"text", text}};
}

} // namespace

class TestImTextBound : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> m_fixture;
    devserver::DevServer &server() { return m_fixture->server(); }

    // The texts of the one-to-one history as Bob reads it, newest first.
    QStringList bobsHistory()
    {
        ImWireClient b;
        if (!b.login(server(), kBob, QStringLiteral("bob-reader")))
            return {QStringLiteral("<no login>")};
        QStringList out;
        const QJsonObject r = b.call(QStringLiteral("message.history"), {{"conversationId", kBob + "|1|" + kAlice}, {"limit", 100}});
        for (const auto &m : r.value("data").toArray())
            out << m.toObject().value("text").toString();
        return out;
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<DevServerFixture>();
        QVERIFY(m_fixture->started());
        for (const QString &a : {kAlice, kBob})
            server().im().ensureAccount({a, a, {}, {}, {}});
    }
    void cleanup() { m_fixture.reset(); }

    void overTheWire_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("one character") << QStringLiteral("好") << 0;
        QTest::newRow("the bound exactly") << textOf(QStringLiteral("打手阿杰"), kMax) << 0;
        QTest::newRow("one past the bound") << textOf(QStringLiteral("打手阿杰"), kMax + 1) << kRefused;
        QTest::newRow("emoji to the bound (pairs count two)") << textOf(QStringLiteral(u"\U0001F600"), kMax) << 0;
        QTest::newRow("one emoji past the bound") << textOf(QStringLiteral(u"\U0001F600"), kMax + 2) << kRefused;
        QTest::newRow("a million characters") << textOf(QStringLiteral("a"), 1000000) << kRefused;
    }
    void overTheWire()
    {
        QFETCH(QString, text);
        QFETCH(int, code);
        ImWireClient a, b;
        QVERIFY(a.login(server(), kAlice));
        QVERIFY(b.login(server(), kBob));
        const QJsonObject r = a.call(QStringLiteral("message.send"),
                                     {{"conversationId", kAlice + "|1|" + kBob}, {"message", textMessage("c1", text)}});
        QCOMPARE(r.value("code").toInt(-1), code);
        if (code != 0) {
            QVERIFY2(r.value("errorDetails").toString().contains(QString::number(kMax)),
                     qPrintable(r.value("errorDetails").toString()));
            // Nothing reached Bob, and the history has nothing of it.
            QTest::qWait(100);
            QCoreApplication::processEvents();
            for (const QJsonObject &e : b.events)
                QVERIFY2(!QJsonDocument(e).toJson().contains("c1"), QJsonDocument(e).toJson().left(200).constData());
            QCOMPARE(bobsHistory(), QStringList());
            // The same client id goes through once the text is within the bound.
            QString cut = text.left(kMax);
            if (cut.back().isHighSurrogate())
                cut.chop(1);
            QCOMPARE(a.code(QStringLiteral("message.send"),
                            {{"conversationId", kAlice + "|1|" + kBob}, {"message", textMessage("c1", cut)}}),
                     0);
        } else {
            QCOMPARE(bobsHistory(), QStringList{text});
        }
    }

    void throughTheDevHook_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("code");
        QTest::newRow("an account, at the bound") << kAlice << kMax << 0;
        QTest::newRow("an account, past it") << kAlice << kMax + 1 << kRefused;
        QTest::newRow("the system account, past it") << QString() << kMax * 2 << 0;
    }
    void throughTheDevHook()
    {
        QFETCH(QString, from);
        QFETCH(int, length);
        QFETCH(int, code);
        QJsonObject body{{"to", kBob}, {"text", textOf(QStringLiteral("字"), length)}};
        if (!from.isEmpty())
            body.insert("from", from);
        const auto r = m_fixture->dev("POST", QStringLiteral("/im/send"), body);
        QCOMPARE(r.code(), code);
    }

    void seededHistoryKeepsWhatItHolds()
    {
        // As a service keeps what it stored before its bound: the client is given it whole.
        const QString longText = textOf(QStringLiteral("打手阿杰今晚十点前上到王者，"), 1000000);
        const auto r = m_fixture->dev("POST", QStringLiteral("/im/seed/history"),
                                      {{"from", kAlice}, {"to", kBob}, {"count", 1}, {"text", longText}});
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().toObject().value("stored").toInt(), 1);
        const QStringList history = bobsHistory();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.front().size(), 1000000);
        QCOMPARE(history.front(), longText);
    }
};

PEXO_TEST_GUILESS_MAIN(TestImTextBound)
#include "test_im_text_bound.moc"
