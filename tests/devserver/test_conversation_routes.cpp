// The backend routes of the conversation settings panels, with their access checks.

#include "test_main.h"
#include "devserver_fixture.h"

#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "stores/order_store.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QTest>

using devserver::CreatedUser;
using test_support::DevServerFixture;
using test_support::RequestOptions;

// All tests share one server and four accounts made in initTestCase(). Tests on groups call
// group() for a new one each, so leaving or dismissing it cannot disturb another test. Friendships
// and blacklist entries belong to the shared accounts and would outlast a test, which is why the
// tests that make them also end them.
class TestConversationRoutes : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> m_server;
    // Created once; their tokens are used for the whole run. The first three become owner, admin
    // and member of every group that group() makes.
    CreatedUser m_owner, m_admin, m_member, m_outsider;
    // Counter behind both phone numbers and order numbers. It only goes up, so neither repeats
    // within a run.
    int m_phone = 0;

    RequestOptions as(const CreatedUser &u) const
    {
        RequestOptions o;
        o.token = u.token;
        return o;
    }
    // The counter is padded to four digits: the first user gets 1390000 followed by 0001, an
    // eleven-digit number.
    CreatedUser user(const QString &name)
    {
        return m_server->createUser(QStringLiteral("1390000%1").arg(++m_phone, 4, 10, QLatin1Char('0')), name, 1);
    }
    // A group of owner, admin and member; with an order in the given status when status >= 0.
    QString group(int status = -1)
    {
        // Uses the development route, which takes the roles directly, so no friendships have to be
        // set up first.
        QJsonObject body{{"owner", m_owner.accid},
                         {"name", "测试群"},
                         {"members", QJsonArray{m_member.accid}},
                         {"admins", QJsonArray{m_admin.accid}}};
        // 0 is a real order status (the "voided" row), so "no order" has to be a negative number.
        if (status >= 0) {
            // Four users have used up 1 to 4, so the first order is ORD5.
            body.insert("order", QJsonObject{{"order_no", QStringLiteral("ORD%1").arg(++m_phone)},
                                             {"player_accid", m_member.accid},
                                             {"status", status},
                                             {"post_card", false}});
        }
        const auto r = m_server->dev("POST", QStringLiteral("/groups/create"), body);
        const QString tid = r.data().toObject().value("tid").toString();
        // The status is written to the store again after creation, so the test does not depend on
        // how the route treats the status it was sent. The result of orderStatusFrom() is
        // dereferenced unchecked, so callers must pass a valid status.
        if (status >= 0) {
            const auto order = devserver::order_store::latestForTeam(m_server->server().db(), tid);
            if (order)
                devserver::order_store::setStatus(m_server->server().db(), order->orderNo, *devserver::orderStatusFrom(status));
        }
        // Empty when the reply carries no tid.
        return tid;
    }

