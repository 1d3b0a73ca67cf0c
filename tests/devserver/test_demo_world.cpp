// The demo world of --seed demo: accounts, friends, the order group with its order in
// progress, the order hall and their history dated over months, and what a restart on the same
// database keeps (without seeding anything again).

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_test_session.h"
#include "test_support.h"

#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "stores/order_store.h"
#include "stores/wallet_ledger.h"
#include "presentation/conversations/conversation_list_format.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::ImTestSession;

namespace {

// These ids are fixed by the demo seed, and the membership checks, wallet checks and conversation
// ids below are built from them. A renamed demo account or order has to be renamed here as well.
const QString kMerchant = QStringLiteral("demo_merchant");
const QString kPlayer1 = QStringLiteral("demo_player1");
const QString kPlayer2 = QStringLiteral("demo_player2");
const QString kService = QStringLiteral("demo_service");
const QString kOrderNo = QStringLiteral("PXDEMO000001");

// Runs a query whose first column is a number and takes that number from the first row. A query
// that fails or yields no row gives -1, a value no COUNT(*) can return, so an SQL error can't look
// like an empty table.
int count(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

// Fetches the conversations of the signed-in account in a single call. An unsuccessful or missing
// answer becomes an empty list, so a caller that needs entries has to check for them, as
// historyIsBackDated does through the size of its set.
QList<im::Conversation> conversations(ImTestSession &im)
{
    const auto r = test_support::runTask(im.client().conversationService().getConversationList(0, 1000));
    return r && r->isSuccess() && r->data ? r->data->conversationList : QList<im::Conversation>{};
}

// Signs in over HTTP with the password the demo accounts share. An answer without a session_token
// gives an empty string, since a missing JSON value reads as one, and checkWorld tests for that
// before it uses the token.
QString signIn(DevServerFixture &f, const QString &phone)
{
    const auto r = f.post(QStringLiteral("/auth/login/password"),
                          {{"phone", phone}, {"password", QStringLiteral("pexo123456")}});
    return r.data().toObject().value("session_token").toString();
}

} // namespace

// Starts dev servers with the demo seed and checks them from three sides: rows read through the
// stores and SQL, answers over HTTP, and what an IM client sees after login. checkWorld holds the
// expectations that a first start and a restart share. A restart here means two fixtures opening
// the same database file one after the other, while the money test takes a file of its own because
// it changes an order.
class TestDemoWorld : public QObject {
    Q_OBJECT

private:
    // The directory lives as long as the test object, so the database file outlasts each fixture.
    // freshStartAndRestart and historyIsBackDated open the same file: when both run in that order,
    // the second finds the world as the first left it, with one conversation deleted and one group
    // added.
    QTemporaryDir m_dir;

    // Takes the fixture's defaults and changes just the database file and the seed. Each call
    // names the same path, which is what makes a second fixture a restart and not a new world.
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
        // QVERIFY returns from checkWorld when it fails, so the optional is never read without an
        // order in it.
        QVERIFY(order.has_value());
        QCOMPARE(order->status, OrderStatus::InProgress);
        const QString tid = order->tid;
        // Merchant, player1 and service make up the three. With the count fixed, the membership
        // checks that follow leave no room for a fourth member, and they ask the IM service, so
        // the store and the IM side have to agree.
        QCOMPARE(group_store::members(db, tid).size(), 3);
        for (const QString &accid : {kMerchant, kPlayer1, kService})
            QVERIFY2(f.server().im().isTeamMember(tid, accid), qPrintable(accid));
        QVERIFY(!f.server().im().isTeamMember(tid, kPlayer2));

        // The player's ongoing tab lists the order group.
        test_support::RequestOptions as;
        as.token = signIn(f, QStringLiteral("13800000002"));
        // Without a token the next request would fail for a reason that has nothing to do with the
        // order, so the sign-in is checked by itself.
        QVERIFY(!as.token.isEmpty());
        const auto active = f.get(QStringLiteral("/orders/active-conversations"), as);
        QCOMPARE(active.code(), 0);
        const QJsonArray list = active.data().toArray();
        // Hits are counted instead of stopping at the first one, so the comparison with 1 after
        // the loop catches a missing entry as well as a group listed twice. Entries of other
        // groups are skipped.
        int found = 0;
        for (const auto &entry : list) {
            if (entry.toObject().value("tid").toString() != tid)
                continue;
            ++found;
            QCOMPARE(entry.toObject().value("order_no").toString(), kOrderNo);
        }
        QCOMPARE(found, 1);

