// The IM service's world outlives a restart of the devserver on the same database file:
// messages, conversations and their flags, teams, friends and blocks, tokens and the
// inbox; sends stay idempotent, and nothing is acknowledged that was not stored.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_wire_client.h"
#include "test_support.h"

#include "im/im_service.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::ImWireClient;

namespace {

// Runs the devserver on a SQLite file in a temporary directory and reads the IM state back over
// the wire after the server was destroyed and started again. Each round gets a file of its own,
// while a restart within a round keeps both file and port. The tests write through service calls
// or a signed-in client, then look with new clients. Several follow the sync.inbox cursor: -1 asks
// for a device's first sync, and the cursor of that answer is where the next call goes on. The
// last test makes the database refuse the insert.
const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");
const QString kCarol = QStringLiteral("carol");

// The client id is what a retry is recognised by: the tests send the same one twice and expect a
// single stored message.
QJsonObject textMessage(const QString &clientId, const QString &text)
{
    return {{"messageClientId", clientId}, {"messageType", 0}, {"text", text}};
}

QStringList texts(const QJsonObject &historyReply)
{
    QStringList out;
    // History comes newest first, so prepending turns hi 2, hi 1, hi 0 into the order of sending.
    // A reply without data gives an empty list.
    for (const auto &v : historyReply.value("data").toArray())
        out.prepend(v.toObject().value("text").toString());
    return out;
}

} // namespace

class TestImDurable : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: the server is gone by the time the
    // directory with its database is removed.
    std::unique_ptr<DevServerFixture> m_fixture;
    // 0 asks for a free port at the first start of a round; after that it holds the port in use,
    // so a restart comes back on the same one.
    quint16 m_port = 0;
    // Part of the database file name, im-1.sqlite, im-2.sqlite and so on. It goes up with each
    // init, also between the data rows of one test, so no run sees another's rows.
    int m_round = 0;

    DevServer &server() { return m_fixture->server(); }

    void start()
    {
        auto config = DevServerFixture::defaultConfig();
        config.databasePath = m_dir.filePath(QStringLiteral("im-%1.sqlite").arg(m_round));
        config.port = m_port;
        m_fixture = std::make_unique<DevServerFixture>(config);
        QVERIFY(m_fixture->started());
        // The real port is known only once the server has started.
        m_port = server().port();
    }
    void restart()
    {
        // The old server has to go first. start() builds the new fixture before assigning it, so
        // without this reset both would exist at once on the same port and database file.
        m_fixture.reset();
        start();
    }
    void account(const QString &accid)
    {
        // The second field is the account id in capitals, alice and ALICE, so the two differ.
        server().im().ensureAccount({accid, accid.toUpper(), {}, {}, {}});
    }

