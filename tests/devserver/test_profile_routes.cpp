// The staff and group-member routes behind the profile dialog's actions, with every
// access rule checked by the server: ban and unban, vanity numbers, mute, kick, manager
// roles, ownership and applications to join.

#include "test_main.h"
#include "im/cache_sync.h"
#include "devserver_fixture.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "stores/user_store.h"
#include "stores/wallet_ledger.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>

using devserver::CreatedUser;
using test_support::DevServerFixture;
using test_support::RequestOptions;

namespace {

// Carries only the account's session token and leaves the other request options at their defaults.
// A request sent without these options has no token, which rechargeRefusals() uses to get a 401.
RequestOptions as(const CreatedUser &u)
{
    RequestOptions o;
    o.token = u.token;
    return o;
}

} // namespace

// QtTest runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its rows; the helpers above the slots are plain methods, so they are not run as
// tests. Most tests act through HTTP and then read the server's database directly, so a route that
// answers correctly but stores the wrong thing still fails. In an answer, code() is the result
// inside the JSON envelope, 0 for success, while status is the HTTP status. Roles run from 0 to 4:
// guest, player, merchant, service, admin, as the row names show.
class TestProfileRoutes : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> m_server;
    // Lives as long as the test object and is not reset by init(), so a phone number is not used
    // twice within a run.
    int m_phone = 0;

    // Creates the account directly in the fixture, not through a route under test. The counter is
    // padded to four digits, so the first account's number ends in 0001 and the next one's in
    // 0002.
    CreatedUser user(int role, const QString &name = {})
    {
        return m_server->createUser(QStringLiteral("1390000%1").arg(++m_phone, 4, 10, QLatin1Char('0')), name, role);
    }

    // Reads the row afresh on each call and returns a copy, so a record taken before a request can
    // be compared with one taken after it. The result of byId() is dereferenced unchecked, so the
    // account must exist.
    devserver::UserRecord record(const CreatedUser &u)
    {
        return *devserver::user_store::byId(m_server->server().db(), u.id);
    }

    // A group with an owner, a manager and a plain member.
    struct Group {
        // Empty when the group could not be created; memberActions() checks this before it builds
        // a route from it.
        QString tid;
        CreatedUser owner, manager, member, outsider;
    };
    // The owner is a merchant account (role 2) and the other three are players, so the rights
    // tested with this group come from the role in the group and not from a staff role.
    Group group()
    {
        // Braced initialisers are evaluated from left to right, so the accounts are created in the
        // order of the fields.
        Group g{{}, user(2, "owner"), user(1, "manager"), user(1, "member"), user(1, "outsider")};
        devserver::NewGroup n;
        n.owner = g.owner.accid;
        n.name = QStringLiteral("测试群");
        // The owner, the plain member and the manager each go into a field of their own. The
        // outsider is in none of them, which is what makes it a non-member.
        n.members = {g.member.accid};
        n.admins = {g.manager.accid};
        QString error;
        const auto created = devserver::createGroup(m_server->server(), n, &error);
        if (!created)
            qWarning() << error;
        g.tid = created ? created->tid : QString();
        return g;
    }

    // Turns the names used in the memberActions() rows into accounts. The reference points into g,
    // so g must outlive it, and a name that is not one of the first three falls through to the
    // outsider.
    const CreatedUser &pick(const Group &g, const QString &who)
    {
        if (who == "owner")
            return g.owner;
        if (who == "manager")
            return g.manager;
        if (who == "member")
            return g.member;
        return g.outsider;
    }

