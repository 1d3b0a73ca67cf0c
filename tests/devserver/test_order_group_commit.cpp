// Order actions that reach the devserver together run as one group: one transaction with a
// savepoint each and one commit. A refused action is undone alone; a failed commit answers
// every action of the group with an error and sends no IM frame; answers wait for the commit.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_wire_client.h"
#include "raw_http.h"
#include "routes/order_workflow.h"
#include "stores/order_store.h"
#include "stores/wallet_ledger.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace devserver;
using test_support::DevServerFixture;

namespace {

// Sends several order actions at the same moment and checks the answers, the stored orders, the
// wallet and the IM cards that result. A test describes its actions as Request values, burst()
// writes them on separate links and returns one Answer for each, and groupFigures(), read before
// and after, tells whether they really ran as one group. SQL triggers on order_history make a
// chosen action or the whole commit fail. An ImWireClient has to be signed in before the actions
// whose cards a test counts.
struct Request {
    // Not owned: it points at a user of the test object, which init() must have filled, and
    // burst() follows it without a check.
    const CreatedUser *who = nullptr;
    QByteArray method;
    QString path;
    QJsonObject body;
};

// The fields come from the JSON envelope in the body, not from the HTTP status line. The code
// stays -1 when no readable answer came, so silence is not taken for success.
struct Answer {
    int code = -1;
    QString message;
    QJsonObject data;
    QByteArray after;   // what the link brought after the answer
};

// Codes of the JSON envelope. The wrong status and the low wallet are refusals of one action; 500
// stands for a failed write, of one action or of the group's commit.
constexpr int kSaveFailed = 500;
constexpr int kWrongStatus = 3003;
constexpr int kWalletTooLow = 3005;
constexpr qint64 kBalanceCents = 100000;

// Two ways to make one action of a group fail: a request its order's status does not allow, or a
// trigger that aborts its insert into order_history after it has already written.
enum class Refusal { WrongStatus, StoreFails };

} // namespace

// An HTTP answer read up to the end of its body.
bool answerComplete(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Header names may come in any case, so the search runs on a lower-case copy.
    const QByteArray head = bytes.left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    // 15 is the length of "content-length:"; the number runs from there to the end of its line.
    const qint64 length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a length of 36, the
    // answer is complete from 140 bytes on. More bytes also count as complete; burst() keeps them
    // in after.
    return bytes.size() - end - 4 >= length;
}

