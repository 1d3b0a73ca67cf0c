// The backend routes of the contacts tab: friends and friend requests, groups, the
// merchant team and complaints, with every right checked on the server.

#include "test_main.h"
#include "devserver_fixture.h"
#include "test_support.h"

#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QJsonDocument>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::HttpResult;
using Http = test_support::RequestOptions;

namespace {

struct Account {
    CreatedUser user;
    qint64 vanity = 0;
};

// Carries the caller's identity: the token in the options decides who the server takes the request
// to come from. The optional query pairs become the URL parameters, so one helper serves both
// reads and writes.
Http as(const CreatedUser &u, QList<std::pair<QString, QString>> query = {})
{
    Http o;
    o.token = u.token;
    o.query = std::move(query);
    return o;
}

// The fixture's post() takes a JSON object, but the PUT calls through api() hand over a ready-made
// body, so the object is serialised here first.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// Every test function, and every data row, gets its own server with five new accounts, so no
// friendship, group or complaint carries over and exact counts can be compared. Two results are
// checked: code() holds the application's answer, with 0 for success and numbers such as 1301 for
// a broken rule, while status holds the HTTP status, used here for missing rights, malformed input
// and unknown targets. Where a reply alone proves little, the tests look into the stores or the IM
// service as well.
class TestContactRoutes : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> fx;
    // Replaced by init() for each test. Their tokens and ids belong to the current fixture and
    // mean nothing to the next one.
    CreatedUser merchant, player1, player2, admin, stranger;

    // The search routes take this number rather than the accid. toInteger() gives 0 when the field
    // is absent.
    qint64 vanityOf(const CreatedUser &u) { return u.userInfo.value("vanity_number").toInteger(); }

    // Goes through the real routes: a sends the request, b accepts it under the id from the reply.
    // The direction matters, because only the receiver may accept. A failing QCOMPARE leaves this
    // helper only; the calling test is marked as failed but runs on.
    void befriend(const CreatedUser &a, const CreatedUser &b)
    {
        const auto sent = fx->post("/friends/request", {{"to_accid", b.accid}}, as(a));
        QCOMPARE(sent.code(), 0);
        const qint64 id = sent.data().toObject().value("id").toInteger();
        QCOMPARE(fx->post(QStringLiteral("/friends/requests/%1/handle").arg(id), {{"accept", true}}, as(b)).code(), 0);
    }

private slots:
    // Qt Test calls this before each test function and each data row. If a check in here fails,
    // the test function itself is not run.
    void init()
    {
        fx = std::make_unique<DevServerFixture>();
        QVERIFY(fx->started());
        merchant = fx->createUser("13900000001", "商家甲", 2);
        player1 = fx->createUser("13900000002", "打手乙", 1);
        player2 = fx->createUser("13900000003", "打手丙", 1);
        admin = fx->createUser("13900000004", "管理员丁", 4);
        stranger = fx->createUser("13900000005", "路人", 1);
    }
    // Runs after a failed test too, so the old server is gone before init() builds the next one.
    void cleanup() { fx.reset(); }

    // ---- friend requests

    void requestRules()
    {
        // A request to oneself breaks a rule and gets its own code, while an unknown accid is an
        // HTTP 404.
        QCOMPARE(fx->post("/friends/request", {{"to_accid", merchant.accid}}, as(merchant)).code(), 1301);
        QCOMPARE(fx->post("/friends/request", {{"to_accid", "nobody"}}, as(merchant)).status, 404);
        const auto first = fx->post("/friends/request", {{"to_accid", player1.accid}}, as(merchant));
        QCOMPARE(first.code(), 0);
        // The first request is still pending, so the same request again is refused with 1303.
        // After acceptance the same call gives 1302 instead, which is checked at the end of this
        // test.
        QCOMPARE(fx->post("/friends/request", {{"to_accid", player1.accid}}, as(merchant)).code(), 1303);
        const qint64 id = first.data().toObject().value("id").toInteger();
        const QString handle = QStringLiteral("/friends/requests/%1/handle").arg(id);
        // Only the receiver accepts, and only with accept true.
        QCOMPARE(fx->post(handle, {{"accept", true}}, as(merchant)).status, 403);
        QCOMPARE(fx->post(handle, {{"accept", true}}, as(stranger)).status, 403);
        // The right person with accept false gets 400, not 403. The refusal must leave the request
        // pending, since the next line accepts it.
        QCOMPARE(fx->post(handle, {{"accept", false}}, as(player1)).status, 400);
        QCOMPARE(fx->post(handle, {{"accept", true}}, as(player1)).code(), 0);
        // A request can be handled once; the second acceptance gives 1305.
        QCOMPARE(fx->post(handle, {{"accept", true}}, as(player1)).code(), 1305);
        // Reads the friendship from the database, so that a reply of 0 without a stored result
        // would be noticed.
        QVERIFY(friend_request_store::areFriends(fx->server().db(), merchant.accid, player1.accid));
        QCOMPARE(fx->post("/friends/request", {{"to_accid", player1.accid}}, as(merchant)).code(), 1302);
    }