        QSqlQuery hall(db);
        // The group of type 2 is found by its type because its tid isn't fixed here. A world
        // without such a group already fails at hall.next().
        QVERIFY(hall.exec(QStringLiteral("SELECT tid FROM groups WHERE group_type = 2")) && hall.next());
        const QString hallTid = hall.value(0).toString();
        QVERIFY(f.server().im().isTeamMember(hallTid, kPlayer2));

        // The variable shares its name with the namespace. im::Message further down still
        // resolves, because a name before :: is looked up among namespaces, types and templates
        // only.
        ImTestSession im;
        QVERIFY(im.login(f.server(), kPlayer1));
        const auto friends = test_support::runTask(im.client().friendService().getFriendList());
        QVERIFY(friends && friends->isSuccess());
        // Both players are friends of the merchant but not of each other, so player1's list holds
        // one entry. The size has to be checked before at(0) reads the list.
        QCOMPARE(friends->data->size(), 1);
        QCOMPARE(friends->data->at(0).accountId, kMerchant);

        // A conversation id is put together as account|kind|target: kind 2 goes with a tid, kind 1
        // with another account. The first part is the account whose view is read, so player1's
        // session asks with player1's own id.
        const auto history = im.history(kPlayer1 + QStringLiteral("|2|") + tid);
        QVERIFY(history.has_value());
        int cards = 0;
        QStringList texts;
        for (const im::Message &m : *history) {
            if (m.messageType == im::MessageType::Custom) {
                QCOMPARE(m.senderId, f.server().im().systemAccount());
                // The card is JSON text inside the attachment. Text that doesn't parse gives an
                // empty object, whose type then reads as an empty string and fails the next check.
                const QJsonObject card = QJsonDocument::fromJson(m.attachment.raw.toUtf8()).object();
                QCOMPARE(card.value("type").toString(), QStringLiteral("order"));
                QCOMPARE(card.value("order_no").toString(), kOrderNo);
                QCOMPARE(card.value("status").toInt(), statusNumber(OrderStatus::InProgress));
                ++cards;
            } else if (m.messageType == im::MessageType::Text) {
                // Only the sender is kept. The check after the loop then asks whether merchant,
                // player and service have each written at least one text, whatever the wording or
                // order.
                texts << m.senderId;
            }
        }
        QCOMPARE(cards, 1);
        QVERIFY(texts.contains(kMerchant) && texts.contains(kPlayer1) && texts.contains(kService));
        const auto p2p = im.history(kPlayer1 + QStringLiteral("|1|") + kMerchant);
        QVERIFY(p2p && !p2p->isEmpty());
    }

private slots:
    // Runs the seeded server twice on one file. The first run checks the world, deletes a
    // conversation and then counts rows; the second has to give the same counts, show the same
    // world and still hide that conversation. The new group comes last because it changes the
    // counts.
    void freshStartAndRestart()
    {
        // The order of these statements matters, as the group count at index 1 is used again at
        // the end of the test. Deleted conversations are left out of the im_conversations count,
        // so one that came back would raise it by one.
        const QStringList tables = {QStringLiteral("SELECT COUNT(*) FROM users WHERE accid LIKE 'demo_%'"),
                                    QStringLiteral("SELECT COUNT(*) FROM groups"),
                                    QStringLiteral("SELECT COUNT(*) FROM orders"),
                                    QStringLiteral("SELECT COUNT(*) FROM friend_requests"),
                                    QStringLiteral("SELECT COUNT(*) FROM im_messages"),
                                    QStringLiteral("SELECT COUNT(*) FROM im_conversations WHERE deleted = 0"),
                                    QStringLiteral("SELECT COUNT(*) FROM im_teams")};
        const QString deleted = kMerchant + QStringLiteral("|1|demo_c01");
        QList<int> firstCounts;
        {
            // The inner scope ends this server before the second one opens the same file. The
            // client session is declared after it and so is destroyed first, while its server
            // still exists.
            DevServerFixture first(demoConfig());
            QVERIFY(first.started());
            checkWorld(first);
            // A failed check leaves only checkWorld itself, so the failure has to be asked for
            // here before the test goes on.
            if (QTest::currentTestFailed())
                return;
            // The merchant removes a demo conversation; a restart must not bring it back.
            ImTestSession merchant;
            QVERIFY(merchant.login(first.server(), kMerchant));
            const auto removed = test_support::runTask(
                merchant.client().conversationService().deleteConversation(deleted, false));
            // If the deletion had failed, the conversation would still be listed later and the
            // restart would get the blame.
            QVERIFY(removed && removed->isSuccess());
            // The rows are counted after the deletion, so the baseline already lacks the removed
            // conversation.
            for (const QString &sql : tables)
                firstCounts << count(first.server().db(), sql);
        }
        DevServerFixture second(demoConfig());
        QVERIFY(second.started());
        const QSqlDatabase db = second.server().db();
        // Seeded once: the restart adds nothing.
        for (int i = 0; i < tables.size(); ++i)
            QCOMPARE(count(db, tables.at(i)), firstCounts.at(i));
        // Equal row counts don't prove equal content, so the order, the memberships and the
        // messages are checked again.
        checkWorld(second);
        ImTestSession merchant;
        QVERIFY(merchant.login(second.server(), kMerchant));
        for (const im::Conversation &c : conversations(merchant))
            QVERIFY2(c.conversationId != deleted, qPrintable(c.conversationId));

        // A group made after the restart gets a team id of its own.
        const auto made = second.dev("POST", QStringLiteral("/groups/create"),
                                     {{"owner", kMerchant}, {"name", "新群"}, {"members", QJsonArray{kPlayer2}}});
        QCOMPARE(made.code(), 0);
        const QString tid = made.data().toObject().value("tid").toString();
        QVERIFY(!tid.isEmpty());
        // The count grows by exactly one, so the new group got a row of its own and did not take
        // over a seeded one.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM groups")), firstCounts.at(1) + 1);
        QVERIFY(second.server().im().isTeamMember(tid, kPlayer2));
    }