class TestOrderGroupCommit : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServerFixture> f;
    CreatedUser merchant, player, service;

    // Sends every request on a link of its own, all written before the server reads any, so
    // that they are ready in one turn of its event loop; answers in the order of the requests.
    QList<Answer> burst(const QList<Request> &requests)
    {
        std::vector<std::unique_ptr<QTcpSocket>> links;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            links.push_back(std::make_unique<QTcpSocket>());
            links.back()->connectToHost(QStringLiteral("127.0.0.1"), f->server().port());
            // An early return gives an empty list, so callers compare the size before they index
            // the answers.
            if (!links.back()->waitForConnected(1000))
                return {};
        }
        test_support::settle(5);   // the server accepts the links
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const Request &r = requests.at(i);
            test_support::RequestOptions o;
            o.token = r.who->token;
            const QByteArray body = QJsonDocument(r.body).toJson(QJsonDocument::Compact);
            links[size_t(i)]->write(r.method + ' ' + f->signedUrl(r.path, o).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + r.who->token.toUtf8()
                                    + "\r\nContent-Type: application/json\r\nContent-Length: "
                                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // Hands the bytes to the system without turning the application's event loop, so
            // writing one request does not let the server start on it before the next is written.
            links[size_t(i)]->waitForBytesWritten(1000);
        }
        QList<QByteArray> got(requests.size());
        test_support::waitFor(
            [&] {
                bool all = true;
                for (size_t i = 0; i < links.size(); ++i) {
                    // An answer may arrive in pieces, so bytes are added up per link. The read
                    // stands apart from the test below it, so that each link is read on every pass
                    // even when an earlier one is still incomplete.
                    got[qsizetype(i)] += links[i]->readAll();
                    all = all && answerComplete(got[qsizetype(i)]);
                }
                return all;
            },
            3000);
        QList<Answer> out;
        for (const QByteArray &bytes : got) {
            // A link that was still silent at the timeout is not dropped: its empty text parses to
            // an empty object and gives code -1 at its own place in the list.
            const qsizetype body = bytes.indexOf("\r\n\r\n") + 4;
            const qsizetype at = bytes.toLower().indexOf("content-length:");
            const qsizetype length = bytes.mid(at + 15, bytes.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            const QJsonObject env = QJsonDocument::fromJson(bytes.mid(body, length)).object();
            // Whatever follows the announced length goes into after, where a second answer on the
            // same link would show up.
            out.append({env.value("code").toInt(-1), env.value("message").toString(), env.value("data").toObject(),
                        bytes.mid(body + length)});
        }
        return out;
    }

    // A group of the three people with an order in that status.
    QString orderAt(int status)
    {
        // The dev route puts the order straight into the wanted status without the actions that
        // normally lead there. Its history therefore starts empty, and the tests can expect
        // exactly one entry after one action.
        const QJsonObject order{{"status", status},
                                {"merchant_accid", merchant.accid},
                                {"player_accid", player.accid},
                                {"customer_service_accid", service.accid},
                                {"amount", "100.00"},
                                {"deposit", "20.00"}};
        return f->dev("POST", "/groups/create", {{"owner", merchant.accid}, {"order", order}})
            .data().toObject().value("order").toObject().value("order_no").toString();
    }

    // A team without an order, as create() needs one where an order can still be opened.
    QString plainGroup()
    {
        return f->dev("POST", "/groups/create",
                      {{"owner", merchant.accid}, {"members", QJsonArray{player.accid, service.accid}}})
            .data().toObject().value("tid").toString();
    }

    // Reads the store and not an answer, so a test sees what was really kept; -1 when there is no
    // such order.
    int statusOf(const QString &no)
    {
        const auto o = order_store::byNo(f->server().db(), no);
        return o ? statusNumber(o->status) : -1;
    }

    qsizetype historyOf(const QString &no) { return order_store::history(f->server().db(), no).size(); }

    Request requestAcceptance(const QString &no) { return {&player, "POST", "/orders/" + no + "/request-acceptance", {}}; }

    // The caller chooses the key, so that two requests can share one on purpose.
    Request create(const QString &tid, const QString &key, const QString &amount = QStringLiteral("100.00"))
    {
        return {&merchant, "POST", "/orders/create",
                {{"tid", tid}, {"amount", amount}, {"deadline", order_workflow::timeText(f->server(), 60)},
                 {"idempotency_key", key}}};
    }

    // The orders of the cards of that action the client received, sorted.
    static QStringList cardsOf(const test_support::ImWireClient &c,
                               const QString &action = QStringLiteral("acceptance_requested"))
    {
        // Repeated cards stay in the list, so a card sent twice fails a comparison with the
        // expected orders. Sorting is needed because the server may take the requests of a burst
        // in another order than they were written.
        QStringList out;
        for (const QJsonObject &e : std::as_const(c.events)) {
            if (e.value("event").toString() != QLatin1String("message.received"))
                continue;
            for (const auto &m : e.value("data").toObject().value("messages").toArray()) {
                // The attachment carries the card as text inside the event's JSON, so it is parsed
                // a second time.
                const QString raw = m.toObject().value("attachment").toObject().value("raw").toString();
                const QJsonObject card = QJsonDocument::fromJson(raw.toUtf8()).object();
                if (card.value("type") == "order" && card.value("action") == action)
                    out << card.value("order_no").toString();
            }
        }
        out.sort();
        return out;
    }

    // Signs in the player unless another user is given, and succeeds only when the inbox sync
    // after the login is answered with code 0.
    bool signIn(test_support::ImWireClient &c, const CreatedUser *who = nullptr)
    {
        if (!c.login(f->server(), (who ? who : &player)->accid))
            return false;
        return c.call("sync.inbox", {{"cursor", -1}}).value("code").toInt() == 0;
    }

