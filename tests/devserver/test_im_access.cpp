// Rights on the IM side: every team operation over the wire is for the team's members, and
// a one-to-one conversation is for its two accounts, whatever ids a caller guesses.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_wire_client.h"
#include "test_support.h"

#include "im/im_service.h"

#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::ImWireClient;

namespace {

// These names serve as both account ids and display names, and they are also the parts from which
// conversation ids are built.
const QString kOwner = QStringLiteral("owner");
const QString kManager = QStringLiteral("manager");
const QString kMember = QStringLiteral("member");
const QString kStranger = QStringLiteral("stranger");

} // namespace

// Each data row starts from init(): four accounts, a team without the stranger, one team message
// and one direct message. A test logs in as the row's caller, sends one operation with arguments
// from argsFor() and compares the answer's code with the expected right, 0 meaning allowed. Set-up
// goes straight to the IM service, while the operations under test go through ImWireClient.
class TestImAccess : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> m_fixture;
    QString m_tid;
    QString m_teamMessage; // sent by the owner
    QString m_p2pMessage;  // sent by the owner to the member

    DevServer &server() { return m_fixture->server(); }

    // Type 1 addresses an account and type 2 a team. Without a message in the result the id is
    // empty, which init() checks.
    QString sendAs(const QString &from, int type, const QString &target)
    {
        const auto r = server().im().sendAsUser(from, type, target, 0, QStringLiteral("hello"));
        return r.message.value("messageServerId").toString();
    }

    // Builds well-formed arguments for any caller, with or without rights, so that a refusal is
    // due to the caller and not to a missing field.
    QJsonObject argsFor(const QString &op, const QString &caller, bool p2p)
    {
        // A conversation id is the caller's own view, "account|type|target". The member's side of
        // the direct chat is "member|1|owner" and the owner's is "owner|1|member"; a team gives
        // "member|2|" and the team id.
        const QString conv = p2p ? caller + "|1|" + (caller == kOwner ? kMember : kOwner) : caller + "|2|" + m_tid;
        if (op == "team.info")
            return {{"teamId", m_tid}};
        if (op == "team.members")
            return {{"teamId", m_tid}, {"limit", 50}};
        if (op == "team.membersByIds")
            return {{"teamId", m_tid}, {"accountIds", QJsonArray{kOwner}}};
        if (op == "message.history" || op == "conversation.create" || op == "conversation.delete" || op == "message.clearHistory")
            return {{"conversationId", conv}};
        if (op == "conversation.mute")
            return {{"conversationId", conv}, {"mute", true}};
        if (op == "conversation.stickTop")
            return {{"conversationId", conv}, {"stickTop", true}};
        // Only the message id is sent, so nothing in the arguments says which conversation it
        // belongs to or who is asking.
        if (op == "message.revoke" || op == "message.delete")
            return {{"messageServerId", p2p ? m_p2pMessage : m_teamMessage}};
        // An operation not listed above goes out without arguments; a new one that needs some must
        // get its own branch.
        return {};
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<DevServerFixture>();
        QVERIFY(m_fixture->started());
        // The stranger gets an account too. It can then log in, and what it is refused is down to
        // its rights and not to an unknown user.
        for (const QString &a : {kOwner, kManager, kMember, kStranger})
            server().im().ensureAccount({a, a, {}, {}, {}});
        m_tid = server().im().createTeam({kOwner, QStringLiteral("队伍"), {kManager, kMember}, {}, {}, {}, {}});
        QVERIFY(server().im().setTeamMemberRole(m_tid, kOwner, kManager, 2));
        // Both messages are sent anew for each row, because the revoke and delete rows change
        // them.
        m_teamMessage = sendAs(kOwner, 2, m_tid);
        m_p2pMessage = sendAs(kOwner, 1, kMember);
        QVERIFY(!m_teamMessage.isEmpty() && !m_p2pMessage.isEmpty());
    }
    void cleanup() { m_fixture.reset(); }

    void teamOperations_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("allowed");
        // Operations every member may use; a stranger none of them.
        const QStringList open = {"team.info", "team.members", "team.membersByIds", "message.history",
                                  "conversation.create", "conversation.mute", "conversation.stickTop",
                                  "message.clearHistory", "conversation.delete", "message.delete"};
        // Ten operations by four callers make 40 rows, and revoke adds four more.
        for (const QString &op : open) {
            for (const QString &who : {kOwner, kManager, kMember, kStranger})
                QTest::addRow("%s by %s", qPrintable(op), qPrintable(who)) << op << who << (who != kStranger);
        }
        // Only the sender revokes, and only while a member.
        for (const QString &who : {kOwner, kManager, kMember, kStranger})
            QTest::addRow("message.revoke by %s", qPrintable(who)) << QStringLiteral("message.revoke") << who << (who == kOwner);
    }
    void teamOperations()
    {
        QFETCH(QString, op);
        QFETCH(QString, caller);
        QFETCH(bool, allowed);
        ImWireClient c;
        QVERIFY(c.login(server(), caller));
        const QJsonObject r = c.call(op, argsFor(op, caller, false));
        // This must come before the code check: toInt() gives 0 for a missing code, so an empty
        // answer would otherwise pass for success.
        QVERIFY2(!r.isEmpty(), "no answer");
        QCOMPARE(r.value("code").toInt() == 0, allowed);
        if (!allowed)
            QVERIFY(!r.contains("data"));
        if (caller == kStranger) {
            // Nothing of the team leaks into the refusal, and no conversation came to be.
            const auto list = c.call("sync.conversations").value("data").toObject().value("conversations").toArray();
            // The id is matched by its end because its first part is the account. This catches a
            // conversation.create that was refused but still left a row behind.
            for (const auto &v : list)
                QVERIFY(!v.toObject().value("conversationId").toString().endsWith("|2|" + m_tid));
        }
    }

    // A member who left keeps the conversation it had: it may tidy it, but reads nothing more.
    void formerMember_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("history") << "message.history" << false;
        // A former member may still ask for the team's info but not for its members; a stranger
        // gets neither in teamOperations().
        QTest::newRow("info, to learn it left") << "team.info" << true;
        QTest::newRow("members") << "team.members" << false;
        QTest::newRow("mute") << "conversation.mute" << false;
        QTest::newRow("pin own row") << "conversation.stickTop" << true;
        QTest::newRow("clear own view") << "message.clearHistory" << true;
        QTest::newRow("delete own row") << "conversation.delete" << true;
    }
    void formerMember()
    {
        QFETCH(QString, op);
        QFETCH(bool, allowed);
        // The member leaves only after init() has sent the team message, so it was in the team
        // when that message arrived.
        QVERIFY(server().im().leaveTeam(m_tid, kMember));
        ImWireClient c;
        QVERIFY(c.login(server(), kMember));
        QCOMPARE(c.code(op, argsFor(op, kMember, false)) == 0, allowed);
    }

    void oneToOne_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("history by the sender") << "message.history" << kOwner << true;
        QTest::newRow("history by the receiver") << "message.history" << kMember << true;
        QTest::newRow("history of others by a stranger") << "message.history" << kStranger << false;
        QTest::newRow("revoke by the sender") << "message.revoke" << kOwner << true;
        // The receiver may delete the message but not revoke it; revoking is left to the sender.
        QTest::newRow("revoke by the receiver") << "message.revoke" << kMember << false;
        QTest::newRow("revoke by a stranger") << "message.revoke" << kStranger << false;
        QTest::newRow("delete by the receiver") << "message.delete" << kMember << true;
        QTest::newRow("delete by a stranger") << "message.delete" << kStranger << false;
    }
    void oneToOne()
    {
        QFETCH(QString, op);
        QFETCH(QString, caller);
        QFETCH(bool, allowed);
        ImWireClient c;
        QVERIFY(c.login(server(), caller));
        QJsonObject args = argsFor(op, caller, true);
        // For the stranger argsFor() would give "stranger|1|owner", a conversation of its own. To
        // test a guessed id it must ask for "owner|1|member" instead; the other callers get the
        // same id as before.
        if (op == "message.history")
            args = {{"conversationId", caller == kStranger ? kOwner + "|1|" + kMember
                                                           : caller + "|1|" + (caller == kOwner ? kMember : kOwner)}};
        const QJsonObject r = c.call(op, args);
        QCOMPARE(r.value("code").toInt() == 0, allowed);
        // An allowed reader must see at least the message sent in init(), and a refused one must
        // get none, so the code alone doesn't decide the row.
        if (op == "message.history")
            QCOMPARE(r.value("data").toArray().isEmpty(), !allowed);
    }
};

PEXO_TEST_GUILESS_MAIN(TestImAccess)
#include "test_im_access.moc"