    // The lists show times of today, yesterday, this year and earlier years, the history's rows
    // dates; a message sent after the seed is stamped now, after all of the history.
    void historyIsBackDated()
    {
        DevServerFixture f(demoConfig());
        QVERIFY(f.started());
        // Taken once the server has started, so the seeded history may reach up to this moment but
        // not past it, and before the send at the end, which must be stamped no earlier.
        const QDateTime now = QDateTime::currentDateTime();
        ImTestSession merchant;
        QVERIFY(merchant.login(f.server(), kMerchant));
        QSet<QString> shown;
        qint64 newest = 0;
        for (const im::Conversation &c : conversations(merchant)) {
            QVERIFY(c.lastMessage.has_value());
            QVERIFY2(c.lastMessage->createTime <= now.toMSecsSinceEpoch(), qPrintable(c.conversationId));
            newest = std::max(newest, c.lastMessage->createTime);
            // All labels are worked out against the same now, so they are judged by one day even
            // if the test runs over midnight. The set drops repeats, which makes its size the
            // number of different labels.
            shown << conversation_format::formatTime(c.lastMessage->createTime, now);
        }
        QVERIFY2(shown.contains(QStringLiteral("昨天")), qPrintable(QStringList(shown.values()).join(' ')));
        // The slashes tell the date forms apart: two mean a date with its year, one a date of this
        // year without it.
        QVERIFY(std::any_of(shown.begin(), shown.end(), [](const QString &t) { return t.count('/') == 2; }));
        // In the first seven days of January the recent history can fall into the year before, so
        // a date of this year is required from day 8 on.
        if (now.date().dayOfYear() > 7)
            QVERIFY(std::any_of(shown.begin(), shown.end(), [](const QString &t) { return t.count('/') == 1; }));
        QVERIFY(shown.size() >= 8);

        // The long conversation's newest page covers days; its oldest message is months old.
        ImTestSession player;
        QVERIFY(player.login(f.server(), kPlayer1));
        const QString longChat = kPlayer1 + QStringLiteral("|1|") + kPlayer2;
        const auto page = player.history(longChat, 100);
        QVERIFY(page && page->size() == 100);
        QSet<QDate> days;
        for (const im::Message &m : *page)
            days << QDateTime::fromMSecsSinceEpoch(m.createTime).date();
        QVERIFY(days.size() >= 2);
        // Pages come oldest first. The strict comparison also rules out two neighbours with the
        // same time, and starting at 1 gives each message one to be compared with.
        for (int i = 1; i < page->size(); ++i)
            QVERIFY(page->at(i - 1).createTime < page->at(i).createTime);
        // Ascending order with a limit of 1 fetches the very first message without paging back
        // through the history. The lambda is called on the spot to fill in the option inside the
        // argument.
        const auto oldest = test_support::runTask(player.client().messageService().getMessageList([&] {
            im::MessageListOption o;
            o.conversationId = longChat;
            o.limit = 1;
            o.direction = im::QueryDirection::Asc;
            return o;
        }()));
        QVERIFY(oldest && oldest->isSuccess() && oldest->data && oldest->data->size() == 1);
        QVERIFY(oldest->data->at(0).createTime < now.addDays(-90).toMSecsSinceEpoch());

        const auto sent = f.dev("POST", QStringLiteral("/im/send"),
                                {{"from", kPlayer2}, {"to", kMerchant}, {"text", "刚刚发的"}});
        QCOMPARE(sent.code(), 0);
        // Milliseconds since the epoch don't fit into a 32-bit int, so the value is read with
        // toInteger.
        const qint64 at = sent.data().toObject().value("createTime").toInteger();
        QVERIFY(at >= now.toMSecsSinceEpoch());
        QVERIFY(at > newest);
    }
    // Every wallet's rows, oldest first, add up from nothing to its balance; each order took its
    // amount when it was made and the completed one gave the merchant its part back; the
    // invitation card of the team names an open invitation its invitee can see.
    void moneyAndInvitationsAddUp()
    {
        QTemporaryDir dir;
        // The arbitration below changes an order. In a separate file that can't reach the tests
        // sharing m_dir, whichever of them run.
        auto config = demoConfig();
        config.databasePath = dir.filePath(QStringLiteral("demo.sqlite"));
        DevServerFixture f(config);
        QVERIFY(f.started());
        const QSqlDatabase db = f.server().db();
        // Replays the movements of each wallet and compares them with the stored figures. A
        // mismatch is described in why and returned as false, because QVERIFY returns without a
        // value and can't be used in a function that gives a bool. It runs twice, before and after
        // the arbitration.
        const auto addsUp = [&db](QString *why) {
            QSqlQuery wallets(db);
            if (!wallets.exec(QStringLiteral("SELECT accid FROM wallets")))
                return false;
            int seen = 0;
            while (wallets.next()) {
                const QString accid = wallets.value(0).toString();
                QList<WalletMovement> rows = wallet_ledger::movements(db, accid);
                // The movements arrive newest first, and the running sum has to begin with the
                // oldest.
                std::reverse(rows.begin(), rows.end());
                qint64 balance = 0;
                for (const WalletMovement &m : rows) {
                    balance += m.deltaCents;
                    // Each row states the balance after it. Rows of +5000 and -1200 cents must say
                    // 5000 and 3800; a second row saying 3900 ends the replay here.
                    if (m.balanceCents != balance) {
                        *why = QStringLiteral("%1: row %2 says %3, the rows before add up to %4")
                                   .arg(accid).arg(m.id).arg(m.balanceCents).arg(balance);
                        return false;
                    }
                }
                // The final sum must also equal the balance the ledger reports. For a wallet
                // without rows the sum is 0, so the balance has to be 0 too.
                if (balance != wallet_ledger::balanceCents(db, accid)) {
                    *why = QStringLiteral("%1: the rows add up to %2, the balance is %3")
                               .arg(accid).arg(balance).arg(wallet_ledger::balanceCents(db, accid));
                    return false;
                }
                ++seen;
            }
            // Without any wallet the loop would have checked nothing, so an empty table counts as
            // a failure.
            if (seen == 0)
                *why = QStringLiteral("no wallet");
            return seen > 0;
        };
        QString why;
        QVERIFY2(addsUp(&why), qPrintable(why));

        QSqlQuery orders(db);
        QVERIFY(orders.exec(QStringLiteral("SELECT order_no FROM orders")));
        int seen = 0;
        while (orders.next()) {
            const auto o = order_store::byNo(db, orders.value(0).toString());
            QVERIFY(o);
            // The sign of a movement decides which sum it joins: taken gathers the debits and
            // stays at or below zero, returned gathers the rest.
            qint64 taken = 0;
            qint64 returned = 0;
            for (const WalletMovement &m : wallet_ledger::movements(db, o->merchantAccid)) {
                if (m.orderNo != o->orderNo)
                    continue;
                (m.deltaCents < 0 ? taken : returned) += m.deltaCents;
            }
            // The debits are negative, so the sum is turned round first: an order over 20000 cents
            // needs movements that add up to -20000.
            QCOMPARE(-taken, o->amountCents);
            // What the merchant has back depends on the order's state. For 20000 cents with a
            // merchant settlement of 5000 it is 5000 when completed, 20000 when voided and 0 in
            // any other state.
            const qint64 givenBack = o->status == OrderStatus::Completed ? o->merchantSettlementCents
                                     : o->status == OrderStatus::Voided  ? o->amountCents
                                                                         : 0;
            QCOMPARE(returned, givenBack);
            ++seen;
        }
        // This also keeps the loop from passing on an empty orders table.
        QVERIFY(seen >= 7);

        // An arbitration keeps it so.
        test_support::RequestOptions service;
        service.token = signIn(f, QStringLiteral("13800000004"));
        const auto arbitrated = f.post(QStringLiteral("/orders/PXDEMO000004/arbitrate"),
                                       {{"fee", "10.00"}, {"merchant_settlement", "100.00"}}, service);
        QVERIFY2(arbitrated.code() == 0, arbitrated.body.constData());
        QVERIFY2(addsUp(&why), qPrintable(why));

        ImTestSession player;
        QVERIFY(player.login(f.server(), kPlayer2));
        // The cards are read from player2's side of the one-to-one conversation with the system
        // account.
        const auto cards = player.history(kPlayer2 + QStringLiteral("|1|") + f.server().im().systemAccount());
        QVERIFY(cards.has_value());
        int invites = 0;
        test_support::RequestOptions invitee;
        invitee.token = signIn(f, QStringLiteral("13800000003"));
        for (const im::Message &m : *cards) {
            const QJsonObject card = QJsonDocument::fromJson(m.attachment.raw.toUtf8()).object();
            // Messages of another kind are passed over. One whose attachment isn't JSON gives an
            // empty object and is skipped here too.
            if (card.value("type").toString() != QLatin1String("merchant_team")
                || card.value("action").toString() != QLatin1String("invite"))
                continue;
            ++invites;
            // The id is taken from the card itself, so the card and the stored invitation have to
            // match. The request carries the invitee's token, and status 0 is the open state.
            invitee.query = {{QStringLiteral("invite_id"), QString::number(card.value("invite_id").toInteger())}};
            const auto status = f.get(QStringLiteral("/merchant-team/invite/status"), invitee);
            QVERIFY2(status.code() == 0, status.body.constData());
            QCOMPARE(status.data().toObject().value("status").toInt(), 0);
        }
        QCOMPARE(invites, 1);
    }
};

PEXO_TEST_GUILESS_MAIN(TestDemoWorld)
#include "test_demo_world.moc"