    void requestListsAndHiding()
    {
        const auto sent = fx->post("/friends/request", {{"to_accid", player1.accid}, {"message", "一起接单"}}, as(merchant));
        const qint64 id = sent.data().toObject().value("id").toInteger();
        // The direction is relative to the caller: the same request reads "sent" for the merchant
        // and "received" for player1.
        const auto mine = fx->get("/friends/requests", as(merchant, {{"page", "1"}, {"page_size", "20"}}));
        // On an empty array first() yields an undefined value and toObject() an empty object, so a
        // missing entry shows up as a failed comparison below, not as a crash.
        const QJsonObject item = mine.data().toObject().value("list").toArray().first().toObject();
        QCOMPARE(item.value("direction").toString(), QStringLiteral("sent"));
        QCOMPARE(item.value("to_user").toObject().value("accid").toString(), player1.accid);
        QCOMPARE(item.value("message").toString(), QStringLiteral("一起接单"));
        const auto theirs = fx->get("/friends/requests", as(player1, {{"page", "1"}, {"page_size", "20"}}));
        QCOMPARE(theirs.data().toObject().value("list").toArray().first().toObject().value("direction").toString(),
                 QStringLiteral("received"));
        // Comes after player1 has already fetched the list, so it also shows that listing requests
        // does not mark them as read.
        QCOMPARE(fx->get("/friends/requests/unread-count", as(player1)).data().toObject().value("count").toInt(), 1);
        // Removing it from one list leaves the other party's list alone; strangers may not.
        const QString path = QStringLiteral("/friends/requests/%1").arg(id);
        // The stranger has to try before player1 deletes, while the entry is still in both lists.
        QCOMPARE(fx->api("DELETE", path, {}, as(stranger)).status, 403);
        QCOMPARE(fx->api("DELETE", path, {}, as(player1)).code(), 0);
        // No page parameters are sent here, so the list route has to work without them too.
        QCOMPARE(fx->get("/friends/requests", as(player1)).data().toObject().value("list").toArray().size(), 0);
        QCOMPARE(fx->get("/friends/requests", as(merchant)).data().toObject().value("list").toArray().size(), 1);
    }

    void expiredRequestCannotBeAccepted()
    {
        const auto sent = fx->post("/friends/request", {{"to_accid", player1.accid}}, as(merchant));
        const qint64 id = sent.data().toObject().value("id").toInteger();
        // The request was made 31 days ago.
        QSqlQuery q(fx->server().db());
        // The age is set directly in the table, so the test need not wait. The id in the WHERE
        // clause keeps the change to this one request.
        q.prepare("UPDATE friend_requests SET created_at = ? WHERE id = ?");
        q.addBindValue(QDateTime::currentDateTimeUtc().addDays(-31).toString(Qt::ISODate));
        q.addBindValue(id);
        QVERIFY(q.exec());
        // player1 is the receiver and the request was never handled, so age is the only ground for
        // refusal: 1304, not 403 or 1305.
        QCOMPARE(fx->post(QStringLiteral("/friends/requests/%1/handle").arg(id), {{"accept", true}}, as(player1)).code(), 1304);
        // An expired request does not block a new one.
        QCOMPARE(fx->post("/friends/request", {{"to_accid", player1.accid}}, as(merchant)).code(), 0);
    }