private slots:
    // Runs once before all tests; if a check fails here, none of them is run.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_server = std::make_unique<DevServerFixture>();
        QVERIFY(m_server->started());
        m_owner = user(QStringLiteral("owner"));
        m_admin = user(QStringLiteral("admin"));
        m_member = user(QStringLiteral("member"));
        m_outsider = user(QStringLiteral("outsider"));
    }

    // Statuses 1 to 5 hold everyone in the group; only 0, 6 or no order at all let the member
    // leave and the owner dismiss it.
    void leaveAndDismissFollowTheOrderStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("no order") << -1 << true;
        QTest::newRow("voided") << 0 << true;
        QTest::newRow("in progress") << 1 << false;
        QTest::newRow("pending confirmation") << 2 << false;
        QTest::newRow("acceptance") << 3 << false;
        QTest::newRow("arbitration") << 4 << false;
        QTest::newRow("pending settlement") << 5 << false;
        QTest::newRow("completed") << 6 << true;
    }
    void leaveAndDismissFollowTheOrderStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, allowed);
        const QString tid = group(status);
        QVERIFY(!tid.isEmpty());
        // Leaving is tried before dismissing because both act on the same group, and a dismissed
        // group could no longer be left.
        const auto leave = m_server->post("/groups/" + tid + "/leave", {}, as(m_member));
        QCOMPARE(leave.code() == 0, allowed);
        if (!allowed)
            QCOMPARE(leave.message(), QStringLiteral("该群有进行中的订单，无法退出"));
        // A refused request must change nothing: the member stays in both the database and the IM
        // service. With status 1, allowed is false and both lookups must be true.
        QCOMPARE(devserver::group_store::isMember(m_server->server().db(), tid, m_member.accid), !allowed);
        QCOMPARE(m_server->server().im().isTeamMember(tid, m_member.accid), !allowed);
        const auto dismiss = m_server->post("/groups/" + tid + "/dismiss", {}, as(m_owner));
        QCOMPARE(dismiss.code() == 0, allowed);
        QCOMPARE(devserver::group_store::byTid(m_server->server().db(), tid).has_value(), !allowed);
    }

    // Rows pair a role with an action. "leave" and "dismiss" are also the last part of the route,
    // so they must be spelled as the server expects.
    void rightsAreCheckedOnTheServer_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("member cannot dismiss") << "member" << "dismiss" << false;
        QTest::newRow("admin cannot dismiss") << "admin" << "dismiss" << false;
        QTest::newRow("outsider cannot leave") << "outsider" << "leave" << false;
        QTest::newRow("owner cannot leave") << "owner" << "leave" << false;
        QTest::newRow("member cannot mute all") << "member" << "mute" << false;
        QTest::newRow("admin mutes all") << "admin" << "mute" << true;
        QTest::newRow("owner mutes all") << "owner" << "mute" << true;
        QTest::newRow("outsider cannot mute all") << "outsider" << "mute" << false;
    }
    void rightsAreCheckedOnTheServer()
    {
        QFETCH(QString, who);
        QFETCH(QString, action);
        QFETCH(bool, allowed);
        // Made without an order, so a refusal can come only from the caller's role.
        const QString tid = group();
        // Any name other than the three roles, even a misspelt one, selects the outsider.
        const CreatedUser &u = who == "owner" ? m_owner : who == "admin" ? m_admin : who == "member" ? m_member : m_outsider;
        test_support::HttpResult r;
        if (action == "mute")
            r = m_server->post("/groups/" + tid + "/mute-all", QJsonObject{{"mute", true}}, as(u));
        else
            r = m_server->post("/groups/" + tid + "/" + action, {}, as(u));
        QCOMPARE(r.code() == 0, allowed);
        if (!allowed)
            QVERIFY(!r.message().isEmpty());
        // Holds for every row, because no row expects a dismissal to succeed.
        QVERIFY(devserver::group_store::byTid(m_server->server().db(), tid).has_value());
    }

    void muteAllNeedsAFlag()
    {
        const QString tid = group();
        // The owner may mute, so the refusal is about the value: the flag must be a boolean, and
        // the string "yes" is not converted.
        QCOMPARE(m_server->post("/groups/" + tid + "/mute-all", QJsonObject{{"mute", "yes"}}, as(m_owner)).code(), 1000);
        QCOMPARE(m_server->post("/groups/nope/mute-all", QJsonObject{{"mute", true}}, as(m_owner)).code(), 404);
    }

    void blacklistAddAndRemove()
    {
        const auto add = m_server->post("/blacklist/add", QJsonObject{{"accid", m_outsider.accid}}, as(m_member));
        QCOMPARE(add.code(), 0);
        // Blocking oneself and leaving out the accid both give 1000, while an accid that belongs
        // to nobody gives 404.
        QCOMPARE(m_server->post("/blacklist/add", QJsonObject{{"accid", m_member.accid}}, as(m_member)).code(), 1000);
        QCOMPARE(m_server->post("/blacklist/add", QJsonObject{{"accid", "nobody"}}, as(m_member)).code(), 404);
        QCOMPARE(m_server->post("/blacklist/add", QJsonObject{}, as(m_member)).code(), 1000);
        // Also takes the outsider off the list again, since the accounts are shared with the other
        // tests.
        QCOMPARE(m_server->post("/blacklist/remove", QJsonObject{{"accid", m_outsider.accid}}, as(m_member)).code(), 0);
    }

    void deleteFriendEndsTheFriendship()
    {
        const auto db = m_server->server().db();
        // The friendship is built in the store without the request routes. insert() yields an id
        // that must be checked before accept() uses it.
        const auto id = devserver::friend_request_store::insert(db, m_owner.accid, m_member.accid);
        QVERIFY(id);
        QVERIFY(devserver::friend_request_store::accept(db, *id));
        // The IM service keeps its own friend list, so it is given the friendship separately.
        m_server->server().im().addFriend(m_owner.accid, m_member.accid, false);
        QVERIFY(devserver::friend_request_store::areFriends(db, m_owner.accid, m_member.accid));
        const auto r = m_server->api("DELETE", "/friends/" + m_member.accid, {}, as(m_owner));
        QCOMPARE(r.code(), 0);
        // Checked from the database, as the reply alone does not show that the friendship has
        // ended.
        QVERIFY(!devserver::friend_request_store::areFriends(db, m_owner.accid, m_member.accid));
        // Not friends any more: a second delete is refused.
        QCOMPARE(m_server->api("DELETE", "/friends/" + m_member.accid, {}, as(m_owner)).code(), 1000);
    }

    // The calls are sent without options and so without a token. Group and accid are real, which
    // leaves the missing session as the reason for the 401.
    void routesNeedASession()
    {
        const QString tid = group();
        QCOMPARE(m_server->post("/groups/" + tid + "/leave", {}).status, 401);
        QCOMPARE(m_server->post("/blacklist/add", QJsonObject{{"accid", m_owner.accid}}).status, 401);
    }
};

PEXO_TEST_GUILESS_MAIN(TestConversationRoutes)
#include "test_conversation_routes.moc"
