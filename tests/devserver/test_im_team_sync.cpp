// The teams the IM service sends a client that keeps them on its device, in its main data or on
// their own: every team the account is in with its own member record the first time, then only
// the teams that changed after the cursor the device names; an older client that names none
// gets no teams in its main data.

#include "test_main.h"
#include "devserver_fixture.h"
#include "im_wire_client.h"
#include "test_support.h"

#include "im/im_service.h"

#include <QJsonArray>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::ImWireClient;

namespace {

const QString kMe = QStringLiteral("me");
const QString kOwner = QStringLiteral("owner");

// The list's entries by team id.
QHash<QString, QJsonObject> byTeam(const QJsonObject &teams)
{
    QHash<QString, QJsonObject> out;
    for (const auto &v : teams.value("list").toArray())
        out.insert(v.toObject().value("team").toObject().value("teamId").toString(), v.toObject());
    return out;
}

} // namespace

class TestImTeamSync : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> m_fixture;
    QString m_mine;    // owned by me
    QString m_joined;  // the owner's, me a manager
    QString m_other;   // the owner's, me not in it

    ImService &im() { return m_fixture->server().im(); }

    QJsonObject teamsAfter(ImWireClient &c, qint64 after, bool onTheirOwn = false)
    {
        if (onTheirOwn)
            return c.call("sync.teams", {{"after", after}}).value("data").toObject();
        return c.call("sync.data", {{"teamsAfter", after}}).value("data").toObject().value("teams").toObject();
    }

    // The device's cursor once it read the inbox to its end.
    qint64 cursorOf(ImWireClient &c, qint64 from = -1)
    {
        return c.call("sync.inbox", {{"cursor", from}}).value("data").toObject().value("cursor").toInteger(-2);
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<DevServerFixture>();
        QVERIFY(m_fixture->started());
        for (const QString &a : {kMe, kOwner})
            im().ensureAccount({a, a, {}, {}, {}});
        m_mine = im().createTeam({kMe, QStringLiteral("我的群"), {kOwner}, {}, {}, {}, {}});
        m_joined = im().createTeam({kOwner, QStringLiteral("订单群"), {kMe}, {}, {}, {}, {}});
        m_other = im().createTeam({kOwner, QStringLiteral("别人的群"), {}, {}, {}, {}, {}});
        QVERIFY(im().setTeamMemberRole(m_joined, kOwner, kMe, 2));
    }
    void cleanup() { m_fixture.reset(); }

    void olderClientGetsNoTeams()
    {
        ImWireClient c;
        QVERIFY(c.login(m_fixture->server(), kMe));
        const QJsonObject r = c.call("sync.data");
        QCOMPARE(r.value("code").toInt(-1), 0);
        QVERIFY(!r.value("data").toObject().contains("teams"));
    }

    void everyTeamWithoutACursor_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("onTheirOwn");
        QTest::newRow("no cursor") << qint64(-1) << false;
        QTest::newRow("a cursor this service never gave") << qint64(1'000'000'000) << false;
        QTest::newRow("on their own") << qint64(-1) << true;
    }
    void everyTeamWithoutACursor()
    {
        QFETCH(qint64, after);
        QFETCH(bool, onTheirOwn);
        ImWireClient c;
        QVERIFY(c.login(m_fixture->server(), kMe));
        const QJsonObject teams = teamsAfter(c, after, onTheirOwn);
        QVERIFY(teams.value("full").toBool());
        const auto list = byTeam(teams);
        QCOMPARE(list.size(), 2);
        QVERIFY(!list.contains(m_other));
        QCOMPARE(list.value(m_mine).value("team").toObject().value("name").toString(), QStringLiteral("我的群"));
        QVERIFY(list.value(m_mine).value("team").toObject().value("isValidTeam").toBool());
        QCOMPARE(list.value(m_mine).value("member").toObject().value("memberRole").toInt(), 1);
        QCOMPARE(list.value(m_joined).value("member").toObject().value("memberRole").toInt(), 2);
        QCOMPARE(list.value(m_joined).value("member").toObject().value("accountId").toString(), kMe);
    }

    // What changed after the cursor, and only that: a team renamed, one the role changed in,
    // one left (alone, not valid); a team of others that changed is not the account's news.
    void onlyTheTeamsChangedAfterTheCursor()
    {
        ImWireClient c;
        QVERIFY(c.login(m_fixture->server(), kMe));
        const qint64 cursor = cursorOf(c);
        QVERIFY(cursor > 0);
        QVERIFY(teamsAfter(c, cursor).value("list").toArray().isEmpty());
        QVERIFY(!teamsAfter(c, cursor).value("full").toBool());

        const QString third = im().createTeam({kOwner, QStringLiteral("第三个群"), {kMe}, {}, {}, {}, {}});
        const qint64 beforeChanges = cursorOf(c, cursor);
        ImTeamUpdate rename;
        rename.name = QStringLiteral("改名了");
        QVERIFY(im().updateTeamInfo(m_mine, kMe, rename));
        QVERIFY(im().setTeamMemberRole(m_joined, kOwner, kMe, 0));
        QVERIFY(im().leaveTeam(third, kMe));
        QVERIFY(im().updateTeamInfo(m_other, kOwner, rename));

        const auto list = byTeam(teamsAfter(c, beforeChanges));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.value(m_mine).value("team").toObject().value("name").toString(), QStringLiteral("改名了"));
        QCOMPARE(list.value(m_joined).value("member").toObject().value("memberRole").toInt(), 0);
        QVERIFY(!list.value(third).value("team").toObject().value("isValidTeam").toBool());
        QVERIFY(!list.value(third).contains("member"));
        // From before the third team: it is news as well, joined and left.
        QCOMPARE(byTeam(teamsAfter(c, cursor)).size(), 3);
        QCOMPARE(byTeam(teamsAfter(c, beforeChanges, true)).keys(), list.keys());
    }

    // All of them in pages when the device asks for a limit: in team id order, each team the
    // account is in once, none of others, a team made between two pages in the page its id
    // falls in; without a limit the whole list in one answer, as before.
    void everyTeamInPages()
    {
        QStringList mine{m_mine, m_joined};
        for (int i = 0; i < 5; ++i)
            mine << im().createTeam({kOwner, QStringLiteral("群%1").arg(i), {kMe}, {}, {}, {}, {}});
        ImWireClient c;
        QVERIFY(c.login(m_fixture->server(), kMe));
        QStringList read;
        QString from;
        int pages = 0;
        for (;; ++pages) {
            QVERIFY(pages < 10);
            const QJsonObject page =
                c.call("sync.teams", {{"after", -1}, {"from", from}, {"limit", 3}}).value("data").toObject();
            QVERIFY(page.value("full").toBool());
            const QJsonArray list = page.value("list").toArray();
            QVERIFY(list.size() <= 3);
            for (const auto &v : list) {
                read << v.toObject().value("team").toObject().value("teamId").toString();
                QCOMPARE(v.toObject().value("member").toObject().value("accountId").toString(), kMe);
            }
            if (page.value("finished").toBool())
                break;
            QCOMPARE(page.value("next").toString(), read.last());
            from = read.last();
            if (pages == 0)
                mine << im().createTeam({kMe, QStringLiteral("页间的群"), {}, {}, {}, {}, {}});
        }
        QCOMPARE(pages, 2); // 3 + 3 + 2
        QStringList sorted = mine;
        sorted.sort();
        QCOMPARE(read, sorted);
        QVERIFY(!read.contains(m_other));
        QCOMPARE(byTeam(teamsAfter(c, -1, true)).size(), mine.size());
        QVERIFY(!teamsAfter(c, -1, true).contains("finished"));
    }

    // A team created or joined tells each one that came in its own member record.
    void joinEventsCarryTheOwnMemberRecord()
    {
        ImWireClient c;
        QVERIFY(c.login(m_fixture->server(), kMe));
        const qint64 cursor = cursorOf(c);
        const QString created = im().createTeam({kMe, QStringLiteral("新群"), {}, {}, {}, {}, {}});
        QVERIFY(im().addTeamMembers(m_other, kOwner, {kMe}));
        const auto entries = c.call("sync.inbox", {{"cursor", cursor}}).value("data").toObject().value("entries").toArray();
        QHash<QString, QJsonObject> members; // event -> its member record
        for (const auto &v : entries) {
            const QJsonObject e = v.toObject();
            if (e.value("event").toString().startsWith("team."))
                members.insert(e.value("event").toString(), e.value("data").toObject().value("member").toObject());
        }
        QCOMPARE(members.value("team.created").value("teamId").toString(), created);
        QCOMPARE(members.value("team.created").value("memberRole").toInt(), 1);
        QCOMPARE(members.value("team.joined").value("teamId").toString(), m_other);
        QCOMPARE(members.value("team.joined").value("accountId").toString(), kMe);
        QCOMPARE(members.value("team.joined").value("memberRole").toInt(), 0);
    }
    // The one who goes, kicked or leaving, gets the team's notice live ahead of the team-left
    // event, and the same in its inbox.
    void theOneWhoGoesGetsTheNotice_data()
    {
        QTest::addColumn<bool>("kicked");
        QTest::newRow("kicked") << true;
        QTest::newRow("left") << false;
    }
    void theOneWhoGoesGetsTheNotice()
    {
        QFETCH(bool, kicked);
        ImWireClient c;
        QVERIFY(c.login(m_fixture->server(), kMe));
        const qint64 cursor = cursorOf(c);
        c.events.clear();
        QVERIFY(kicked ? im().removeTeamMembers(m_joined, kOwner, {kMe}) : im().leaveTeam(m_joined, kMe));
        const auto order = [&](const QList<QJsonObject> &frames) {
            QStringList seen;
            for (const QJsonObject &e : frames) {
                const QString event = e.value("event").toString();
                const QJsonObject data = e.value("data").toObject();
                if (event == QLatin1String("team.left"))
                    seen << QStringLiteral("left");
                if (event != QLatin1String("message.received"))
                    continue;
                for (const auto &v : data.value("messages").toArray()) {
                    const QJsonObject m = v.toObject();
                    if (m.value("receiverId").toString() == m_joined)
                        seen << QStringLiteral("notice %1").arg(
                            m.value("attachment").toObject().value("teamNotification").toObject().value("type").toInt(-1));
                }
            }
            return seen;
        };
        const QStringList expected{QStringLiteral("notice %1").arg(kicked ? 1 : 2), QStringLiteral("left")};
        QVERIFY2(test_support::waitFor([&] { return order(c.events) == expected; }), qPrintable(order(c.events).join(',')));
        QList<QJsonObject> entries;
        for (const auto &v : c.call("sync.inbox", {{"cursor", cursor}}).value("data").toObject().value("entries").toArray())
            entries << v.toObject();
        QCOMPARE(order(entries), expected);
    }
};

PEXO_TEST_GUILESS_MAIN(TestImTeamSync)
#include "test_im_team_sync.moc"