    void friendListPagesAndSearch()
    {
        befriend(merchant, player1);
        befriend(merchant, player2);
        // Here the merchant is the receiver, so the list has to include friendships from both
        // directions.
        befriend(admin, merchant);
        // Three friends with a limit of 2 give a page of two with has_more set, then a page of one
        // without it.
        const auto page = fx->get("/friends/list", as(merchant, {{"limit", "2"}}));
        const QJsonObject d = page.data().toObject();
        QCOMPARE(d.value("friends").toArray().size(), 2);
        QVERIFY(d.value("has_more").toBool());
        // The cursor is passed back exactly as received; the test assumes nothing about its form.
        const QString cursor = d.value("next_cursor").toString();
        const auto rest = fx->get("/friends/list", as(merchant, {{"limit", "2"}, {"cursor", cursor}}));
        QCOMPARE(rest.data().toObject().value("friends").toArray().size(), 1);
        QVERIFY(!rest.data().toObject().value("has_more").toBool());
        const QJsonObject f = d.value("friends").toArray().first().toObject();
        // Only the presence of the keys is checked, not their values. The key doubles as the
        // failure message, so the output names the missing field.
        for (const char *key : {"id", "accid", "nickname", "alias", "vanity_number", "name_initial"})
            QVERIFY2(f.contains(key), key);
        // Having no friends is an ordinary empty list, whereas a limit that is not a number is a
        // 400.
        QCOMPARE(fx->get("/friends/list", as(stranger)).data().toObject().value("friends").toArray().size(), 0);
        QCOMPARE(fx->get("/friends/list", as(merchant, {{"limit", "x"}})).status, 400);

        // The search is not limited to friends; is_friend tells the two cases apart.
        const auto found = fx->get("/friends/search", as(merchant, {{"vanity_number", QString::number(vanityOf(player1))}}));
        QCOMPARE(found.data().toObject().value("accid").toString(), player1.accid);
        QVERIFY(found.data().toObject().value("is_friend").toBool());
        const auto other = fx->get("/friends/search", as(merchant, {{"vanity_number", QString::number(vanityOf(stranger))}}));
        QVERIFY(!other.data().toObject().value("is_friend").toBool());
        // A well-formed number that belongs to nobody succeeds with null data, while "12a" is
        // rejected as malformed with 400.
        QVERIFY(fx->get("/friends/search", as(merchant, {{"vanity_number", "999999999"}})).data().isNull());
        QCOMPARE(fx->get("/friends/search", as(merchant, {{"vanity_number", "12a"}})).status, 400);
    }

    // ---- groups

    void createGroupRules()
    {
        befriend(merchant, player1);
        befriend(merchant, player2);
        // Type 1 is the default, so only the call that tests another type has to name it.
        const auto body = [](QJsonArray accids, int type = 1) {
            return QJsonObject{{"name", "新群"}, {"group_type", type}, {"member_accids", accids}};
        };
        QCOMPARE(fx->post("/groups/create", body({player1.accid}), as(merchant)).code(), 1401);
        // Adding the creator's own accid does not help: the list still holds one other person, and
        // at least two are needed.
        QCOMPARE(fx->post("/groups/create", body({player1.accid, merchant.accid}), as(merchant)).code(), 1401);
        // The number of members is sufficient here, but the stranger is not a friend of the
        // creator, which gives 1402.
        QCOMPARE(fx->post("/groups/create", body({player1.accid, stranger.accid}), as(merchant)).code(), 1402);
        // Same members as the successful call below; only the type differs, so the 403 comes from
        // the type.
        QCOMPARE(fx->post("/groups/create", body({player1.accid, player2.accid}, 2), as(merchant)).status, 403);
        const auto made = fx->post("/groups/create", body({player1.accid, player2.accid}), as(merchant));
        QCOMPARE(made.code(), 0);
        const QString tid = made.data().toObject().value("tid").toString();
        QVERIFY(!tid.isEmpty());
        // The creator is not in member_accids, yet must be stored as owner. memberRole() returns
        // an optional, so the expected value is wrapped to match its type.
        QCOMPARE(group_store::memberRole(fx->server().db(), tid, merchant.accid), std::optional<int>(group_store::kOwner));
        // Membership is held in the database and in the IM service, and creating a group has to
        // fill both.
        QVERIFY(fx->server().im().isTeamMember(tid, player2.accid));
        // Only order halls are listed by type 2.
        const auto halls = fx->get("/groups/list", as(merchant, {{"group_type", "2"}, {"offset", "0"}, {"limit", "30"}}));
        QCOMPARE(halls.data().toObject().value("groups").toArray().size(), 0);
        // Listed as player1, who was added without accepting anything and must see the group at
        // once.
        const auto all = fx->get("/groups/list", as(player1, {{"group_type", "1"}, {"offset", "0"}, {"limit", "30"}}));
        QCOMPARE(all.data().toObject().value("groups").toArray().first().toObject().value("tid").toString(), tid);
    }

