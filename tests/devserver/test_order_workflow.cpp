// The devserver's order workflow: every transition against every role and status, creation
// rules with idempotency keys, settlement money in cents, reviews, membership, intents.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im/im_service.h"
#include "stores/order_store.h"
#include "routes/order_workflow.h"
#include "test_support.h"
#include "stores/wallet_ledger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::HttpResult;
using Http = test_support::RequestOptions;

namespace {

// The values index both kRoleNames and people, and transitions_data loops from Merchant through
// Outsider, so they must stay contiguous from 0. A new role needs a name in kRoleNames, a slot in
// people and an account in init.
enum Role { Merchant, Player, Service, OtherService, Outsider };
const char *const kRoleNames[] = {"merchant", "player", "service", "other_service", "outsider"};

// Each rule has a single source status. An action that became legal from a second status would
// need a change in transitions_data, which expects kWrongStatus for every status other than from.
struct Rule {
    const char *action;
    QList<Role> roles;
    int from;
    int to;
};

// The transitions: who may do what from which status, and where the order goes.
const QList<Rule> &rules()
{
    // These are the expected results, written out here by hand rather than read from the server,
    // so a changed transition on the server shows up as failing rows. A review keeps the order at
    // 6, so from and to are equal there.
    static const QList<Rule> r = {
        {"modify", {Merchant}, 1, 2},
        {"cancel", {Merchant, Player}, 1, 4},
        {"request_acceptance", {Player}, 1, 3},
        {"confirm_accept", {Player}, 2, 1},
        {"confirm_reject", {Player}, 2, 4},
        {"pass_acceptance", {Merchant}, 3, 5},
        {"fail_acceptance", {Merchant}, 3, 4},
        {"settle", {Service}, 5, 6},
        {"arbitrate", {Service}, 4, 6},
        {"review", {Merchant, Player}, 6, 6},
    };
    return r;
}

} // namespace

class TestOrderWorkflow : public QObject {
    Q_OBJECT

private:
    // Built in init and dropped in cleanup, which Qt Test runs around every data row too, so
    // orders, balances and idempotency keys never carry over from one row to the next.
    std::unique_ptr<DevServerFixture> f;
    // Indexed by Role and filled in init. The tokens and accids belong to the current fixture's
    // server and are replaced along with it.
    devserver::CreatedUser people[5];

    static Http as(const devserver::CreatedUser &u)
    {
        Http o;
        o.token = u.token;
        return o;
    }

    // Sends the request with the role's own token, so the server decides who is calling from the
    // token and not from the body. Without a body argument the request still carries an empty JSON
    // object, also for GET.
    HttpResult call(Role role, const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        return f->api(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), as(people[role]));
    }

    // An order group of merchant, player and customer service (and a second service account)
    // with an order in that status; status 2 is reached through a real modification.
    QString orderAt(int status, const QJsonObject &extra = {})
    {
        // Status 2 starts out as 1 because a modification is only accepted from 1, and running it
        // for real fills the pending fields and the history as in normal use.
        QJsonObject order{{"status", status == 2 ? 1 : status},
                          {"merchant_accid", people[Merchant].accid},
                          {"player_accid", people[Player].accid},
                          {"customer_service_accid", people[Service].accid},
                          {"amount", "100.00"},
                          {"deposit", "20.00"},
                          {"remark", "上分"}};
        // insert replaces a key that is already there, so extra can override any default above as
        // well as add fields such as a deadline.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            order.insert(it.key(), it.value());
        // The second service account joins through members only and is no party to the order. That
        // makes it a member who lacks the role, so merchant or player actions by it are refused
        // with kForbidden and not kNotMember.
        const HttpResult r = f->dev("POST", "/groups/create",
                                    {{"owner", people[Merchant].accid},
                                     {"members", QJsonArray{people[OtherService].accid}},
                                     {"order", order}});
        const QString no = r.data().toObject().value("order").toObject().value("order_no").toString();
        if (status == 2) {
            // Raises the amount from 100.00 to 150.00 and leaves the deposit out; transitionFields
            // relies on these exact values. The modification also adds the one history entry that
            // transitions expects for status 2.
            const HttpResult m = call(Merchant, "PUT", "/orders/" + no, {{"amount", "150.00"}, {"remark", "改"}});
            // The QVERIFY and QCOMPARE macros return without a value on failure, so they can't be
            // used in a function that returns a string. The warning gives the cause, and the
            // status comparison in transitions then fails.
            if (m.code() != 0)
                qWarning().noquote() << "modification failed:" << m.body;
        }
        return no;
    }

    // A 3-member normal group without order, for creations.
    QString plainGroup(const QJsonArray &members)
    {
        // The owner counts as a member too, so the group has one member more than the list: two
        // names give the three-member group that creation needs, three names give a group of four.
        const HttpResult r = f->dev("POST", "/groups/create", {{"owner", people[Merchant].accid}, {"members", members}});
        return r.data().toObject().value("tid").toString();
    }

    // Turns an action name from the rules table into its request, with a body that is valid in
    // itself, so that a refusal comes from role, membership or status and not from the input.
    HttpResult act(const QString &action, Role role, const QString &no)
    {
        const QString base = "/orders/" + no;
        if (action == "modify")
            return call(role, "PUT", base, {{"amount", "120.00"}});
        if (action == "cancel")
            return call(role, "POST", base + "/cancel");
        if (action == "request_acceptance")
            return call(role, "POST", base + "/request-acceptance");
        // Accepting and rejecting a modification share one endpoint and differ only in the accept
        // flag. The two acceptance actions further down work the same way.
        if (action == "confirm_accept")
            return call(role, "POST", base + "/confirm", {{"accept", true}});
        if (action == "confirm_reject")
            return call(role, "POST", base + "/confirm", {{"accept", false}});
        if (action == "pass_acceptance")
            return call(role, "POST", base + "/handle-acceptance", {{"accept", true}});
        if (action == "fail_acceptance")
            return call(role, "POST", base + "/handle-acceptance", {{"accept", false}});
        // Fits the 100.00 plus 20.00 that orderAt sets: fee 10.00 and player 80.00 leave 30.00 for
        // the merchant.
        if (action == "settle")
            return call(role, "POST", base + "/complete-payment", {{"fee", "10.00"}, {"player_amount", "80.00"}});
        if (action == "arbitrate")
            return call(role, "POST", base + "/arbitrate", {{"fee", "10.00"}, {"merchant_settlement", "50.00"}});
        // Every name not matched above ends up here, so a new rule without its own branch would be
        // sent as a review.
        return call(role, "POST", "/reviews", {{"orderNo", no}, {"rating", 5}});
    }

    // Reads the stored order directly instead of asking the API, so it shows what was really saved
    // even when the request was refused. The result of byNo is dereferenced unchecked, so the
    // number must belong to an existing order.
    int statusOf(const QString &no) { return statusNumber(order_store::byNo(f->server().db(), no)->status); }

    // Returns only the data object and drops the code, so use it with a role that may read the
    // order.
    QJsonObject detail(Role role, const QString &no) { return call(role, "GET", "/orders/by-no/" + no).data().toObject(); }

