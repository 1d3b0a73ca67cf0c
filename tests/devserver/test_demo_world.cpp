// The demo world of --seed demo: accounts, friends, the order group with its order in
// progress, the order hall and their history, and what a restart on the same database keeps.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_test_session.h"
#include "test_support.h"

#include "friend_request_store.h"
#include "group_store.h"
#include "im/im_service.h"
#include "order_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::ImTestSession;

namespace {

const QString kMerchant = QStringLiteral("demo_merchant");
const QString kPlayer1 = QStringLiteral("demo_player1");
const QString kPlayer2 = QStringLiteral("demo_player2");
const QString kService = QStringLiteral("demo_service");
const QString kOrderNo = QStringLiteral("PXDEMO000001");

int count(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

QString signIn(DevServerFixture &f, const QString &phone)
{
    const auto r = f.post(QStringLiteral("/auth/login/password"),
                          {{"phone", phone}, {"password", QStringLiteral("pexo123456")}});
    return r.data().toObject().value("session_token").toString();
}

} // namespace

class TestDemoWorld : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    DevServerConfig demoConfig() const
    {
        auto config = DevServerFixture::defaultConfig();
        config.databasePath = m_dir.filePath(QStringLiteral("demo.sqlite"));
        config.seed = QStringLiteral("demo");
        return config;
    }

    // What a fresh start and a restart must both show.
    void checkWorld(DevServerFixture &f)
    {
        const QSqlDatabase db = f.server().db();
        QVERIFY(friend_request_store::areFriends(db, kMerchant, kPlayer1));
        QVERIFY(friend_request_store::areFriends(db, kMerchant, kPlayer2));

        const auto order = order_store::byNo(db, kOrderNo);
        QVERIFY(order.has_value());
        QCOMPARE(order->status, order_store::kInProgress);
        const QString tid = order->tid;
        QCOMPARE(group_store::members(db, tid).size(), 3);
        for (const QString &accid : {kMerchant, kPlayer1, kService})
            QVERIFY2(f.server().im().isTeamMember(tid, accid), qPrintable(accid));
        QVERIFY(!f.server().im().isTeamMember(tid, kPlayer2));

        // The player's ongoing tab lists the order group.
        test_support::RequestOptions as;
        as.token = signIn(f, QStringLiteral("13800000002"));
        QVERIFY(!as.token.isEmpty());
        const auto active = f.get(QStringLiteral("/orders/active-conversations"), as);
        QCOMPARE(active.code(), 0);
        const QJsonArray list = active.data().toArray();
        int found = 0;
        for (const auto &entry : list) {
            if (entry.toObject().value("tid").toString() != tid)
                continue;
            ++found;
            QCOMPARE(entry.toObject().value("order_no").toString(), kOrderNo);
        }
        QCOMPARE(found, 1);

        QSqlQuery hall(db);
        QVERIFY(hall.exec(QStringLiteral("SELECT tid FROM groups WHERE group_type = 2")) && hall.next());
        const QString hallTid = hall.value(0).toString();
        QVERIFY(f.server().im().isTeamMember(hallTid, kPlayer2));

        ImTestSession im;
        QVERIFY(im.login(f.server(), kPlayer1));
        const auto friends = test_support::runTask(im.client().friendService().getFriendList());
        QVERIFY(friends && friends->isSuccess());
        QCOMPARE(friends->data->size(), 1);
        QCOMPARE(friends->data->at(0).accountId, kMerchant);

        const auto history = im.history(kPlayer1 + QStringLiteral("|2|") + tid);
        QVERIFY(history.has_value());
        int cards = 0;
        QStringList texts;
        for (const im::Message &m : *history) {
            if (m.messageType == im::MessageType::Custom) {
                QCOMPARE(m.senderId, f.server().im().systemAccount());
                const QJsonObject card = QJsonDocument::fromJson(m.attachment.raw.toUtf8()).object();
                QCOMPARE(card.value("type").toString(), QStringLiteral("order"));
                QCOMPARE(card.value("order_no").toString(), kOrderNo);
                QCOMPARE(card.value("status").toInt(), order_store::kInProgress);
                ++cards;
            } else if (m.messageType == im::MessageType::Text) {
                texts << m.senderId;
            }
        }
        QCOMPARE(cards, 1);
        QVERIFY(texts.contains(kMerchant) && texts.contains(kPlayer1) && texts.contains(kService));
        const auto p2p = im.history(kPlayer1 + QStringLiteral("|1|") + kMerchant);
        QVERIFY(p2p && !p2p->isEmpty());
    }

private slots:
    void freshStartAndRestart()
    {
        const QStringList tables = {QStringLiteral("SELECT COUNT(*) FROM users WHERE accid LIKE 'demo_%'"),
                                    QStringLiteral("SELECT COUNT(*) FROM groups"),
                                    QStringLiteral("SELECT COUNT(*) FROM orders"),
                                    QStringLiteral("SELECT COUNT(*) FROM friend_requests")};
        QList<int> firstCounts;
        {
            DevServerFixture first(demoConfig());
            QVERIFY(first.started());
            checkWorld(first);
            if (QTest::currentTestFailed())
                return;
            for (const QString &sql : tables)
                firstCounts << count(first.server().db(), sql);
        }
        DevServerFixture second(demoConfig());
        QVERIFY(second.started());
        const QSqlDatabase db = second.server().db();
        // Seeded once: the restart adds nothing.
        for (int i = 0; i < tables.size(); ++i)
            QCOMPARE(count(db, tables.at(i)), firstCounts.at(i));
        checkWorld(second);

        // A group made after the restart gets a team id of its own.
        const auto made = second.dev("POST", QStringLiteral("/groups/create"),
                                     {{"owner", kMerchant}, {"name", "新群"}, {"members", QJsonArray{kPlayer2}}});
        QCOMPARE(made.code(), 0);
        const QString tid = made.data().toObject().value("tid").toString();
        QVERIFY(!tid.isEmpty());
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM groups")), firstCounts.at(1) + 1);
        QVERIFY(second.server().im().isTeamMember(tid, kPlayer2));
    }
};

PEXO_TEST_GUILESS_MAIN(TestDemoWorld)
#include "test_demo_world.moc"