private slots:
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        merchant = f->createUser("13900000001", "商家", 2);
        player = f->createUser("13900000002", "打手", 1);
        service = f->createUser("13900000003", "客服", 3);
        wallet_ledger::setBalance(f->server().db(), merchant.accid, kBalanceCents);
    }

    void cleanup() { f.reset(); }

    void refusedActionIsUndoneAlone_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<Refusal>("refusal");
        // The failing action is tried as the first, the middle and the last of the three, with
        // both refusals: six rows. An undo that reached too far would harm different neighbours in
        // each.
        for (int i = 0; i < 3; ++i) {
            QTest::addRow("wrong status at %d", i) << i << Refusal::WrongStatus;
            QTest::addRow("store fails after its first writes at %d", i) << i << Refusal::StoreFails;
        }
    }

    // The refused action leaves nothing behind, not even the writes it made before it failed;
    // the others of its group stand and their cards go out.
    void refusedActionIsUndoneAlone()
    {
        QFETCH(int, failing);
        QFETCH(Refusal, refusal);
        test_support::ImWireClient client;
        QVERIFY(signIn(client));
        QStringList orders;
        QList<Request> requests;
        for (int i = 0; i < 3; ++i) {
            orders << orderAt(1);
            requests << requestAcceptance(orders.last());
        }
        QSqlQuery q(f->server().db());
        // The order is at status 1 and nobody has asked for acceptance yet, so there is nothing to
        // handle. In the other rows the request stays valid and the trigger stops it while it is
        // being stored.
        if (refusal == Refusal::WrongStatus)
            requests[failing] = {&merchant, "POST", "/orders/" + orders[failing] + "/handle-acceptance", {{"accept", true}}};
        else
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON order_history WHEN NEW.order_no = '%1'"
                                          " BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                               .arg(orders[failing])));
        // Lets the "created" cards of the setup arrive before the list is emptied, so that what is
        // counted later comes from the burst.
        test_support::settle(10);
        client.events.clear();
        const GroupFigures before = f->server().groupFigures();

        const QList<Answer> answers = burst(requests);

        QCOMPARE(answers.size(), 3);
        // One more group with three more actions: the refused one counts as well. Without this
        // check the test could pass with three separate transactions.
        QCOMPARE(f->server().groupFigures().groups, before.groups + 1);
        QCOMPARE(f->server().groupFigures().actions, before.actions + 3);
        QStringList expectedCards;
        for (int i = 0; i < 3; ++i) {
            if (i == failing) {
                // Status 1 and no history entry mean that the failing action's earlier writes were
                // rolled back, while its neighbours, checked in the other branch, moved to status
                // 3 with one entry each.
                QCOMPARE(answers[i].code, refusal == Refusal::WrongStatus ? kWrongStatus : kSaveFailed);
                QCOMPARE(statusOf(orders[i]), 1);
                QCOMPARE(historyOf(orders[i]), 0);
            } else {
                QCOMPARE(answers[i].code, 0);
                QCOMPARE(answers[i].data.value("status").toInt(), 3);
                QCOMPARE(statusOf(orders[i]), 3);
                QCOMPARE(historyOf(orders[i]), 1);
                expectedCards << orders[i];
            }
        }
        expectedCards.sort();
        // Two cards are enough to end the wait; the pause after it gives a wrong third one time to
        // show before the exact comparison.
        QVERIFY(test_support::waitFor([&] { return cardsOf(client).size() >= 2; }));
        test_support::settle(10);
        QCOMPARE(cardsOf(client), expectedCards);
    }

    // The commit fails (a deferred constraint, checked only then): every action of the group
    // is answered with an error, also those whose own part went well, nothing is stored and no
    // frame leaves. Sent again, the same actions go through once.
    void failedCommitAnswersErrorsAndSendsNothing()
    {
        test_support::ImWireClient client;
        QVERIFY(signIn(client));
        QStringList orders;
        QList<Request> requests;
        for (int i = 0; i < 3; ++i) {
            orders << orderAt(1);
            requests << requestAcceptance(orders.last());
        }
        QSqlQuery q(f->server().db());
        QVERIFY(q.exec("CREATE TABLE guard_parent (id TEXT PRIMARY KEY)"));
        // A deferred reference is not checked when the row is inserted but at COMMIT. The
        // connection must enforce foreign keys for this to fail.
        QVERIFY(q.exec("CREATE TABLE guard_child (ref TEXT REFERENCES guard_parent(id) DEFERRABLE INITIALLY DEFERRED)"));
        // Only the middle order fires the trigger. Its insert succeeds, but 'nowhere' has no
        // parent row, so the shared commit fails and takes the first and the third action with it.
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER poison AFTER INSERT ON order_history WHEN NEW.order_no = '%1'"
                                      " BEGIN INSERT INTO guard_child VALUES ('nowhere'); END")
                           .arg(orders[1])));
        // Everything before the last "created" card has arrived with it.
        QVERIFY(test_support::waitFor([&] { return cardsOf(client, QStringLiteral("created")).size() == 3; }));
        // Emptied only after all three "created" cards are in, so that the check for no events
        // after the burst can cover events of every kind, not just cards.
        client.events.clear();
        const GroupFigures before = f->server().groupFigures();

        const QList<Answer> failed = burst(requests);

        QCOMPARE(failed.size(), 3);
        // Shows that the commit itself failed; three actions refused one by one would give the
        // same answers but leave this figure as it was.
        QCOMPARE(f->server().groupFigures().failedCommits, before.failedCommits + 1);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(failed[i].code, kSaveFailed);
            QCOMPARE(statusOf(orders[i]), 1);
            QCOMPARE(historyOf(orders[i]), 0);
        }
        test_support::settle(20);
        QVERIFY(client.events.isEmpty());

        // The guard tables can stay, since nothing but the trigger inserts into them.
        QVERIFY(q.exec("DROP TRIGGER poison"));
        // The same requests are valid again because the orders are still at status 1. One history
        // entry each afterwards shows that the failed round left none behind.
        const QList<Answer> again = burst(requests);
        QCOMPARE(again.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(again[i].code, 0);
            QCOMPARE(statusOf(orders[i]), 3);
            QCOMPARE(historyOf(orders[i]), 1);
        }
        QVERIFY(test_support::waitFor([&] { return cardsOf(client).size() >= 3; }));
        test_support::settle(10);
        orders.sort();
        QCOMPARE(cardsOf(client), orders);
    }

    void heldAnswers_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("Connection: close") << true << 0;
        QTest::newRow("delay injection") << false << 100;
    }

    // A grouped action's answer, written after the commit, still closes a link that asked for it
    // and still waits for a delay injection.
    void heldAnswers()
    {
        QFETCH(bool, close);
        QFETCH(int, delayMs);
        const QString no = orderAt(1);
        // The delay is set for this order's path alone and before the clock starts.
        if (delayMs > 0)
            QCOMPARE(f->dev("POST", "/inject", {{"path", "/orders/" + no + "/request-acceptance"}, {"delay_ms", delayMs}}).code(), 0);
        test_support::RequestOptions o;
        o.token = player.token;
        const QByteArray path = f->signedUrl("/orders/" + no + "/request-acceptance", o)
                                    .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        // Before the socket: its destructor still reports the disconnect.
        bool closed = false;
        QTcpSocket link;
        link.connectToHost(QStringLiteral("127.0.0.1"), f->server().port());
        QVERIFY(link.waitForConnected(1000));
        QObject::connect(&link, &QTcpSocket::disconnected, &link, [&closed] { closed = true; });
        // Started before the request is written, so the measured time cannot be shorter than the
        // delay the server added.
        QElapsedTimer clock;
        clock.start();
        // The length of 2 is the body "{}". The optional Connection line sits before the blank
        // line that ends the head.
        link.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + player.token.toUtf8()
                   + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n" + (close ? "Connection: close\r\n" : "")
                   + "\r\n{}");
        QByteArray got;
        QVERIFY(test_support::waitFor(
            [&] {
                got += link.readAll();
                // With Connection: close the full answer is not enough, the server must also end
                // the link; in the other row closed is not looked at.
                return answerComplete(got) && (closed || !close);
            },
            2000));
        QVERIFY(clock.elapsed() >= delayMs);
        // Parses all that follows the head, so stray bytes after the body would spoil the JSON and
        // give -1.
        QCOMPARE(QJsonDocument::fromJson(got.mid(got.indexOf("\r\n\r\n") + 4)).object().value("code").toInt(-1), 0);
        QCOMPARE(statusOf(no), 3);
    }

    void cardsKeepTheirOrderWhileMembersReadSlowly_data()
    {
        QTest::addColumn<int>("orders");
        QTest::addColumn<int>("readBuffer");   // bytes a member's link takes at a time; 0: all there is
        QTest::newRow("one group, prompt readers") << 8 << 0;
        QTest::newRow("several groups, prompt readers") << 40 << 0;
        QTest::newRow("several groups, slow readers") << 40 << 4096;
    }

    // Bursts of actions on many orders, several groups each: a member that reads slowly still
    // gets every card once and, per conversation, in the order of the actions, and its events
    // in the order they were kept; every request has one answer.
    void cardsKeepTheirOrderWhileMembersReadSlowly()
    {
        QFETCH(int, orders);
        QFETCH(int, readBuffer);
        const CreatedUser *people[] = {&merchant, &player, &service};
        std::vector<std::unique_ptr<test_support::ImWireClient>> members;
        for (const CreatedUser *who : people) {
            members.push_back(std::make_unique<test_support::ImWireClient>());
            // With a limit the socket stops taking bytes once 4096 are waiting, so unread data
            // backs up towards the server. It is set before signing in and so holds for all of the
            // member's traffic.
            if (readBuffer > 0)
                members.back()->socket().setReadBufferSize(readBuffer);
            QVERIFY(signIn(*members.back(), who));
        }
        // 1000.00 for each order: with 40 orders, 4000000 cents.
        wallet_ledger::setBalance(f->server().db(), merchant.accid, kBalanceCents * orders);
        QStringList nos;
        for (int i = 0; i < orders; ++i)
            nos << orderAt(1);
        // What each conversation must show, in this order: the first card comes from orderAt(),
        // the other three from the steps below.
        const QStringList actions = {QStringLiteral("created"), QStringLiteral("acceptance_requested"), QStringLiteral("acceptance_accepted"),
                                     QStringLiteral("completed")};
        // Each step needs the status the one before it left, so the steps run in turn. Within a
        // step the requests concern different orders and do not depend on one another.
        const std::function<Request(const QString &)> steps[] = {
            [&](const QString &no) { return requestAcceptance(no); },
            [&](const QString &no) {
                return Request{&merchant, "POST", "/orders/" + no + "/handle-acceptance", {{"accept", true}}};
            },
            [&](const QString &no) {
                return Request{&service, "POST", "/orders/" + no + "/complete-payment",
                               {{"fee", "10.00"}, {"player_amount", "80.00"}}};
            }};
        for (const auto &step : steps) {
            QList<Request> requests;
            for (const QString &no : std::as_const(nos))
                requests << step(no);
            // burst() returns after the answers are in, so no order gets its next action while the
            // last is still open.
            const QList<Answer> answers = burst(requests);
            QCOMPARE(answers.size(), orders);
            for (const Answer &a : answers) {
                QCOMPARE(a.code, 0);
                // Nothing may follow the answer: one request, one answer.
                QCOMPARE(a.after, QByteArray());
            }
        }
        // Sorts a member's cards by order and keeps them as they arrived, since the sequence is
        // promised within a conversation and not across them.
        const auto cardsByOrder = [](const test_support::ImWireClient &c) {
            QHash<QString, QStringList> out;
            for (const QJsonObject &e : std::as_const(c.events)) {
                if (e.value("event").toString() != QLatin1String("message.received"))
                    continue;
                for (const auto &m : e.value("data").toObject().value("messages").toArray()) {
                    const QJsonObject card = QJsonDocument::fromJson(
                        m.toObject().value("attachment").toObject().value("raw").toString().toUtf8()).object();
                    if (card.value("type") == "order")
                        out[card.value("order_no").toString()] << card.value("action").toString();
                }
            }
            return out;
        };
        // Per member: 8 orders make 32 cards, 40 make 160.
        const qsizetype expected = qsizetype(orders) * actions.size();
        for (auto &m : members) {
            QVERIFY(test_support::waitFor(
                [&] {
                    qsizetype n = 0;
                    for (const QStringList &list : cardsByOrder(*m))
                        n += list.size();
                    // At least, not exactly: with a card too many the wait still ends, and the
                    // comparison below names the order concerned.
                    return n >= expected;
                },
                3000));
        }
        test_support::settle(10);
        for (auto &m : members) {
            const auto cards = cardsByOrder(*m);
            QCOMPARE(cards.size(), qsizetype(orders));
            for (const QString &no : std::as_const(nos))
                QCOMPARE(cards.value(no).join(QLatin1Char(',')), actions.join(QLatin1Char(',')));
            // Each number must be greater than the last, so an event delivered twice fails as well
            // as one out of turn. Events without a seq are passed over.
            qint64 seq = 0;
            for (const QJsonObject &e : std::as_const(m->events)) {
                if (!e.contains("seq"))
                    continue;
                QVERIFY2(e.value("seq").toInteger() > seq, "an account's events come in the order they were kept");
                seq = e.value("seq").toInteger();
            }
        }
    }

    void actionsOfOneGroupSeeEachOther_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("two actions on one order") << QStringLiteral("one order");
        QTest::newRow("one idempotency key twice") << QStringLiteral("one key");
        QTest::newRow("a wallet that covers one of two") << QStringLiteral("wallet floor");
    }

    // Within a group each action sees what the ones before it did, as if they came one by one.
    void actionsOfOneGroupSeeEachOther()
    {
        QFETCH(QString, kind);
        // Read before the orders and teams are set up; the check at the end expects just one more
        // group, so setup through the dev route must not count as one.
        const GroupFigures before = f->server().groupFigures();
        if (kind == "one order") {
            const QString no = orderAt(1);
            const QList<Answer> a =
                burst({requestAcceptance(no), {&merchant, "POST", "/orders/" + no + "/cancel", {}}});
            QCOMPARE(a.size(), 2);
            // Which one the server read first is its choice; the other finds the order moved on.
            QCOMPARE(QList<int>({a[0].code, a[1].code}).count(0), 1);
            QVERIFY(a[0].code == kWrongStatus || a[1].code == kWrongStatus);
            // 3 when the acceptance request came first, 4 when the cancellation did. The single
            // history entry shows that the loser wrote nothing.
            QCOMPARE(statusOf(no), a[0].code == 0 ? 3 : 4);
            QCOMPARE(historyOf(no), 1);
        } else if (kind == "one key") {
            const QString tid = plainGroup();
            const QList<Answer> a = burst({create(tid, "same-key"), create(tid, "same-key")});
            QCOMPARE(a.size(), 2);
            QCOMPARE(a[0].code, 0);
            QCOMPARE(a[1].code, 0);
            // Both are answered with success and the same order: the second request finds the
            // first one's order although the group is not yet committed. The wallet pays once,
            // 100000 − 10000 = 90000 cents.
            QCOMPARE(a[0].data.value("order_no"), a[1].data.value("order_no"));
            QCOMPARE(wallet_ledger::balanceCents(f->server().db(), merchant.accid), kBalanceCents - 10000);
        } else {
            // Teams and keys differ, so the wallet is all the two share. 1000.00 covers the first
            // 600.00 and leaves 400.00, too little for the second, which gets 3005.
            const QList<Answer> a = burst({create(plainGroup(), "k1", "600.00"), create(plainGroup(), "k2", "600.00")});
            QCOMPARE(a.size(), 2);
            QCOMPARE(QList<int>({a[0].code, a[1].code}).count(0), 1);
            QVERIFY(a[0].code == kWalletTooLow || a[1].code == kWalletTooLow);
            QCOMPARE(wallet_ledger::balanceCents(f->server().db(), merchant.accid), kBalanceCents - 60000);
        }
        QCOMPARE(f->server().groupFigures().groups, before.groups + 1);
    }
};

PEXO_TEST_GUILESS_MAIN(TestOrderGroupCommit)
#include "test_order_group_commit.moc"