private slots:
    void init()
    {
        ++m_round;
        m_port = 0;
        start();
        // Accounts are made here and not in restart(), which leaves the new server with what the
        // file holds.
        for (const QString &a : {kAlice, kBob, kCarol})
            account(a);
    }
    void cleanup() { m_fixture.reset(); }

    void messagesConversationsAndFlagsSurvive()
    {
        const QString tid = server().im().createTeam({kAlice, QStringLiteral("队伍"), {kBob}, {}, {}, {}, {}});
        QVERIFY(!tid.isEmpty());
        {
            // The block ends the client's life before the restart; what is checked later comes
            // from new connections.
            ImWireClient a;
            QVERIFY(a.login(server(), kAlice));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|1|" + kBob},
                                                 {"message", textMessage(QString("p%1").arg(i), QString("hi %1").arg(i))}}),
                         0);
            QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|2|" + tid},
                                             {"message", textMessage("t1", "team hello")}}),
                     0);
            // Both flags belong to Alice's side of the conversations and are read back through her
            // own list below.
            QCOMPARE(a.code("conversation.stickTop", {{"conversationId", kAlice + "|1|" + kBob}, {"stickTop", true}}), 0);
            QCOMPARE(a.code("conversation.mute", {{"conversationId", kAlice + "|2|" + tid}, {"mute", true}}), 0);
        }
        server().im().setTeamMemberRole(tid, kAlice, kBob, 2);
        server().im().setTeamMemberChatBanned(tid, kAlice, kBob, true);
        server().im().addFriend(kAlice, kCarol);
        server().im().addToBlockList(kBob, kCarol);
        // Minted before the restart, used after it.
        const QString aliceToken = server().im().mintToken(kAlice);

        restart();

        ImWireClient a;
        // Only opens the connection, since the login that follows is sent by hand with the old
        // token.
        QVERIFY(a.open(server().port()));
        // A token issued before the restart still signs in.
        QCOMPARE(a.code("login", {{"accountId", kAlice}, {"token", aliceToken}, {"clientType", 1}, {"deviceId", "d1"}}), 0);
        QCOMPARE(texts(a.call("message.history", {{"conversationId", kAlice + "|1|" + kBob}})),
                 (QStringList{"hi 0", "hi 1", "hi 2"}));
        // Asks only that the text is among the entries, so anything else in the team's history
        // does not matter.
        QVERIFY(texts(a.call("message.history", {{"conversationId", kAlice + "|2|" + tid}})).contains("team hello"));

        ImWireClient b;
        QVERIFY(b.login(server(), kBob));
        // Keyed by conversation id, which differs per account: Alice's alice|1|bob is bob|1|alice
        // in Bob's list.
        QHash<QString, QJsonObject> convs;
        for (const auto &v : b.call("sync.conversations").value("data").toObject().value("conversations").toArray())
            convs.insert(v.toObject().value("conversationId").toString(), v.toObject());
        // The three messages hi 0 to hi 2, none of which Bob has read.
        QCOMPARE(convs.value(kBob + "|1|" + kAlice).value("unreadCount").toInt(), 3);
        QCOMPARE(convs.value(kBob + "|2|" + tid).value("unreadCount").toInt(), 1);
        QHash<QString, QJsonObject> mine;
        for (const auto &v : a.call("sync.conversations").value("data").toObject().value("conversations").toArray())
            mine.insert(v.toObject().value("conversationId").toString(), v.toObject());
        QVERIFY(mine.value(kAlice + "|1|" + kBob).value("stickTop").toBool());
        QVERIFY(mine.value(kAlice + "|2|" + tid).value("mute").toBool());

        const QJsonObject member = b.call("team.membersByIds", {{"teamId", tid}, {"accountIds", QJsonArray{kBob}}})
                                       .value("data").toArray().at(0).toObject();
        QCOMPARE(member.value("memberRole").toInt(), 2);
        QVERIFY(member.value("chatBanned").toBool());
        // Alice as the creator and Bob as the invited member.
        QCOMPARE(b.call("team.info", {{"teamId", tid}}).value("data").toObject().value("memberCount").toInt(), 2);
        QVERIFY(a.call("friend.check", {{"accountIds", QJsonArray{kCarol}}}).value("data").toObject().value(kCarol).toBool());
        QVERIFY(b.call("user.checkBlock", {{"accountIds", QJsonArray{kCarol}}}).value("data").toObject().value(kCarol).toBool());

        // A new team does not reuse a stored team's id.
        const QString next = server().im().createTeam({kCarol, QStringLiteral("新队"), {}, {}, {}, {}, {}});
        // An id counter that began again after the restart could hand out the stored team's id a
        // second time.
        QVERIFY(!next.isEmpty() && next != tid);
    }

    void retriedSendAfterRestartReturnsTheFirstMessage()
    {
        QString firstId;
        {
            ImWireClient a;
            QVERIFY(a.login(server(), kAlice));
            const QJsonObject r = a.call("message.send", {{"conversationId", kAlice + "|1|" + kBob},
                                                          {"message", textMessage("retry-1", "once")}});
            firstId = r.value("data").toObject().value("message").toObject().value("messageServerId").toString();
            // Without this check two empty ids would compare as equal further down.
            QVERIFY(!firstId.isEmpty());
        }
        restart();
        ImWireClient a;
        QVERIFY(a.login(server(), kAlice));
        // Same client id and same text as before the restart. The answer must be a success that
        // carries the first server id, and the history must still hold one entry.
        const QJsonObject again = a.call("message.send", {{"conversationId", kAlice + "|1|" + kBob},
                                                          {"message", textMessage("retry-1", "once")}});
        QCOMPARE(again.value("code").toInt(), 0);
        QCOMPARE(again.value("data").toObject().value("message").toObject().value("messageServerId").toString(), firstId);
        QCOMPARE(texts(a.call("message.history", {{"conversationId", kAlice + "|1|" + kBob}})), QStringList{"once"});
    }

    // An account's devices read on from their cursor: what came while they were away, once.
    void inboxContinuesFromTheCursor()
    {
        qint64 cursor = 0;
        {
            ImWireClient b;
            QVERIFY(b.login(server(), kBob));
            // Taken before anything is sent, so the cursor marks the start of what this test
            // produces.
            cursor = b.call("sync.inbox", {{"cursor", -1}}).value("data").toObject().value("cursor").toInteger();
            ImWireClient a;
            QVERIFY(a.login(server(), kAlice));
            QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|1|" + kBob}, {"message", textMessage("c1", "one")}}), 0);
            const QJsonObject page = b.call("sync.inbox", {{"cursor", cursor}}).value("data").toObject();
            QCOMPARE(page.value("entries").toArray().size(), 1);
            // Moves past "one", which must not come again after the restart.
            cursor = page.value("cursor").toInteger();
        }
        {
            // Bob has no client now. "two" is stored before the restart and "three" after it, so
            // the later page has to join both sides.
            ImWireClient a;
            QVERIFY(a.login(server(), kAlice));
            QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|1|" + kBob}, {"message", textMessage("c2", "two")}}), 0);
        }
        restart();
        {
            ImWireClient a;
            QVERIFY(a.login(server(), kAlice));
            QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|1|" + kBob}, {"message", textMessage("c3", "three")}}), 0);
        }
        ImWireClient b;
        QVERIFY(b.login(server(), kBob));
        const QJsonObject page = b.call("sync.inbox", {{"cursor", cursor}}).value("data").toObject();
        QStringList got;
        for (const auto &v : page.value("entries").toArray()) {
            const auto e = v.toObject();
            // Numbers at or below the cursor would mean an entry was given twice.
            QVERIFY(e.value("seq").toInteger() > cursor);
            if (e.value("event").toString() == QLatin1String("message.received"))
                got << e.value("data").toObject().value("messages").toArray().at(0).toObject().value("text").toString();
        }
        QCOMPARE(got, (QStringList{"two", "three"}));
        QVERIFY(!page.value("more").toBool());
    }

    // A device's first sync (no cursor yet) brings what is unread, at most the newest hundred of a
    // conversation and an older unread mention, so reminders show; not the whole history.
    void firstSyncBringsWhatIsUnread_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("mentionAt");   // 0: none
        QTest::addColumn<int>("readFirst");   // read on another device before the rest came
        QTest::addColumn<QList<int>>("expected");
        // Both ends are included, so range(31, 130) has a hundred numbers; with from above to the
        // list is empty.
        auto range = [](int from, int to) {
            QList<int> out;
            for (int i = from; i <= to; ++i)
                out << i;
            return out;
        };
        QTest::newRow("a few unread") << 3 << 0 << 0 << range(1, 3);
        QTest::newRow("read on another device") << 3 << 0 << 3 << QList<int>{};
        QTest::newRow("partly read") << 5 << 0 << 2 << range(3, 5);
        // The newest hundred of 130 begin at 130 - 100 + 1 = 31.
        QTest::newRow("the newest hundred") << 130 << 0 << 0 << range(31, 130);
        // The mention in message 5 lies outside the newest hundred and comes in addition, ahead of
        // them: 101 entries.
        QTest::newRow("an older unread mention too") << 130 << 5 << 0 << QList<int>{5} + range(31, 130);
        // Reading up to 10 covers the mention at 5. Of the 120 messages still unread, the newest
        // hundred remain.
        QTest::newRow("a read mention is not") << 130 << 5 << 10 << range(31, 130);
    }
    void firstSyncBringsWhatIsUnread()
    {
        QFETCH(int, sent);
        QFETCH(int, mentionAt);
        QFETCH(int, readFirst);
        QFETCH(QList<int>, expected);
        const QString tid = server().im().createTeam({kAlice, QStringLiteral("T"), {kBob}, {}, {}, {}, {}});
        QVERIFY(!tid.isEmpty());
        const QString conversation = kBob + QStringLiteral("|2|") + tid;
        ImWireClient seen;
        QVERIFY(seen.login(server(), kBob, QStringLiteral("phone")));
        // Counts from 1, so that 0 in mentionAt and readFirst matches no message.
        for (int i = 1; i <= sent; ++i) {
            const QString ext = i == mentionAt ? QStringLiteral(R"({"mentions":[{"accid":"bob"}]})") : QString();
            QCOMPARE(server().im().sendAsUser(kAlice, 2, tid, 0, QStringLiteral("m%1").arg(i), {}, ext).code, 0);
            // Marks as read from the phone right after this message, while the later ones are not
            // sent yet and so stay unread.
            if (i == readFirst)
                QCOMPARE(seen.code("conversation.clearUnread", {{"conversationIds", QJsonArray{conversation}}}), 0);
        }
        // Bob's own message must not come back as unread. If it did, its text would parse to 0
        // below, a number no row expects.
        QCOMPARE(server().im().sendAsUser(kBob, 2, tid, 0, QStringLiteral("own")).code, 0);

        ImWireClient fresh;
        QVERIFY(fresh.login(server(), kBob, QStringLiteral("desktop")));
        const QJsonObject page = fresh.call("sync.inbox", {{"cursor", -1}}).value("data").toObject();
        QList<int> got;
        qint64 lastSeq = 0;
        for (const auto &v : page.value("entries").toArray()) {
            const auto e = v.toObject();
            // Also rules out other kinds of events, such as the one for the team made above.
            QCOMPARE(e.value("event").toString(), QStringLiteral("message.received"));
            QVERIFY(e.value("seq").toInteger() > lastSeq);
            lastSeq = e.value("seq").toInteger();
            // Drops the leading m, so m31 becomes 31.
            got << e.value("data").toObject().value("messages").toArray().at(0).toObject().value("text").toString().mid(1).toInt();
        }
        QCOMPARE(got, expected);
        QVERIFY(!page.value("more").toBool());
        // From there the device reads on from its cursor: nothing of the past again.
        const qint64 cursor = page.value("cursor").toInteger();
        // The cursor may lie beyond the last entry given, because messages that were left out have
        // to be passed over as well. With no entries lastSeq is still 0.
        QVERIFY(cursor >= lastSeq);
        QCOMPARE(fresh.call("sync.inbox", {{"cursor", cursor}}).value("data").toObject().value("entries").toArray().size(), 0);
    }

    // What is kept for an account after a new device's login and before its first sync is not
    // live for that device yet: the first sync brings it, once and in order, after the unread past.
    void firstSyncBringsWhatCameAfterLogin_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("event");
        QTest::newRow("message") << "message" << "message.received";
        QTest::newRow("custom notification") << "custom" << "notification.custom";
        QTest::newRow("friend added") << "friend" << "friend.added";
        QTest::newRow("team update") << "team" << "team.updated";
    }
    void firstSyncBringsWhatCameAfterLogin()
    {
        QFETCH(QString, kind);
        QFETCH(QString, event);
        const QString tid = server().im().createTeam({kAlice, QStringLiteral("T"), {kBob}, {}, {}, {}, {}});
        // Sent before the login, this is the unread past that must stand first in the answer.
        QCOMPARE(server().im().sendAsUser(kAlice, 1, kBob, 0, QStringLiteral("before")).code, 0);
        ImWireClient fresh;
        QVERIFY(fresh.login(server(), kBob, QStringLiteral("desktop")));
        // Each kind happens between the login and the first sync, the span this test is about.
        if (kind == QLatin1String("message"))
            QCOMPARE(server().im().sendAsUser(kAlice, 1, kBob, 0, QStringLiteral("after")).code, 0);
        else if (kind == QLatin1String("custom"))
            server().im().postCustomNotification(kBob, QStringLiteral(R"({"type":"x"})"));
        else if (kind == QLatin1String("friend"))
            server().im().addFriend(kBob, kCarol);
        else
            QVERIFY(server().im().setTeamServerExtension(tid, QStringLiteral(R"({"k":1})")));

        const QJsonObject page = fresh.call("sync.inbox", {{"cursor", -1}}).value("data").toObject();
        QStringList events;
        QString firstText;
        qint64 lastSeq = 0;
        for (const auto &v : page.value("entries").toArray()) {
            const auto e = v.toObject();
            QVERIFY(e.value("seq").toInteger() > lastSeq);
            lastSeq = e.value("seq").toInteger();
            events << e.value("event").toString();
            // An event without messages yields an empty text here, so the search goes on until the
            // first message that has one.
            if (firstText.isEmpty())
                firstText = e.value("data").toObject().value("messages").toArray().at(0).toObject().value("text").toString();
        }
        QCOMPARE(firstText, QStringLiteral("before"));
        // Position 0 belongs to "before", so the event made after the login has to be at position
        // 1.
        QVERIFY2(events.size() >= 2 && events.at(1) == event, qPrintable(events.join(',')));
        // In the message row "before" and "after" are the same kind of event, hence two; the other
        // kinds must come once.
        QCOMPARE(events.count(event), event == QLatin1String("message.received") ? 2 : 1);
        const qint64 cursor = page.value("cursor").toInteger();
        QCOMPARE(fresh.call("sync.inbox", {{"cursor", cursor}}).value("data").toObject().value("entries").toArray().size(), 0);
    }

    // Each account numbers its own events without gaps, so a device can tell when frames were
    // lost (the probe's answer says the newest); the sending device gets its entry's number,
    // and at a later sync learns its own sends were stored ("own"). A broadcast waits for an
    // account that was away, across a restart.
    void eventsNumberedPerAccountAndBroadcastsKept()
    {
        ImWireClient b;
        QVERIFY(b.login(server(), kBob, QStringLiteral("bob-pc")));
        const qint64 cursor = b.call("sync.inbox", {{"cursor", -1}}).value("data").toObject().value("cursor").toInteger();
        ImWireClient a;
        QVERIFY(a.login(server(), kAlice, QStringLiteral("alice-pc")));
        // The first sync makes this device live; without it the numbered frames checked below
        // would not be sent to it yet.
        QVERIFY(a.call("sync.inbox", {{"cursor", -1}}).value("code").toInt() == 0);
        // These raise the numbers of Alice and Carol but not Bob's, which is why his next entry
        // can be cursor + 1.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|1|" + kCarol},
                                             {"message", textMessage("to-carol-" + QString::number(i), "hi")}}), 0);
        // Drops the frames of the sends to Carol, so that only those of the send to Bob are looked
        // at.
        a.events.clear();
        QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|1|" + kBob}, {"message", textMessage("to-bob", "hi")}}), 0);
        test_support::settle(10);
        QStringList seen;
        // Frames without a positive seq are not part of the numbering and are skipped. The sending
        // device gets one numbered frame for its entry and not its own message again.
        for (const auto &e : std::as_const(a.events))
            if (e.value("seq").toInteger() > 0)
                seen << e.value("event").toString();
        QCOMPARE(seen, QStringList{"inbox.seen"});
        const QJsonArray entries = b.call("sync.inbox", {{"cursor", cursor}}).value("data").toObject().value("entries").toArray();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.at(0).toObject().value("seq").toInteger(), cursor + 1);
        // The newest number in the ping answer equals that of the last entry, which tells Bob's
        // device that nothing is missing.
        QCOMPARE(b.call("ping").value("data").toObject().value("seq").toInteger(), cursor + 1);

        // Carol has not signed in so far, so the broadcast has to be kept for her over the
        // restart.
        server().im().postBroadcastNotification(QStringLiteral(R"({"type":"app_update"})"));
        restart();
        ImWireClient mine;
        QVERIFY(mine.login(server(), kAlice, QStringLiteral("alice-pc")));
        int own = 0;
        for (const auto &v : mine.call("sync.inbox", {{"cursor", 0}}).value("data").toObject().value("entries").toArray())
            own += v.toObject().value("own").toBool() ? 1 : 0;
        // Three sends to Carol and one to Bob.
        QCOMPARE(own, 4);
        ImWireClient c;
        QVERIFY(c.login(server(), kCarol, QStringLiteral("carol-pc")));
        QStringList events;
        for (const auto &v : c.call("sync.inbox", {{"cursor", 0}}).value("data").toObject().value("entries").toArray())
            events << v.toObject().value("event").toString();
        QCOMPARE(events.count("message.received"), 3);
        // Posted after the three messages, so it stands last.
        QCOMPARE(events.last(), QStringLiteral("notification.broadcast"));
    }

    // A send whose row cannot be committed is answered as a failure, reaches nobody and
    // leaves nothing behind; the retry then stores it once.
    void uncommittedSendIsNotAcknowledged()
    {
        ImWireClient b;
        QVERIFY(b.login(server(), kBob));
        // Makes Bob's device live, otherwise the missing event below would prove nothing.
        QVERIFY(b.call("sync.inbox", {{"cursor", -1}}).value("code").toInt() == 0);
        ImWireClient a;
        QVERIFY(a.login(server(), kAlice));
        QSqlQuery q(server().db());
        // Aborts each insert into im_messages inside SQLite. The trigger is part of the database
        // file's schema and would outlast a restart, so it is dropped before the one below.
        QVERIFY(q.exec("CREATE TRIGGER refuse BEFORE INSERT ON im_messages BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        b.events.clear();
        const QJsonObject failed = a.call("message.send", {{"conversationId", kAlice + "|1|" + kBob},
                                                           {"message", textMessage("f1", "lost?")}});
        QVERIFY(failed.value("code").toInt() != 0);
        // Leaves time for a late frame to arrive before the list is expected to be empty.
        test_support::settle(10);
        QVERIFY(b.events.isEmpty());
        QVERIFY(texts(a.call("message.history", {{"conversationId", kAlice + "|1|" + kBob}})).isEmpty());

        QVERIFY(q.exec("DROP TRIGGER refuse"));
        // The same client id as the refused send. It has to be stored now, so the failure must not
        // have left f1 marked as already sent.
        QCOMPARE(a.code("message.send", {{"conversationId", kAlice + "|1|" + kBob}, {"message", textMessage("f1", "lost?")}}), 0);
        // After the restart the history can come only from the file, which shows that the retry
        // was committed and not just held in memory.
        restart();
        ImWireClient again;
        QVERIFY(again.login(server(), kAlice));
        QCOMPARE(texts(again.call("message.history", {{"conversationId", kAlice + "|1|" + kBob}})), QStringList{"lost?"});
    }
};

PEXO_TEST_GUILESS_MAIN(TestImDurable)
#include "test_im_durable.moc"