    void groupManagement()
    {
        befriend(merchant, player1);
        befriend(merchant, player2);
        const auto made = fx->post("/groups/create",
                                   {{"name", "管理群"}, {"group_type", 1}, {"member_accids", QJsonArray{player1.accid, player2.accid}}},
                                   as(merchant));
        const QString tid = made.data().toObject().value("tid").toString();
        const QString vanity = QString::number(vanityOf(stranger));
        // Plain members may neither search, invite nor edit.
        QCOMPARE(fx->get("/groups/" + tid + "/search-user", as(player1, {{"vanity_number", vanity}})).status, 403);
        // Invitations take user ids, unlike group creation, which takes accids.
        QCOMPARE(fx->post("/groups/" + tid + "/invite", {{"member_ids", QJsonArray{stranger.id}}}, as(player1)).status, 403);
        QCOMPARE(fx->api("PUT", "/groups/" + tid, json({{"name", "改名"}}), as(player1)).status, 403);

        const auto found = fx->get("/groups/" + tid + "/search-user", as(merchant, {{"vanity_number", vanity}}));
        QCOMPARE(found.data().toObject().value("id").toInteger(), stranger.id);
        QVERIFY(!found.data().toObject().value("is_member").toBool());
        // The stranger is no friend of the merchant and is still accepted: the friendship rule of
        // group creation does not apply to invitations.
        QCOMPARE(fx->post("/groups/" + tid + "/invite", {{"member_ids", QJsonArray{stranger.id}}}, as(merchant)).code(), 0);
        QVERIFY(group_store::isMember(fx->server().db(), tid, stranger.accid));
        QVERIFY(fx->server().im().isTeamMember(tid, stranger.accid));
        // Inviting someone who is already a member gives 1404 and is not passed over silently.
        QCOMPARE(fx->post("/groups/" + tid + "/invite", {{"member_ids", QJsonArray{stranger.id}}}, as(merchant)).code(), 1404);
        const auto again = fx->get("/groups/" + tid + "/search-user", as(merchant, {{"vanity_number", vanity}}));
        QVERIFY(again.data().toObject().value("is_member").toBool());

        QCOMPARE(fx->api("PUT", "/groups/" + tid, json({{"name", "新名字"}, {"announcement", "暂无公告"}}), as(merchant)).code(), 0);
        // Reads the group back from the database, so the new values are proven to be stored and
        // not just echoed in a reply.
        const auto g = group_store::byTid(fx->server().db(), tid);
        QCOMPARE(g->name, QStringLiteral("新名字"));
        QCOMPARE(g->announcement, QStringLiteral("暂无公告"));
        // Sent by the owner, so the 400 is about the value: 201 characters are too long, and a
        // name made of blanks counts as empty.
        QCOMPARE(fx->api("PUT", "/groups/" + tid, json({{"announcement", QString(201, QChar('x'))}}), as(merchant)).status, 400);
        QCOMPARE(fx->api("PUT", "/groups/" + tid, json({{"name", "  "}}), as(merchant)).status, 400);
    }

    // ---- merchant team