private slots:
    // Qt Test calls this before each test function and each data row, but after the _data
    // function. The data functions therefore can't use f or people.
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        // A failed check in init makes Qt Test skip the test itself, so nothing runs against a
        // server that did not start.
        QVERIFY(f->started());
        people[Merchant] = f->createUser("13900000001", "商家", 2);
        people[Player] = f->createUser("13900000002", "打手", 1);
        people[Service] = f->createUser("13900000003", "客服", 3);
        people[OtherService] = f->createUser("13900000004", "客服二", 3);
        // Created with the same last argument as the player. What sets the two apart in these
        // tests is that the outsider is in none of the groups.
        people[Outsider] = f->createUser("13900000005", "路人", 1);
        // Enough for any raise of an amount.
        wallet_ledger::setBalance(f->server().db(), people[Merchant].accid, 1000000);
    }

    // Qt Test runs this after a failed check as well, so the server of a failed row is gone before
    // the next one starts.
    void cleanup() { f.reset(); }

    // Every action × role × status: the next status, or the code that refuses it.
    void transitions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("next");
        // Ten rules, five roles and six statuses make 300 rows, each with its own server.
        for (const Rule &rule : rules()) {
            for (int role = Merchant; role <= Outsider; ++role) {
                for (int status = 1; status <= 6; ++status) {
                    int code = 0;
                    int next = rule.to;
                    // The order of these branches is the order in which the server must refuse:
                    // membership, then role, then status. A player who tries to settle at status 1
                    // breaks two rules and must get kForbidden, not kWrongStatus.
                    if (role == Outsider)
                        code = order_workflow::kNotMember;
                    else if (!rule.roles.contains(Role(role)))
                        code = order_workflow::kForbidden;
                    else if (status != rule.from)
                        code = order_workflow::kWrongStatus;
                    // A refused action must leave the order where it was, so the expected next
                    // status is the starting one.
                    if (code != 0)
                        next = status;
                    QTest::addRow("%s by %s at %d", rule.action, kRoleNames[role], status)
                        << QString::fromLatin1(rule.action) << role << status << code << next;
                }
            }
        }
    }
    void transitions()
    {
        QFETCH(QString, action);
        QFETCH(int, role);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(int, next);
        const QString no = orderAt(status);
        // Makes sure orderAt really reached the starting status; otherwise a failed setup could
        // pass for a correct refusal.
        QCOMPARE(statusOf(no), status);
        const HttpResult r = act(action, Role(role), no);
        QCOMPARE(r.code(), code);
        QCOMPARE(statusOf(no), next);
        const auto history = order_store::history(f->server().db(), no);
        if (code == 0) {
            // An accepted action must be the newest history entry, under the caller's accid. This
            // holds for a review too, which is recorded as a step to 6 although the status stays
            // the same.
            QVERIFY(!history.isEmpty());
            QCOMPARE(history.last().toStatus, next);
            QCOMPARE(history.last().byAccid, people[role].accid);
            // The answer to a review is not checked for a status; the stored status and the
            // history above cover that action.
            if (action != "review")
                QCOMPARE(r.data().toObject().value("status").toInt(), next);
        } else {
            QVERIFY(!r.message().isEmpty());
            // Only the entries orderAt caused may be there: one for the modification that leads to
            // status 2, none for orders placed directly in another status. Any more would mean
            // that the refused action was recorded.
            QCOMPARE(history.size(), status == 2 ? 1 : 0);
        }
    }

    // What each transition writes besides the status.
    void transitionFields()
    {
        QString no = orderAt(1);
        QJsonObject o = act("cancel", Player, no).data().toObject();
        QCOMPARE(o.value("cancel_by").toString(), people[Player].accid);

        no = orderAt(2);
        o = detail(Player, no);
        QCOMPARE(o.value("pending_amount").toString(), QStringLiteral("150.00"));
        QCOMPARE(o.value("pending_remark").toString(), QStringLiteral("改"));
        // The modification did not mention the deposit, so nothing is pending for it. After the
        // confirmation below it must still be 20.00 and not be cleared or set to zero.
        QVERIFY(o.value("pending_deposit").isNull());
        QVERIFY(!o.value("confirm_deadline").toString().isEmpty());
        o = act("confirm_accept", Player, no).data().toObject();
        QCOMPARE(o.value("amount").toString(), QStringLiteral("150.00"));
        QCOMPARE(o.value("deposit").toString(), QStringLiteral("20.00"));
        QCOMPARE(o.value("remark").toString(), QStringLiteral("改"));
        // The pending values are cleared once they have been taken over, so the order no longer
        // shows an open change.
        QVERIFY(o.value("pending_amount").isNull());

        no = orderAt(2);
        o = act("confirm_reject", Player, no).data().toObject();
        QCOMPARE(o.value("arbitration_by").toString(), people[Player].accid);
        // A rejected modification and a failed acceptance both lead to status 4. The reason tells
        // them apart, so it must not be the one that fail_acceptance stores further down.
        QVERIFY(o.value("arbitration_reason").toString() != QStringLiteral("acceptance_rejected"));
        // The rejected 150.00 is dropped and the order keeps its original amount.
        QCOMPARE(o.value("amount").toString(), QStringLiteral("100.00"));

        no = orderAt(3);
        o = act("fail_acceptance", Merchant, no).data().toObject();
        QCOMPARE(o.value("arbitration_by").toString(), people[Merchant].accid);
        QCOMPARE(o.value("arbitration_reason").toString(), QStringLiteral("acceptance_rejected"));

        // One order goes from 1 to 3 and on to 5, so each deadline is the one set by the step just
        // taken.
        no = orderAt(1);
        o = act("request_acceptance", Player, no).data().toObject();
        QVERIFY(!o.value("acceptance_deadline").toString().isEmpty());
        o = act("pass_acceptance", Merchant, no).data().toObject();
        QVERIFY(!o.value("payment_deadline").toString().isEmpty());
    }

    // The missing share follows from amount + deposit = fee + player + merchant, in cents.
    void settlementShares_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("player");
        QTest::addColumn<QString>("merchant");
        QTest::addColumn<QString>("fee");
        // The order holds 100.00 plus 20.00, so 120.00 is to be divided: 120.00 - 10.00 - 80.00
        // leaves 30.00 for the merchant.
        QTest::newRow("by player") << QJsonObject{{"fee", "10.00"}, {"player_amount", "80.00"}} << 0 << "80.00" << "30.00" << "10.00";
        // Here the player's share is the missing one: 120.00 - 0.10 - 119.90 is 0.00, and a share
        // of zero is allowed.
        QTest::newRow("by merchant") << QJsonObject{{"fee", "0.10"}, {"merchant_settlement", "119.90"}} << 0 << "0.00" << "119.90" << "0.10";
        QTest::newRow("exactly the total") << QJsonObject{{"fee", "20.00"}, {"player_amount", "100.00"}} << 0 << "100.00" << "0.00" << "20.00";
        // 20.00 + 100.01 is 120.01, which would leave the merchant at -0.01. Together with the row
        // above it pins the limit to the cent.
        QTest::newRow("one cent over") << QJsonObject{{"fee", "20.00"}, {"player_amount", "100.01"}} << 1000 << "" << "" << "";
        QTest::newRow("fee alone over") << QJsonObject{{"fee", "120.01"}, {"player_amount", "0"}} << 1000 << "" << "" << "";
        // A settlement names the fee and one of the two shares, and the server works out the
        // other. This row and the next two break that with two shares, no share and no fee.
        QTest::newRow("both shares") << QJsonObject{{"fee", "1"}, {"player_amount", "1"}, {"merchant_settlement", "1"}} << 1000 << "" << "" << "";
        QTest::newRow("no share") << QJsonObject{{"fee", "1"}} << 1000 << "" << "" << "";
        QTest::newRow("no fee") << QJsonObject{{"player_amount", "1"}} << 1000 << "" << "" << "";
        QTest::newRow("negative") << QJsonObject{{"fee", "-1"}, {"player_amount", "1"}} << 1000 << "" << "" << "";
        // The rows from here to "inf" hold amounts as text that a general number parser might well
        // accept, but that are not plain amounts with at most two decimals.
        QTest::newRow("three decimals") << QJsonObject{{"fee", "1.005"}, {"player_amount", "1"}} << 1000 << "" << "" << "";
        QTest::newRow("exponent") << QJsonObject{{"fee", "1e2"}, {"player_amount", "1"}} << 1000 << "" << "" << "";
        QTest::newRow("inf") << QJsonObject{{"fee", "inf"}, {"player_amount", "1"}} << 1000 << "" << "" << "";
        QTest::newRow("huge") << QJsonObject{{"fee", "0"}, {"player_amount", "99999999999"}} << 1000 << "" << "" << "";
        // Amounts may also come as JSON numbers. 0.1 has no exact binary form, yet must count as
        // exactly 10 cents: 120.00 - 0.10 - 80.00 is 39.90.
        QTest::newRow("number fee") << QJsonObject{{"fee", 0.1}, {"player_amount", 80}} << 0 << "80.00" << "39.90" << "0.10";
        QTest::newRow("number, three decimals") << QJsonObject{{"fee", 1.005}, {"player_amount", 1}} << 1000 << "" << "" << "";
    }
    void settlementShares()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, code);
        const QString no = orderAt(5);
        const HttpResult r = call(Service, "POST", "/orders/" + no + "/complete-payment", body);
        QCOMPARE(r.code(), code);
        if (code != 0) {
            // A refused settlement leaves the order at 5, still open for a correct one.
            QCOMPARE(statusOf(no), 5);
            return;
        }
        const QJsonObject o = r.data().toObject();
        // QTEST compares with the column of that name in the current data row, so no QFETCH is
        // needed for it.
        QTEST(o.value("player_amount").toString(), "player");
        QTEST(o.value("merchant_settlement").toString(), "merchant");
        QTEST(o.value("fee").toString(), "fee");
        QVERIFY(!o.value("completed_at").toString().isEmpty());
        // The merchant's share goes back to the merchant's wallet.
        QFETCH(QString, merchant);
        // init sets the balance to 1000000 cents, and orderAt places the order without taking
        // money from the wallet, so the whole difference is the payout. In the "by player" row
        // that is 3000 cents, shown as 30.00.
        QCOMPARE(order_store::centsText(wallet_ledger::balanceCents(f->server().db(), people[Merchant].accid) - 1000000),
                 merchant);
    }

    void creationRules_data()
    {
        // Each row is a change to a body that is otherwise valid, so the expected message can only
        // come from the changed field.
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("valid") << QJsonObject{} << 0 << "";
        QTest::newRow("half a yuan") << QJsonObject{{"amount", "0.50"}} << 0 << "";
        // A null value marks the field for removal; creationRules takes it out of the body instead
        // of sending null.
        QTest::newRow("no amount") << QJsonObject{{"amount", QJsonValue()}} << 1000 << "请输入订单金额";
        QTest::newRow("zero amount") << QJsonObject{{"amount", "0.00"}} << 1000 << "订单金额必须大于0";
        QTest::newRow("negative amount") << QJsonObject{{"amount", "-5"}} << 1000 << "订单金额必须大于0";
        QTest::newRow("inf amount") << QJsonObject{{"amount", "inf"}} << 1000 << "订单金额必须大于0";
        QTest::newRow("exponent amount") << QJsonObject{{"amount", "1e3"}} << 1000 << "订单金额必须大于0";
        QTest::newRow("too many decimals") << QJsonObject{{"amount", "1.001"}} << 1000 << "订单金额必须大于0";
        // Far more than the wallet holds, yet the expected code is 1000 and not 3005: the amount
        // itself is checked before the balance.
        QTest::newRow("overflow") << QJsonObject{{"amount", "100000000.01"}} << 1000 << "订单金额必须大于0";
        QTest::newRow("negative deposit") << QJsonObject{{"deposit", "-0.01"}} << 1000 << "打手押金不能为负数";
        // "now+2" is a marker that creationRules replaces with a time from the server, because no
        // server is running yet while the rows are built. The resulting deadline falls short of
        // the five minutes the message asks for.
        QTest::newRow("deadline too soon") << QJsonObject{{"deadline", "now+2"}} << 1000 << "最少要有5分钟的时效";
        QTest::newRow("deadline unreadable") << QJsonObject{{"deadline", "2024-13-01 00:00:00"}} << 1000 << "截止时间格式不正确";
        QTest::newRow("remark 145") << QJsonObject{{"remark", QString(145, QChar(u'字'))}} << 1000 << "备注最长144个字符";
        // The limit counts characters and not bytes: 144 of these take 432 bytes in UTF-8 and
        // still pass, while one more character in the row above is refused.
        QTest::newRow("remark 144") << QJsonObject{{"remark", QString(144, QChar(u'字'))}} << 0 << "";
        QTest::newRow("no key") << QJsonObject{{"idempotency_key", ""}} << 1000 << "缺少有效的幂等键";
        // One cent more than the 500000 cents that creationRules puts in the wallet.
        QTest::newRow("not enough money") << QJsonObject{{"amount", "5000.01"}} << 3005 << "钱包余额不足，请先充值";
        // A JSON number is held to the rule of the text: never rounded to a cent nobody sent.
        QTest::newRow("number, two decimals") << QJsonObject{{"amount", 12.5}} << 0 << "";
        QTest::newRow("number, three decimals") << QJsonObject{{"amount", 1.005}} << 1000 << "订单金额必须大于0";
        QTest::newRow("number, a tenth of a cent over") << QJsonObject{{"amount", 19.999}} << 1000 << "订单金额必须大于0";
        // A deposit that can't be read as money gets a message of its own, different from the one
        // for a negative deposit above.
        QTest::newRow("number deposit, three decimals") << QJsonObject{{"deposit", 0.125}} << 1000 << "金额格式不正确";
    }
    void creationRules()
    {
        QFETCH(QJsonObject, change);
        QFETCH(int, code);
        QFETCH(QString, message);
        // Replaces the larger balance from init; the "not enough money" row depends on this exact
        // sum.
        wallet_ledger::setBalance(f->server().db(), people[Merchant].accid, 500000);
        const QString tid = plainGroup({people[Player].accid, people[Service].accid});
        QJsonObject body{{"tid", tid},
                         {"amount", "100.00"},
                         {"deposit", "20.00"},
                         {"deadline", order_workflow::timeText(f->server(), 60)},
                         {"remark", "上分"},
                         {"idempotency_key", "k-1"}};
        for (auto it = change.begin(); it != change.end(); ++it) {
            if (it.value().isNull())
                body.remove(it.key());
            else if (it.value().toString() == "now+2")
                body.insert(it.key(), order_workflow::timeText(f->server(), 2));
            else
                body.insert(it.key(), it.value());
        }
        const HttpResult r = call(Merchant, "POST", "/orders/create", body);
        QCOMPARE(r.code(), code);
        if (code != 0) {
            QCOMPARE(r.message(), message);
            // A refusal leaves nothing behind: no order for the group, and the wallet as it was.
            QVERIFY(!order_store::latestForTeam(f->server().db(), tid));
            QCOMPARE(wallet_ledger::balanceCents(f->server().db(), people[Merchant].accid), 500000);
            return;
        }
        const QJsonObject o = r.data().toObject();
        QCOMPARE(o.value("status").toInt(), 1);
        QCOMPARE(o.value("merchant_accid").toString(), people[Merchant].accid);
        // The body names neither the player nor the service account, so the server has to find
        // both among the members of the group.
        QCOMPARE(o.value("player_accid").toString(), people[Player].accid);
        QCOMPARE(o.value("customer_service_accid").toString(), people[Service].accid);
        // Some rows send a number and some a text, so the amount is taken from the answer. An
        // amount of 12.5 costs 1250 cents and leaves 498750; the deposit of 20.00 is not taken
        // from the merchant's wallet.
        const qint64 amount = *order_store::parseCents(o.value("amount"));
        QCOMPARE(wallet_ledger::balanceCents(f->server().db(), people[Merchant].accid), 500000 - amount);
        QCOMPARE(wallet_ledger::movements(f->server().db(), people[Merchant].accid).first().kind, QStringLiteral("deduct"));
    }

    // Only a merchant member of a 3-member normal group without an open order creates one.
    void creationEligibility()
    {
        wallet_ledger::setBalance(f->server().db(), people[Merchant].accid, 1000000);
        // Every call below passes a different key, so no result comes from the handling of a
        // repeated key.
        const auto create = [&](Role role, const QString &tid, const QString &key) {
            return call(role, "POST", "/orders/create",
                        {{"tid", tid},
                         {"amount", "10"},
                         {"deadline", order_workflow::timeText(f->server(), 60)},
                         {"idempotency_key", key}});
        };
        const QString three = plainGroup({people[Player].accid, people[Service].accid});
        // The player is in the group, so the refusal is about the role. The outsider on the next
        // line is turned away earlier, as a non-member.
        QCOMPARE(create(Player, three, "p").code(), order_workflow::kForbidden);
        QCOMPARE(create(Outsider, three, "o").code(), order_workflow::kNotMember);
        const QString four = plainGroup({people[Player].accid, people[Service].accid, people[OtherService].accid});
        QCOMPARE(create(Merchant, four, "4").code(), order_workflow::kGroupNotEligible);
        // The hall also has three members, so only its group type can be the cause of the refusal.
        const QString hall = f->dev("POST", "/groups/create",
                                    {{"owner", people[Merchant].accid},
                                     {"group_type", 2},
                                     {"members", QJsonArray{people[Player].accid, people[Service].accid}}})
                                 .data().toObject().value("tid").toString();
        QCOMPARE(create(Merchant, hall, "h").code(), order_workflow::kGroupNotEligible);
        QCOMPARE(create(Merchant, three, "a").code(), 0);
        // The same request as the one just accepted apart from the key, so it is a new order and
        // not a retry. It is refused because the group already has an open order.
        QCOMPARE(create(Merchant, three, "b").code(), order_workflow::kGroupNotEligible);
    }

    // A retried creation with the same key answers the same order, once deducted.
    void idempotentRetry()
    {
        wallet_ledger::setBalance(f->server().db(), people[Merchant].accid, 100000);
        const QString tid = plainGroup({people[Player].accid, people[Service].accid});
        const QJsonObject body{{"tid", tid},
                               {"amount", "100.00"},
                               {"deadline", order_workflow::timeText(f->server(), 60)},
                               {"idempotency_key", "same-key"}};
        const HttpResult first = call(Merchant, "POST", "/orders/create", body);
        const HttpResult again = call(Merchant, "POST", "/orders/create", body);
        QCOMPARE(first.code(), 0);
        QCOMPARE(again.code(), 0);
        QCOMPARE(again.data().toObject().value("order_no"), first.data().toObject().value("order_no"));
        // 100000 - 10000 leaves 90000; a second deduction would have left 80000.
        QCOMPARE(wallet_ledger::balanceCents(f->server().db(), people[Merchant].accid), 90000);
        // Creating an order through the API writes one history entry, and the retry must not add
        // another.
        QCOMPARE(order_store::history(f->server().db(), first.data().toObject().value("order_no").toString()).size(), 1);
        // The same key for another team is refused rather than answered with a foreign order.
        const QString other = plainGroup({people[Player].accid, people[OtherService].accid});
        // The other group has three members and no order, so it could take a new order by itself.
        // Only the used key can cause the refusal.
        QJsonObject elsewhere = body;
        elsewhere.insert("tid", other);
        QCOMPARE(call(Merchant, "POST", "/orders/create", elsewhere).code(), order_workflow::kKeyConflict);
    }

    void reviewsOncePerParty()
    {
        const QString no = orderAt(6);
        // Zero and fractions are refused, and a refused rating doesn't use up the party's one
        // review: the 4 further down is still accepted.
        QCOMPARE(call(Player, "POST", "/reviews", {{"orderNo", no}, {"rating", 0}}).code(), 1000);
        QCOMPARE(call(Player, "POST", "/reviews", {{"orderNo", no}, {"rating", 4.5}}).code(), 1000);
        QCOMPARE(call(Player, "POST", "/reviews", {{"orderNo", no}, {"rating", 4}}).code(), 0);
        QCOMPARE(call(Player, "POST", "/reviews", {{"orderNo", no}, {"rating", 5}}).code(), order_workflow::kAlreadyRated);
        QJsonObject o = detail(Merchant, no);
        // The first rating stands, and the refused 5 did not overwrite it. player_rating is the
        // rating given by the player, so the merchant's own stays null until the merchant sends
        // one.
        QCOMPARE(o.value("player_rating").toInt(), 4);
        QVERIFY(o.value("merchant_rating").isNull());
        QCOMPARE(call(Merchant, "POST", "/reviews", {{"orderNo", no}, {"rating", 2}}).code(), 0);
        o = detail(Merchant, no);
        QCOMPARE(o.value("merchant_rating").toInt(), 2);
        QCOMPARE(call(Merchant, "POST", "/reviews", {{"orderNo", "nope"}, {"rating", 2}}).code(),
                 order_workflow::kOrderNotFound);
    }

    void readByNumber()
    {
        const QString no = orderAt(1);
        const HttpResult r = call(Player, "GET", "/orders/by-no/" + no);
        QCOMPARE(r.code(), 0);
        const QJsonObject o = r.data().toObject();
        // orderAt sends no tid, deadline or created_at, so the server has to fill them in.
        // QVERIFY2 prints the key that is missing or not a string.
        for (const char *key : {"order_no", "tid", "merchant_accid", "player_accid", "customer_service_accid", "deadline",
                                "remark", "created_at"})
            QVERIFY2(o.value(QLatin1String(key)).isString(), key);
        QCOMPARE(call(Outsider, "GET", "/orders/by-no/" + no).code(), order_workflow::kNotMember);
        QCOMPARE(call(Player, "GET", "/orders/by-no/PXNONE").code(), order_workflow::kOrderNotFound);
    }

    // The intent cards go out under the system's name, so their content is the merchant's
    // stored offer, found by its server id; the caller's msg_text is not trusted.
    void markInterested()
    {
        // Merchant and player are both plain members here and the service account is the owner, so
        // owning the hall is not needed to offer or to show interest.
        const QString hall = f->dev("POST", "/groups/create",
                                    {{"owner", people[Service].accid},
                                     {"group_type", 2},
                                     {"members", QJsonArray{people[Merchant].accid, people[Player].accid}}})
                                 .data().toObject().value("tid").toString();
        const auto sendText = [&](Role from, const QString &text) {
            return f->server().im().sendAsUser(people[from].accid, 2, hall, 0, text).message.value("messageServerId").toString();
        };
        const QString offer = sendText(Merchant, "今晚上分");
        // The player really posts the same text that msg_text carries below. If the server took
        // the content from the caller or from this message, the cards would show it.
        const QString byPlayer = sendText(Player, "[forged offer] 1000元");
        QVERIFY(!offer.isEmpty() && !byPlayer.isEmpty());
        const QJsonObject body{{"group_tid", hall},
                               {"merchant_accid", people[Merchant].accid},
                               {"msg_text", "[forged offer] 1000元"},
                               {"msg_server_id", offer}};
        QCOMPARE(call(Player, "POST", "/orders/mark_interested", body).code(), 0);
        QCOMPARE(order_store::interestCount(f->server().db(), hall, people[Merchant].accid), 1);
        QSqlQuery q(f->server().db());
        q.prepare("SELECT attachment FROM im_messages WHERE conv_type = 1 AND attachment LIKE '%intent%' ORDER BY id");
        QVERIFY(q.exec());
        int cards = 0;
        while (q.next()) {
            // The stored attachment is JSON whose raw field is a string that holds the card as
            // JSON again, so it has to be parsed twice.
            const QJsonObject stored = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
            const QJsonObject card = QJsonDocument::fromJson(stored.value("raw").toString().toUtf8()).object();
            QCOMPARE(card.value("content").toString(), QStringLiteral("今晚上分"));
            ++cards;
        }
        // One expression of interest sends out two cards. Counting them also keeps the loop above
        // from passing without having compared any.
        QCOMPARE(cards, 2);
        // Again: recorded once.
        QCOMPARE(call(Player, "POST", "/orders/mark_interested", body).code(), 0);
        QCOMPARE(order_store::interestCount(f->server().db(), hall, people[Merchant].accid), 1);
        QCOMPARE(call(Merchant, "POST", "/orders/mark_interested", body).code(), order_workflow::kForbidden);
        QCOMPARE(call(Outsider, "POST", "/orders/mark_interested", body).code(), order_workflow::kNotMember);
        QJsonObject notMerchant = body;
        // The service account is in the hall but is no merchant, so membership alone is not enough
        // for merchant_accid.
        notMerchant.insert("merchant_accid", people[Service].accid);
        QCOMPARE(call(Player, "POST", "/orders/mark_interested", notMerchant).code(), order_workflow::kForbidden);
        // Merchant and player are both in this group, so the refusal comes from the kind of group
        // and not from membership.
        const QString normal = plainGroup({people[Player].accid});
        QJsonObject notHall = body;
        notHall.insert("group_tid", normal);
        QCOMPARE(call(Player, "POST", "/orders/mark_interested", notHall).code(), order_workflow::kGroupNotEligible);
        // A message that is not the merchant's offer in that hall, or none at all.
        for (const QString &id : {byPlayer, QStringLiteral("999999"), QStringLiteral("x")}) {
            QJsonObject other = body;
            other.insert("msg_server_id", id);
            QCOMPARE(call(Player, "POST", "/orders/mark_interested", other).code(), order_workflow::kOfferNotFound);
        }
        QJsonObject noId = body;
        // Leaving the id out makes the request malformed, which is a different code from an id
        // that leads to no offer.
        noId.remove("msg_server_id");
        QCOMPARE(call(Player, "POST", "/orders/mark_interested", noId).code(), order_workflow::kBadRequest);
    }

    // The wallet never goes below zero: a raise accepted at modification is paid at
    // confirmation only while the money is still there; the ledger itself holds the floor.
    void walletFloor_data()
    {
        // Every row starts with 15000 cents and pays 10000 for the first order, so 5000 are left
        // when the modification is sent.
        QTest::addColumn<QString>("newAmount");
        QTest::addColumn<QString>("otherOrder");   // created between modification and confirmation
        QTest::addColumn<int>("code");
        QTest::addColumn<qint64>("balance");       // after the confirmation
        // The raise costs 15000 - 10000 = 5000, exactly what is left; reaching zero is allowed.
        QTest::newRow("raise still covered") << "150.00" << "" << 0 << qint64(0);
        QTest::newRow("raise spent elsewhere") << "150.00" << "50.00" << 3005 << qint64(0);
        // One cent is gone, so 4999 are left for a raise of 5000. A raise is paid in full or not
        // at all.
        QTest::newRow("raise partly spent") << "150.00" << "0.01" << 3005 << qint64(4999);
        // The other order uses up the remaining 5000, then the drop from 100.00 to 80.00 pays 2000
        // back. A lower amount can be confirmed even with an empty wallet.
        QTest::newRow("lower amount refunds") << "80.00" << "50.00" << 0 << qint64(2000);
    }
    void walletFloor()
    {
        QFETCH(QString, newAmount);
        QFETCH(QString, otherOrder);
        QFETCH(int, code);
        QFETCH(qint64, balance);
        const QSqlDatabase db = f->server().db();
        const QString merchant = people[Merchant].accid;
        wallet_ledger::setBalance(db, merchant, 15000);
        const auto create = [&](const QString &tid, const QString &amount, const QString &key) {
            return call(Merchant, "POST", "/orders/create",
                        {{"tid", tid},
                         {"amount", amount},
                         {"deadline", order_workflow::timeText(f->server(), 60)},
                         {"idempotency_key", key}});
        };
        // Created through the API and not with orderAt, because the first amount has to be really
        // deducted for the sums to hold.
        const HttpResult a = create(plainGroup({people[Player].accid, people[Service].accid}), "100.00", "a");
        QCOMPARE(a.code(), 0);
        const QString no = a.data().toObject().value("order_no").toString();
        QCOMPARE(call(Merchant, "PUT", "/orders/" + no, {{"amount", newAmount}}).code(), 0);
        // The first group already has an open order, so the second order needs a group of its own.
        if (!otherOrder.isEmpty())
            QCOMPARE(create(plainGroup({people[Player].accid, people[OtherService].accid}), otherOrder, "b").code(), 0);
        // Taken after the other order, so the comparisons below show the effect of the
        // confirmation alone.
        const qint64 before = wallet_ledger::balanceCents(db, merchant);
        const int lines = wallet_ledger::movements(db, merchant).size();
        const HttpResult r = act("confirm_accept", Player, no);
        QCOMPARE(r.code(), code);
        // After a refusal the balance must equal the one just read; the balance column counts only
        // for rows with code 0.
        QCOMPARE(wallet_ledger::balanceCents(db, merchant), code == 0 ? balance : before);
        if (code != 0) {
            QCOMPARE(r.message(), QStringLiteral("钱包余额不足，请先充值"));
            // The refused confirmation leaves the modification pending and adds no ledger line, so
            // neither order nor wallet is half changed.
            QCOMPARE(statusOf(no), 2);
            QCOMPARE(wallet_ledger::movements(db, merchant).size(), lines);
        }
        QSqlQuery q(db);
        // Looks for a minus sign right after the words for the current balance: no message may
        // tell a user about a negative balance, whichever way the confirmation went.
        QVERIFY(q.exec("SELECT COUNT(*) FROM im_messages WHERE attachment LIKE '%当前余额-%'") && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    void ledgerRefusesMovesBelowZero()
    {
        const QSqlDatabase db = f->server().db();
        const QString merchant = people[Merchant].accid;
        wallet_ledger::setBalance(db, merchant, 100);
        bool belowZero = false;
        // 100 - 101 would be -1, so move returns no balance and reports the reason through
        // belowZero. The checks that follow show that the refused move changed no balance and left
        // no ledger line.
        QVERIFY(!wallet_ledger::move(db, merchant, -101, "deduct", "PX1", "2030-01-01 00:00:00", &belowZero));
        QVERIFY(belowZero);
        QCOMPARE(wallet_ledger::balanceCents(db, merchant), qint64(100));
        QVERIFY(wallet_ledger::movements(db, merchant).isEmpty());
        // Taking everything is allowed, and the result is a real balance of 0, not an empty one.
        // belowZero still holds true from the refused move, so the call itself has to set it back
        // to false.
        QCOMPARE(wallet_ledger::move(db, merchant, -100, "deduct", "PX1", "2030-01-01 00:00:00", &belowZero), qint64(0));
        QVERIFY(!belowZero);
    }

    // A rating and its review row are stored together: a failed save leaves neither, and the
    // retry stores exactly one row.
    void reviewWithItsOrder_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("column");
        // The column name goes into the trigger's SQL and is also the key read from the order's
        // details, so it must match both.
        QTest::newRow("merchant") << int(Merchant) << "merchant_rating";
        QTest::newRow("player") << int(Player) << "player_rating";
    }
    void reviewWithItsOrder()
    {
        QFETCH(int, role);
        QFETCH(QString, column);
        const QString no = orderAt(6);
        QSqlQuery q(f->server().db());
        // Makes the save of the rating fail on the server. A temporary trigger exists only on the
        // SQLite connection that created it, so this works only while the server writes through
        // that same connection. ABORT undoes just the failing statement, so a review row written
        // before it stays unless the server rolls back the transaction.
        QVERIFY(q.exec(QStringLiteral("CREATE TEMP TRIGGER refuse_rating BEFORE UPDATE OF %1 ON orders"
                                      " WHEN NEW.%1 IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused'); END")
                           .arg(column)));
        // A failed query gives -1, which matches neither of the expected counts and so can't pass
        // for an empty table.
        const auto rows = [&] {
            QSqlQuery c(f->server().db());
            c.prepare("SELECT COUNT(*) FROM order_reviews WHERE order_no = ?");
            c.addBindValue(no);
            return c.exec() && c.next() ? c.value(0).toInt() : -1;
        };
        QVERIFY(call(Role(role), "POST", "/reviews", {{"orderNo", no}, {"rating", 3}}).code() != 0);
        QCOMPARE(rows(), 0);
        QVERIFY(detail(Role(role), no).value(column).isNull());
        QVERIFY(q.exec("DROP TRIGGER refuse_rating"));
        // Must succeed and not answer kAlreadyRated, which would mean that the failed attempt had
        // left a trace.
        QCOMPARE(call(Role(role), "POST", "/reviews", {{"orderNo", no}, {"rating", 3}}).code(), 0);
        QCOMPARE(rows(), 1);
        QCOMPARE(detail(Role(role), no).value(column).toInt(), 3);
    }

    void deadlineHook()
    {
        // A fixed deadline in place of the default makes the shifted time predictable: 10:00 minus
        // 90 minutes is 08:30.
        const QString no = orderAt(1, {{"deadline", "2030-01-01 10:00:00"}});
        HttpResult r = f->dev("POST", "/orders/deadlines", {{"order_no", no}, {"shift_minutes", -90}});
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().toObject().value("deadline").toString(), QStringLiteral("2030-01-01 08:30:00"));
        // A deadline can also be set outright, here the payment deadline on an order that is still
        // at status 1.
        r = f->dev("POST", "/orders/deadlines", {{"order_no", no}, {"payment_deadline", "2030-02-01 00:00:00"}});
        QCOMPARE(r.data().toObject().value("payment_deadline").toString(), QStringLiteral("2030-02-01 00:00:00"));
        QCOMPARE(f->dev("POST", "/orders/deadlines", {{"order_no", "none"}}).code(), 404);
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so moc's output is
// included below, after the class it refers to.
PEXO_TEST_GUILESS_MAIN(TestOrderWorkflow)
#include "test_order_workflow.moc"