private slots:
    // QtTest calls this before each data row as well as before each plain test, so each row gets
    // its own server and the accounts, balances and numbers of one row are not carried into the
    // next. If the check fails, the test body is not run.
    void init()
    {
        m_server = std::make_unique<DevServerFixture>();
        QVERIFY(m_server->started());
    }
    // Drops the server after each row; database handles and replies taken from it must not be used
    // past this point.
    void cleanup() { m_server.reset(); }

    // The rows fix the rule that a caller needs a staff role (3 or 4) and a target of a lower
    // role. Equal roles are refused, as 3 on 3 and 4 on 4 show, and a merchant or player may not
    // ban even someone below them.
    void banRights_data()
    {
        QTest::addColumn<int>("caller");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("service bans player") << 3 << 1 << true;
        QTest::newRow("service bans merchant") << 3 << 2 << true;
        QTest::newRow("service bans guest") << 3 << 0 << true;
        QTest::newRow("service bans service") << 3 << 3 << false;
        QTest::newRow("service bans admin") << 3 << 4 << false;
        QTest::newRow("admin bans service") << 4 << 3 << true;
        QTest::newRow("admin bans admin") << 4 << 4 << false;
        QTest::newRow("merchant bans player") << 2 << 1 << false;
        QTest::newRow("player bans guest") << 1 << 0 << false;
    }
    void banRights()
    {
        QFETCH(int, caller);
        QFETCH(int, target);
        QFETCH(bool, allowed);
        const auto staff = user(caller);
        const auto victim = user(target);
        const auto r = m_server->post("/admin/user/ban", {{"accid", victim.accid}}, as(staff));
        // The comparison turns the result code into a yes or no, so a refused row passes with
        // whichever error code the server picks.
        QCOMPARE(r.code() == 0, allowed);
        // Status 1 is an active account and 0 a banned one. A refused ban must leave the 1 in
        // place.
        QCOMPARE(record(victim).status, allowed ? 0 : 1);
        if (!allowed) {
            QVERIFY(!r.message().isEmpty());
            return;
        }
        // The banned account's session ends.
        QCOMPARE(m_server->get("/user/me", as(victim)).status, 401);
        // The same staff account lifts the ban, so the rows also show that whoever may ban a
        // target may unban it.
        const auto back = m_server->post("/admin/user/unban", {{"accid", victim.accid}}, as(staff));
        QCOMPARE(back.code(), 0);
        QCOMPARE(record(victim).status, 1);
    }

    // Covers banning oneself, an unknown accid and a body with no accid. The caller is an admin,
    // so a missing staff role cannot be the reason for the refusal.
    void banRefusals()
    {
        const auto admin = user(4);
        QCOMPARE(m_server->post("/admin/user/ban", {{"accid", admin.accid}}, as(admin)).code() == 0, false);
        QVERIFY(m_server->post("/admin/user/ban", {{"accid", "nobody"}}, as(admin)).code() != 0);
        QVERIFY(m_server->post("/admin/user/ban", {}, as(admin)).code() != 0);
        // The admin's own status is still 1 after all three requests, so the refused self-ban left
        // no trace.
        QCOMPARE(record(admin).status, 1);
    }

    void vanity_data()
    {
        QTest::addColumn<int>("caller");
        // Held as a QJsonValue and not as an integer, so that a row can also send text, a fraction
        // or a number too large for 64 bits.
        QTest::addColumn<QJsonValue>("number");
        QTest::addColumn<bool>("allowed");
        // The first four rows stand on both sides of each bound: 999 and 3000001 are out, 1000 and
        // 3000000 are in.
        QTest::newRow("999") << 4 << QJsonValue(999) << false;
        QTest::newRow("1000") << 4 << QJsonValue(1000) << true;
        QTest::newRow("3000000") << 4 << QJsonValue(3000000) << true;
        QTest::newRow("3000001") << 4 << QJsonValue(3000001) << false;
        // Inside the range as a number, but sent as text, so it is refused and not converted.
        QTest::newRow("text") << 4 << QJsonValue("1234") << false;
        QTest::newRow("fraction") << 4 << QJsonValue(1234.5) << false;
        QTest::newRow("huge") << 4 << QJsonValue(1e30) << false;
        // Only the admin may set a number. Service staff, who may ban and recharge, may not, even
        // with 1234, which is in range.
        QTest::newRow("service") << 3 << QJsonValue(1234) << false;
        QTest::newRow("merchant") << 2 << QJsonValue(1234) << false;
    }
    void vanity()
    {
        QFETCH(int, caller);
        QFETCH(QJsonValue, number);
        QFETCH(bool, allowed);
        const auto who = user(caller);
        const auto target = user(1);
        const qint64 before = record(target).vanityNumber;
        const auto r = m_server->post(QStringLiteral("/admin/user/%1/vanity").arg(target.id),
                                      {{"vanity_number", number}}, as(who));
        QCOMPARE(r.code() == 0, allowed);
        // The number is converted to an integer only in the allowed rows. That matters for 1e30,
        // which does not fit into qint64, so converting it would be undefined behaviour.
        QCOMPARE(record(target).vanityNumber, allowed ? qint64(number.toDouble()) : before);
    }

    // Uses two accounts and one number: a takes 5555, b is refused it, and a may send it again. A
    // uniqueness check that did not leave out the account itself would fail the third step.
    void vanityIsUnique()
    {
        const auto admin = user(4);
        const auto a = user(1);
        const auto b = user(1);
        QCOMPARE(m_server->post(QStringLiteral("/admin/user/%1/vanity").arg(a.id), {{"vanity_number", 5555}}, as(admin))
                     .code(),
                 0);
        const auto r = m_server->post(QStringLiteral("/admin/user/%1/vanity").arg(b.id), {{"vanity_number", 5555}},
                                      as(admin));
        QVERIFY(r.code() != 0);
        // Compares the exact text, so a refusal for some other reason, such as rights or range,
        // does not pass as a clash.
        QCOMPARE(r.message(), QString("该璞梭号已被使用"));
        // The own number again is no change, not a clash.
        QCOMPARE(m_server->post(QStringLiteral("/admin/user/%1/vanity").arg(a.id), {{"vanity_number", 5555}}, as(admin))
                     .code(),
                 0);
        // 6666 is free and in range, so the unknown user id is the one thing wrong with this
        // request.
        QVERIFY(m_server->post("/admin/user/999999/vanity", {{"vanity_number", 6666}}, as(admin)).code() != 0);
    }

    // A new account's number lies inside 1000-3000000 and is free, whatever numbers the staff
    // gave before: at the top of the range, or on the number that would come next.
    void newNumbersStayInTheRange_data()
    {
        QTest::addColumn<QList<qint64>>("given");
        // With 3000000 taken, simply adding one to the highest number would give 3000001, which is
        // out of range.
        QTest::newRow("top of the range taken") << QList<qint64>{3000000};
        // Here the last two numbers of the range are taken, so stepping from 2999999 to the next
        // one lands on a number that is also in use.
        QTest::newRow("the next one taken") << QList<qint64>{2999999, 3000000};
        QTest::newRow("low numbers only") << QList<qint64>{1000, 1001};
    }
    void newNumbersStayInTheRange()
    {
        QFETCH(QList<qint64>, given);
        const auto admin = user(4);
        // Each number goes to an account of its own through the admin route, in the order of the
        // list, and each must be accepted or the rest of the test would prove nothing.
        for (const qint64 number : given) {
            const auto target = user(1);
            QCOMPARE(m_server->post(QStringLiteral("/admin/user/%1/vanity").arg(target.id),
                                    {{"vanity_number", number}}, as(admin))
                         .code(),
                     0);
        }
        // Three accounts are created one after another, so the numbers must also differ from each
        // other, not just from the given ones.
        QSet<qint64> seen;
        for (int i = 0; i < 3; ++i) {
            const qint64 n = record(user(1)).vanityNumber;
            QVERIFY2(n >= 1000 && n <= 3000000, qPrintable(QString::number(n)));
            QVERIFY(!given.contains(n));
            QVERIFY(!seen.contains(n));
            seen.insert(n);
        }
    }

    // Recharge: who may credit whom, and which amounts count; the balance moves only when allowed.
    void recharge_data()
    {
        QTest::addColumn<int>("caller");
        QTest::addColumn<int>("target");
        QTest::addColumn<QJsonValue>("amount");
        // The expected credit in whole cents, while the request carries the amount in units of 100
        // cents: 12.5 becomes 1250 and 0.01 becomes 1.
        QTest::addColumn<qint64>("credited");   // cents, -1 when refused
        QTest::newRow("service, 12.5") << 3 << 2 << QJsonValue(12.5) << qint64(1250);
        QTest::newRow("admin, 0.01") << 4 << 2 << QJsonValue(0.01) << qint64(1);
        // The upper bound itself is accepted, and the next row, one cent more, is refused.
        QTest::newRow("admin, 100000000") << 4 << 2 << QJsonValue(100000000) << qint64(10000000000);
        QTest::newRow("over the bound") << 4 << 2 << QJsonValue(100000000.01) << qint64(-1);
        QTest::newRow("zero") << 3 << 2 << QJsonValue(0) << qint64(-1);
        QTest::newRow("negative") << 3 << 2 << QJsonValue(-5) << qint64(-1);
        // Amounts finer than a cent are refused, not rounded to 1.00 or 1.01.
        QTest::newRow("three decimals") << 3 << 2 << QJsonValue(1.005) << qint64(-1);
        QTest::newRow("text amount") << 3 << 2 << QJsonValue("12.50") << qint64(-1);
        QTest::newRow("huge") << 3 << 2 << QJsonValue(1e300) << qint64(-1);
        // The next two rows keep a staff caller and change the target: only a merchant account can
        // be credited. The last two rows do the reverse, with a valid target and a caller who is
        // not staff.
        QTest::newRow("player target") << 3 << 1 << QJsonValue(10) << qint64(-1);
        QTest::newRow("service target") << 4 << 3 << QJsonValue(10) << qint64(-1);
        QTest::newRow("merchant caller") << 2 << 2 << QJsonValue(10) << qint64(-1);
        QTest::newRow("player caller") << 1 << 2 << QJsonValue(10) << qint64(-1);
    }
    void recharge()
    {
        QFETCH(int, caller);
        QFETCH(int, target);
        QFETCH(QJsonValue, amount);
        QFETCH(qint64, credited);
        const auto staff = user(caller);
        const auto merchant = user(target);
        const auto db = m_server->server().db();
        // Starts at 500 cents and not at zero, so a route that overwrote the balance instead of
        // adding to it would be noticed. With 12.5 the result must be 1750 cents, sent back as
        // 17.5.
        QVERIFY(devserver::wallet_ledger::setBalance(db, merchant.accid, 500));
        const auto r = m_server->post("/admin/wallet/recharge", {{"user_id", merchant.id}, {"amount", amount}},
                                      as(staff));
        QCOMPARE(r.code() == 0, credited >= 0);
        if (credited < 0) {
            QVERIFY(!r.message().isEmpty());
            QCOMPARE(devserver::wallet_ledger::balanceCents(db, merchant.accid), qint64(500));
            // setBalance() itself records no movement, so the list stays empty unless the refused
            // request wrote one.
            QVERIFY(devserver::wallet_ledger::movements(db, merchant.accid).isEmpty());
            return;
        }
        const double balance = double(500 + credited) / 100.0;
        // QCOMPARE compares doubles with a small relative tolerance, so the division by 100 does
        // not have to be exact. The ledger check below it is in whole cents and is exact.
        QCOMPARE(r.data().toObject().value("balance").toDouble(), balance);
        QCOMPARE(devserver::wallet_ledger::balanceCents(db, merchant.accid), 500 + credited);
        QCOMPARE(devserver::wallet_ledger::movements(db, merchant.accid).first().kind, QString("recharge"));
        // The merchant's own wallet and profile read the same ledger.
        QCOMPARE(m_server->get("/wallet/info", as(merchant)).data().toObject().value("balance").toDouble(), balance);
        // The merchant is told, by the system account, in a one-to-one line.
        QSqlQuery q(db);
        // Takes the newest one-to-one message addressed to the merchant. An allowed recharge that
        // sent no message fails at q.next().
        q.prepare("SELECT attachment FROM im_messages WHERE conv_type = 1 AND target = ? ORDER BY id DESC LIMIT 1");
        q.addBindValue(merchant.accid);
        QVERIFY(q.exec() && q.next());
        // The attachment is JSON whose "raw" field is itself a JSON text, so it has to be parsed
        // twice to reach the fields of the line.
        const QJsonObject stored = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
        const QJsonObject line = QJsonDocument::fromJson(stored.value("raw").toString().toUtf8()).object();
        QCOMPARE(line.value("type").toString(), QString("wallet"));
        QCOMPARE(line.value("action").toString(), QString("recharge"));
        QCOMPARE(line.value("amount").toDouble(), double(credited) / 100.0);
        QCOMPARE(line.value("balance").toDouble(), balance);
    }

    // An unknown user id, a missing one and one sent as text are refused even for an admin with a
    // valid amount.
    void rechargeRefusals()
    {
        const auto admin = user(4);
        QVERIFY(m_server->post("/admin/wallet/recharge", {{"user_id", 999999}, {"amount", 10}}, as(admin)).code() != 0);
        QVERIFY(m_server->post("/admin/wallet/recharge", {{"amount", 10}}, as(admin)).code() != 0);
        QVERIFY(m_server->post("/admin/wallet/recharge", {{"user_id", "1"}, {"amount", 10}}, as(admin)).code() != 0);
        // No options are passed, so there is no token, and the request is turned away with HTTP
        // status 401.
        QCOMPARE(m_server->post("/admin/wallet/recharge", {{"user_id", 1}, {"amount", 10}}).status, 401);
    }

    // A recharge under an idempotency key credits once, however often and however
    // concurrently it is sent; a retry gets the first answer.
    void rechargeKeyCreditsOnce()
    {
        const auto admin = user(4);
        const auto merchant = user(2);
        const auto db = m_server->server().db();
        // One body, and so one key, is shared by all the requests, which makes each of them a
        // retry of the same recharge.
        const QByteArray body =
            QJsonDocument(QJsonObject{{"user_id", merchant.id}, {"amount", 1.25}, {"idempotency_key", "r-1"}})
                .toJson(QJsonDocument::Compact);
        QList<QNetworkReply *> replies;
        // Posts straight to the network manager because m_server->post() hands back a finished
        // answer, which would send the requests one after another. Here all twenty are queued
        // before the first answer is read.
        for (int i = 0; i < 20; ++i) {
            QNetworkRequest req(m_server->signedUrl("/admin/wallet/recharge", as(admin)));
            req.setRawHeader("Authorization", "Bearer " + admin.token.toUtf8());
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            replies << m_server->network().post(req, body);
        }
        // Runs the event loop until all the replies are in; without it none of them could finish.
        // It gives up after five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(), [](QNetworkReply *r) { return r->isFinished(); }),
                                 5000);
        for (QNetworkReply *r : replies) {
            const QJsonObject env = QJsonDocument::fromJson(r->readAll()).object();
            // The default of -1 keeps a reply with no code, or one that is not JSON, from passing
            // as a success.
            QCOMPARE(env.value("code").toInt(-1), 0);
            // Every reply must show the balance after a single credit. A second credit would show
            // as 2.50 here.
            QCOMPARE(env.value("data").toObject().value("balance").toDouble(), 1.25);
            r->deleteLater();
        }
        // The balance, the movement list and the message count are checked separately, since a
        // repeat could leave the balance right and still add a movement or send the merchant a
        // second message.
        QCOMPARE(devserver::wallet_ledger::balanceCents(db, merchant.accid), qint64(125));
        QCOMPARE(devserver::wallet_ledger::movements(db, merchant.accid).size(), 1);
        QSqlQuery q(db);
        q.prepare("SELECT COUNT(*) FROM im_messages WHERE conv_type = 1 AND target = ? AND attachment LIKE '%recharge%'");
        q.addBindValue(merchant.accid);
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    // The first recharge always credits 200 cents under "k", so 200 at the end means that the
    // second request credited nothing and 400 that it counted as a new recharge.
    void rechargeKeys_data()
    {
        QTest::addColumn<QJsonObject>("second");   // sent after {amount 2, key "k"}
        QTest::addColumn<int>("code");
        QTest::addColumn<qint64>("balance");       // cents after both
        QTest::newRow("retry") << QJsonObject{{"amount", 2}, {"idempotency_key", "k"}} << 0 << qint64(200);
        // A known key with a different amount is an error with a code of its own, 3006, and
        // neither a retry nor a new recharge.
        QTest::newRow("key with other amount") << QJsonObject{{"amount", 3}, {"idempotency_key", "k"}} << 3006 << qint64(200);
        QTest::newRow("fresh key") << QJsonObject{{"amount", 2}, {"idempotency_key", "k2"}} << 0 << qint64(400);
        QTest::newRow("no key") << QJsonObject{{"amount", 2}} << 0 << qint64(400);
        // A key that is present but empty or not text is refused with 1000. It is not treated as
        // if there were no key, which the row above shows would credit again.
        QTest::newRow("empty key") << QJsonObject{{"amount", 2}, {"idempotency_key", ""}} << 1000 << qint64(200);
        QTest::newRow("number as key") << QJsonObject{{"amount", 2}, {"idempotency_key", 7}} << 1000 << qint64(200);
    }
    void rechargeKeys()
    {
        QFETCH(QJsonObject, second);
        QFETCH(int, code);
        QFETCH(qint64, balance);
        const auto admin = user(4);
        const auto merchant = user(2);
        QCOMPARE(m_server->post("/admin/wallet/recharge", {{"user_id", merchant.id}, {"amount", 2}, {"idempotency_key", "k"}},
                                as(admin)).code(), 0);
        // The merchant exists only once the test is running, so the rows cannot hold its id.
        second.insert("user_id", merchant.id);
        const auto r = m_server->post("/admin/wallet/recharge", second, as(admin));
        QCOMPARE(r.code(), code);
        // In the retry row this is the balance of the first answer, 2.00. Refused rows are checked
        // through the ledger alone.
        if (code == 0)
            QCOMPARE(r.data().toObject().value("balance").toDouble(), double(balance) / 100.0);
        QCOMPARE(devserver::wallet_ledger::balanceCents(m_server->server().db(), merchant.accid), balance);
    }

    // A lone surrogate in a JSON text is refused as invalid UTF-8 is, not stored as another
    // character; a proper pair passes.
    void textRoutesRefuseLoneSurrogates_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("route");     // "{tid}" is the group's id
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::newRow("nickname, lone high") << QByteArray("POST") << "/user/profile/update"
                                             << QByteArray(R"({"nickname":"\ud800x"})") << 1000;
        QTest::newRow("nickname, lone low") << QByteArray("POST") << "/user/profile/update"
                                            << QByteArray(R"({"nickname":"a\udc00"})") << 1000;
        QTest::newRow("signature, high at the end") << QByteArray("POST") << "/user/profile/update"
                                                    << QByteArray(R"({"sign":"ab\ud83d"})") << 1000;
        QTest::newRow("group name") << QByteArray("PUT") << "/groups/{tid}" << QByteArray(R"({"name":"\ud800x"})") << 1000;
        QTest::newRow("group announcement") << QByteArray("PUT") << "/groups/{tid}"
                                            << QByteArray(R"({"announcement":"\udfff"})") << 1000;
        // The pair d83d de00 stands for one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
        QTest::newRow("nickname, a pair") << QByteArray("POST") << "/user/profile/update"
                                          << QByteArray(R"({"nickname":"\ud83d\ude00x"})") << 0;
        QTest::newRow("group name, a pair") << QByteArray("PUT") << "/groups/{tid}" << QByteArray(R"({"name":"\ud83d\ude00x"})")
                                            << 0;
    }
    void textRoutesRefuseLoneSurrogates()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, route);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        // The group's owner is the caller in all the rows, since it may edit its own profile as
        // well as the group.
        const Group g = group();
        const auto db = m_server->server().db();
        const devserver::UserRecord before = record(g.owner);
        const devserver::GroupRecord groupBefore = *devserver::group_store::byTid(db, g.tid);
        const auto r = m_server->api(method, QString(route).replace("{tid}", g.tid), body, as(g.owner));
        QCOMPARE(r.code(), code);
        const devserver::UserRecord after = record(g.owner);
        const devserver::GroupRecord groupAfter = *devserver::group_store::byTid(db, g.tid);
        if (code != 0) {
            // All four text fields are compared whichever route was called, so the refused request
            // must not have changed any of them.
            QCOMPARE(after.nickname, before.nickname);
            QCOMPARE(after.sign, before.sign);
            QCOMPARE(groupAfter.name, groupBefore.name);
            QCOMPARE(groupAfter.announcement, groupBefore.announcement);
            return;
        }
        // U+1F600 in UTF-8, followed by the letter x. The last hex escape ends before the x
        // because x is not a hex digit.
        const QString expected = QString::fromUtf8("\xF0\x9F\x98\x80x");
        QCOMPARE(route.startsWith("/groups") ? groupAfter.name : after.nickname, expected);
    }

    // Balances in profiles: the owner sees its own, staff see a merchant's, nobody else sees one.
    void balanceInProfiles_data()
    {
        QTest::addColumn<int>("viewer");   // -1: the merchant itself
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("visible");
        QTest::newRow("own") << -1 << 2 << true;
        QTest::newRow("service sees merchant") << 3 << 2 << true;
        QTest::newRow("admin sees merchant") << 4 << 2 << true;
        // A player's balance is hidden even from staff, although the test sets one for the player
        // too.
        QTest::newRow("service, player") << 3 << 1 << false;
        QTest::newRow("player sees merchant") << 1 << 2 << false;
        QTest::newRow("merchant sees merchant") << 2 << 2 << false;
    }
    void balanceInProfiles()
    {
        QFETCH(int, viewer);
        QFETCH(int, shown);
        QFETCH(bool, visible);
        const auto target = user(shown);
        // A viewer of -1 reuses the target account, so the request is made with its own token. The
        // row with 2 and 2 creates two different merchants.
        const auto who = viewer < 0 ? target : user(viewer);
        QVERIFY(devserver::wallet_ledger::setBalance(m_server->server().db(), target.accid, 1234));
        const QJsonObject single = m_server->get("/user/profile/accid/" + target.accid, as(who)).data().toObject();
        // The batch route returns an object keyed by accid, so the profile has to be taken out
        // before it can be compared with the single one.
        const QJsonObject batch = m_server->post("/users/batch-profile", {{"accids", QJsonArray{target.accid}}}, as(who))
                                      .data().toObject().value(target.accid).toObject();
        for (const QJsonObject &p : {single, batch}) {
            // An empty object has no "balance" either, so without this check a failed request
            // would pass in the rows where the balance is hidden.
            QVERIFY(!p.isEmpty());
            // When hidden, the field must be absent altogether and not sent as zero.
            QCOMPARE(p.contains("balance"), visible);
            if (visible)
                QCOMPARE(p.value("balance").toDouble(), 12.34);
        }
    }

    // The target must be in the group and rank below the caller for mute and kick, while manager
    // roles and ownership are for the owner alone to change.
    void memberActions_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        for (const QString &path : {QStringLiteral("mute-member"), QStringLiteral("kick")}) {
            QTest::addRow("owner %s manager", qPrintable(path)) << "owner" << "manager" << path << true;
            QTest::addRow("owner %s member", qPrintable(path)) << "owner" << "member" << path << true;
            QTest::addRow("manager %s member", qPrintable(path)) << "manager" << "member" << path << true;
            QTest::addRow("manager %s owner", qPrintable(path)) << "manager" << "owner" << path << false;
            // Aims at the manager, since group() has just one plain member and a member acting on
            // itself would be a different case.
            QTest::addRow("member %s member", qPrintable(path)) << "member" << "manager" << path << false;
            QTest::addRow("outsider %s member", qPrintable(path)) << "outsider" << "member" << path << false;
            QTest::addRow("owner %s outsider", qPrintable(path)) << "owner" << "outsider" << path << false;
            QTest::addRow("owner %s self", qPrintable(path)) << "owner" << "owner" << path << false;
        }
        for (const QString &path : {QStringLiteral("admin/add"), QStringLiteral("admin/remove")}) {
            QTest::addRow("owner %s member", qPrintable(path)) << "owner" << "member" << path << true;
            // Adding someone who is already a manager and, in the row above, removing the role
            // from a plain member both succeed: the request asks for an end state, and repeating
            // it is no error.
            QTest::addRow("owner %s manager", qPrintable(path)) << "owner" << "manager" << path << true;
            QTest::addRow("manager %s member", qPrintable(path)) << "manager" << "member" << path << false;
            QTest::addRow("member %s member", qPrintable(path)) << "member" << "manager" << path << false;
        }
        QTest::newRow("owner transfers to member") << "owner" << "member" << "transfer-owner" << true;
        QTest::newRow("manager transfers") << "manager" << "member" << "transfer-owner" << false;
        QTest::newRow("owner transfers to outsider") << "owner" << "outsider" << "transfer-owner" << false;
    }
    void memberActions()
    {
        QFETCH(QString, caller);
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        const Group g = group();
        QVERIFY(!g.tid.isEmpty());
        // Both references point into g, which stays alive until the end of the test.
        const auto &who = pick(g, caller);
        const auto &whom = pick(g, target);
        // The transfer route reads the target from a field of its own name, so a body with "accid"
        // would not reach it.
        const QString key = path == "transfer-owner" ? "new_owner_accid" : "accid";
        QJsonObject body{{key, whom.accid}};
        if (path == "mute-member")
            body.insert("mute", true);
        const auto db = m_server->server().db();
        // The role is an optional that is empty for a non-member, so the comparison after a
        // refusal also shows that an outsider has not been let in.
        const auto roleBefore = devserver::group_store::memberRole(db, g.tid, whom.accid);
        const auto r = m_server->post("/groups/" + g.tid + "/" + path, body, as(who));
        QCOMPARE(r.code() == 0, allowed);
        const auto roleAfter = devserver::group_store::memberRole(db, g.tid, whom.accid);
        if (!allowed) {
            QCOMPARE(roleAfter, roleBefore);
            return;
        }
        if (path == "kick")
            QVERIFY(!roleAfter);
        else if (path == "admin/add")
            QCOMPARE(roleAfter, std::optional<int>(devserver::group_store::kManager));
        else if (path == "admin/remove")
            QCOMPARE(roleAfter, std::optional<int>(devserver::group_store::kMember));
        else if (path == "transfer-owner") {
            // A transfer changes three things that must agree: the new owner's role, the old
            // owner's role, which drops to plain member and not to manager, and the owner stored
            // in the group record.
            QCOMPARE(roleAfter, std::optional<int>(devserver::group_store::kOwner));
            QCOMPARE(devserver::group_store::memberRole(db, g.tid, who.accid),
                     std::optional<int>(devserver::group_store::kMember));
            QCOMPARE(devserver::group_store::byTid(db, g.tid)->ownerAccid, whom.accid);
        }
    }

    // The caller is the owner and would be allowed to do all of this, so the refusals come from
    // the missing "mute", the accid sent as a number and the unknown group.
    void badBodies()
    {
        const Group g = group();
        QVERIFY(m_server->post("/groups/" + g.tid + "/mute-member", {{"accid", g.member.accid}}, as(g.owner)).code()
                != 0); // no "mute"
        QVERIFY(m_server->post("/groups/" + g.tid + "/kick", {{"accid", 5}}, as(g.owner)).code() != 0);
        QVERIFY(m_server->post("/groups/nope/kick", {{"accid", g.member.accid}}, as(g.owner)).code() != 0);
    }

    // Applying is open to non-members only. The member's refusal is checked by its exact text, to
    // tell it from other errors.
    void applyToJoin()
    {
        const Group g = group();
        const QJsonObject reason{{"reason", "通过群邀请卡片申请加入"}};
        QCOMPARE(m_server->post("/groups/" + g.tid + "/apply", reason, as(g.outsider)).code(), 0);
        // Once more while it waits: still fine, one application.
        QCOMPARE(m_server->post("/groups/" + g.tid + "/apply", reason, as(g.outsider)).code(), 0);
        const auto member = m_server->post("/groups/" + g.tid + "/apply", reason, as(g.member));
        QVERIFY(member.code() != 0);
        QCOMPARE(member.message(), QString("你已是群成员"));
        QVERIFY(m_server->post("/groups/none/apply", reason, as(g.outsider)).code() != 0);
        // An accepted application does not by itself make the outsider a member, not even when it
        // is sent twice.
        QVERIFY(!devserver::group_store::isMember(m_server->server().db(), g.tid, g.outsider.accid));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this .cpp and not in a
// header. It brings in the meta-object code through which QtTest finds the slots.
PEXO_TEST_MAIN(TestProfileRoutes)
#include "test_profile_routes.moc"