    void merchantTeamFlow()
    {
        befriend(merchant, player1);
        // Having no team is answered with null data, not with an error.
        QCOMPARE(fx->get("/merchant-team/info", as(merchant)).data().isNull(), true);
        // The refusal depends on who asks, not on the number: the merchant's own searches below
        // succeed.
        QCOMPARE(fx->get("/merchant-team/search", as(player1, {{"vanity_number", "1"}})).code(), 1501);
        const QString v1 = QString::number(vanityOf(player1));
        QCOMPARE(fx->get("/merchant-team/search", as(merchant, {{"vanity_number", v1}})).data().toArray().size(), 1);
        // Not a friend: not found, and the invitation is refused.
        const QString vs = QString::number(vanityOf(stranger));
        QCOMPARE(fx->get("/merchant-team/search", as(merchant, {{"vanity_number", vs}})).data().toArray().size(), 0);
        QCOMPARE(fx->post("/merchant-team/invite", {{"accid", stranger.accid}}, as(merchant)).code(), 1502);

        const auto invited = fx->post("/merchant-team/invite", {{"accid", player1.accid}}, as(merchant));
        QCOMPARE(invited.code(), 0);
        const qint64 inviteId = invited.data().toObject().value("invite_id").toInteger();
        const auto info = fx->get("/merchant-team/info", as(merchant)).data().toObject();
        QCOMPARE(info.value("owner").toObject().value("id").toInteger(), merchant.id);
        // The first invitation has brought the team into being. While it is open only the merchant
        // counts as a member; acceptance raises the number to 2.
        QCOMPARE(info.value("members").toArray().size(), 1);
        QCOMPARE(fx->get("/merchant-team/invite/status", as(stranger, {{"invite_id", QString::number(inviteId)}})).status, 403);
        // The sender cannot accept on behalf of the invited player.
        QCOMPARE(fx->post("/merchant-team/invite/handle", {{"invite_id", inviteId}, {"accept", true}}, as(merchant)).status, 403);
        QCOMPARE(fx->post("/merchant-team/invite/handle", {{"invite_id", inviteId}, {"accept", true}}, as(player1)).code(), 0);
        // Either answer could follow handling, so the status is read back: 1 stands for accepted
        // here.
        QCOMPARE(fx->get("/merchant-team/invite/status", as(player1, {{"invite_id", QString::number(inviteId)}}))
                     .data().toObject().value("status").toInt(), 1);
        const auto joined = fx->get("/merchant-team/info", as(player1)).data().toObject();
        QCOMPARE(joined.value("members").toArray().size(), 2);
        // The owner is expected at the head of the member list.
        QCOMPARE(joined.value("members").toArray().first().toObject().value("user_id").toInteger(), merchant.id);
        // Already in a team: no longer found.
        QCOMPARE(fx->get("/merchant-team/search", as(merchant, {{"vanity_number", v1}})).data().toArray().size(), 0);

        // The owner may not leave; a member may not remove.
        QCOMPARE(fx->post("/merchant-team/leave", {}, as(merchant)).status, 403);
        QCOMPARE(fx->post("/merchant-team/remove", {{"accid", merchant.accid}}, as(player1)).status, 403);
        // The owner has the right to remove, so naming themselves is a bad request (400), while
        // the member's attempt above lacks the right (403).
        QCOMPARE(fx->post("/merchant-team/remove", {{"accid", merchant.accid}}, as(merchant)).status, 400);
        QCOMPARE(fx->post("/merchant-team/remove", {{"accid", player1.accid}}, as(merchant)).code(), 0);
        // After removal player1 is back in the state of a user without a team.
        QVERIFY(fx->get("/merchant-team/info", as(player1)).data().isNull());
    }

    // ---- complaints

    void complaintChecks_data()
    {
        // The status column is the expected HTTP status, and it also decides whether a complaint
        // should have been stored.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("status");
        QTest::newRow("user ok") << "user" << "骚扰" << 2 << 200;
        QTest::newRow("blank reason") << "user" << "  " << 0 << 400;
        // The limit is tested with a Chinese character, which takes three bytes in UTF-8: 141
        // characters are 423 bytes.
        QTest::newRow("141 characters") << "user" << QString(141, QChar(u'字')) << 0 << 400;
        // Two pictures pass in the first row, so three is the first number over the limit.
        QTest::newRow("three pictures") << "user" << "x" << 3 << 400;
        QTest::newRow("unknown type") << "order" << "x" << 0 << 400;
        QTest::newRow("group ok") << "group" << "广告" << 0 << 200;
    }
    void complaintChecks()
    {
        QFETCH(QString, type);
        QFETCH(QString, content);
        QFETCH(int, images);
        QFETCH(int, status);
        // Both friendships are needed because creating a group demands at least two members who
        // are friends of the creator.
        befriend(merchant, player1);
        befriend(merchant, player2);
        const auto made = fx->post("/groups/create",
                                   {{"name", "群"}, {"group_type", 1}, {"member_accids", QJsonArray{player1.accid, player2.accid}}},
                                   as(merchant));
        QJsonArray pics;
        // With images = 2 this gives p0.png and p1.png. Nothing is uploaded beforehand; the route
        // gets only the paths.
        for (int i = 0; i < images; ++i)
            pics.append(QStringLiteral("/uploads/images/p%1.png").arg(i));
        // Any type other than "group" falls back to player1, so the "order" row has a valid target
        // and fails on its type alone.
        const QString target = type == "group" ? made.data().toObject().value("tid").toString() : player1.accid;
        const auto r = fx->post("/complaints", {{"target_type", type}, {"target_id", target}, {"content", content}, {"images", pics}},
                                as(merchant));
        QCOMPARE(r.status, status);
        // The server is new for every row, so an accepted complaint must be the only one, and a
        // refused one must leave the list empty.
        const auto listed = fx->dev("GET", "/complaints");
        QCOMPARE(listed.data().toArray().size(), status == 200 ? 1 : 0);
    }
};

// Q_OBJECT is used in a .cpp file, so the generated moc file has to be included after the class.
PEXO_TEST_GUILESS_MAIN(TestContactRoutes)
#include "test_contact_routes.moc"
