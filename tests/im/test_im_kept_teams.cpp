// The teams the account is in and its own member record of each, kept on the device: team info
// and the own role are answered there, with no round trip, while the service holds every answer
// to those questions; team and member events keep them, the sign-in's sync brings what changed
// while the device was away, and a team left, dismissed or kicked from is forgotten (asked of
// the service again). Another account on the same device sees none of them.

#include "test_main.h"
#include "im_test_fixture.h"

#include "im_codec.h"
#include "im_local_store.h"
#include "im_store_database.h"
#include "im_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace imtest;

namespace {

const QString kMe = QStringLiteral("me");
const QString kOwner = QStringLiteral("owner");

// Both questions a team row asks wait at the service until released: only an answer from the
// device comes at once.
void holdTeamQuestions(ImWorld &w, const QString &accid)
{
    w.service->holdAnswers(accid, QStringLiteral("team.info"));
    w.service->holdAnswers(accid, QStringLiteral("team.membersByIds"));
}

// Signed in, and the sign-in's team sync ended (a device that kept none reads them last).
bool loginWithTeams(ImWorld &w, im::Client &c, const QString &accid)
{
    QSignalSpy synced(&c.teamService(), &im::TeamService::syncFinished);
    return w.login(c, accid) && QTest::qWaitFor([&] { return synced.count() > 0; }, 1000);
}

// A second connection to the account's store file, as another program would hold it.
struct OtherConnection {
    QString name = QStringLiteral("other-connection");
    explicit OtherConnection(const QString &file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.open();
    }
    ~OtherConnection()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    bool run(const QString &sql) { return QSqlQuery(QSqlDatabase::database(name, false)).exec(sql); }
    int version()
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        return q.exec(QStringLiteral("PRAGMA user_version")) && q.next() ? q.value(0).toInt() : -1;
    }
};

QJsonObject teamRecord(int i, bool valid = true)
{
    return QJsonObject{{"teamId", QString::number(100 + i)},
                       {"name", QStringLiteral("群 %1").arg(i)},
                       {"isValidTeam", valid},
                       {"isEffective", true}};
}

QJsonObject memberRecord(int i, int role)
{
    return QJsonObject{{"teamId", QString::number(100 + i)}, {"accountId", kMe}, {"memberRole", role}};
}

// The set-aside copies of the store in its folder.
QStringList setAside(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("local-unreadable-*.sqlite")}, QDir::Files);
}

// The device's answer to a question about a team; the kept team asked for at once says the
// same (a row built from it shows what the answer would).
std::optional<im::Team> keptTeam(im::Client &c, const QString &tid)
{
    const std::optional<im::KeptTeam> atOnce = c.teamService().keptTeam(tid);
    auto task = c.teamService().getTeamInfo(tid, im::TeamType::Normal);
    if (!task.isReady()) {
        if (atOnce)
            QTest::qFail("a kept team the device does not answer", __FILE__, __LINE__);
        return std::nullopt;
    }
    const auto r = runTask(std::move(task));
    if (!r || !r->isSuccess() || !r->data)
        return std::nullopt;
    if (!atOnce || atOnce->team.name != r->data->name || atOnce->team.memberCount != r->data->memberCount
        || atOnce->team.serverExtension != r->data->serverExtension)
        QTest::qFail("the kept team is not the device's answer", __FILE__, __LINE__);
    return *r->data;
}

std::optional<im::TeamMemberRole> keptRole(im::Client &c, const QString &tid, const QString &own)
{
    const std::optional<im::KeptTeam> atOnce = c.teamService().keptTeam(tid);
    auto task = c.teamService().getTeamMemberListByIds(tid, im::TeamType::Normal, {own});
    if (!task.isReady())
        return std::nullopt;
    const auto r = runTask(std::move(task));
    if (!r || !r->isSuccess() || !r->data || r->data->size() != 1)
        return std::nullopt;
    if (!atOnce || !atOnce->ownMember || atOnce->ownMember->memberRole != r->data->first().memberRole)
        QTest::qFail("the kept own record is not the device's answer", __FILE__, __LINE__);
    return r->data->first().memberRole;
}

} // namespace

class ImKeptTeamsTest : public QObject {
    Q_OBJECT

private slots:
    void answeredOnTheDeviceAndKeptByEvents()
    {
        ImWorld w;
        w.account(kMe);
        w.account(kOwner);
        w.account(QStringLiteral("late"));
        const QString order = w.service->createTeam({kOwner, QStringLiteral("订单群"), {kMe}, {}, {}, {}, {}});
        const QString mine = w.service->createTeam({kMe, QStringLiteral("我的群"), {kOwner}, {}, {}, {}, {}});
        const QString left = w.service->createTeam({kOwner, QStringLiteral("要退的群"), {kMe}, {}, {}, {}, {}});
        const QString kicked = w.service->createTeam({kOwner, QStringLiteral("被踢的群"), {kMe}, {}, {}, {}, {}});
        const QString dismissed = w.service->createTeam({kOwner, QStringLiteral("解散的群"), {kMe}, {}, {}, {}, {}});
        auto &c = w.client();
        QVERIFY(loginWithTeams(w, c, kMe));
        holdTeamQuestions(w, kMe);

        // From the sign-in's sync.
        const auto kept = keptTeam(c, order);
        QVERIFY(kept);
        QCOMPARE(kept->name, QStringLiteral("订单群"));
        QCOMPARE(kept->memberCount, 2);
        QVERIFY(kept->isValidTeam && kept->isEffective);
        QCOMPARE(keptRole(c, order, kMe), im::TeamMemberRole::Normal);
        QCOMPARE(keptRole(c, mine, kMe), im::TeamMemberRole::Owner);

        // Team info changes.
        devserver::ImTeamUpdate update;
        update.name = QStringLiteral("改名的订单群");
        update.announcement = QStringLiteral("新公告");
        update.avatar = QStringLiteral("http://127.0.0.1/a.png");
        update.chatBannedMode = 1;
        QVERIFY(w.service->updateTeamInfo(order, kOwner, update));
        QVERIFY(w.service->setTeamServerExtension(order, QStringLiteral("{\"orderNo\":\"PX1\",\"orderStatus\":3}")));
        QVERIFY(w.service->addTeamMembers(order, kOwner, {QStringLiteral("late")}));
        QTRY_COMPARE_WITH_TIMEOUT(keptTeam(c, order).value_or(im::Team{}).serverExtension,
                                  QStringLiteral("{\"orderNo\":\"PX1\",\"orderStatus\":3}"), 1000);
        const auto renamed = keptTeam(c, order);
        QVERIFY(renamed);
        QCOMPARE(renamed->name, QStringLiteral("改名的订单群"));
        QCOMPARE(renamed->announcement, QStringLiteral("新公告"));
        QCOMPARE(renamed->avatar.value_or(QString()), QStringLiteral("http://127.0.0.1/a.png"));
        QCOMPARE(renamed->chatBannedMode, im::TeamChatBannedMode::BannedNormal);
        QCOMPARE(renamed->memberCount, 3);

        // The own role: made manager, then the owner hands the team over.
        QVERIFY(w.service->setTeamMemberRole(order, kOwner, kMe, 2));
        QTRY_COMPARE_WITH_TIMEOUT(keptRole(c, order, kMe), im::TeamMemberRole::Manager, 1000);
        QVERIFY(w.service->setTeamMemberRole(order, kOwner, kMe, 0));
        QTRY_COMPARE_WITH_TIMEOUT(keptRole(c, order, kMe), im::TeamMemberRole::Normal, 1000);
        QVERIFY(w.service->transferTeamOwner(order, kMe));
        QTRY_COMPARE_WITH_TIMEOUT(keptRole(c, order, kMe), im::TeamMemberRole::Owner, 1000);

        // Left, kicked, dismissed: forgotten, so asked of the service (whose answers wait).
        QSignalSpy left_(&c.teamService(), &im::TeamService::teamLeft);
        QSignalSpy dismissed_(&c.teamService(), &im::TeamService::teamDismissed);
        QVERIFY(w.service->leaveTeam(left, kMe));
        QVERIFY(w.service->removeTeamMembers(kicked, kOwner, {kMe}));
        QVERIFY(w.service->dismissTeam(dismissed, kOwner));
        QTRY_VERIFY_WITH_TIMEOUT(left_.count() == 2 && dismissed_.count() == 1, 1000);
        // Not one question so far.
        QCOMPARE(w.service->requestCount(kMe, QStringLiteral("team.info")), 0);
        QCOMPARE(w.service->requestCount(kMe, QStringLiteral("team.membersByIds")), 0);
        for (const QString &gone : {left, kicked, dismissed}) {
            QVERIFY(!keptTeam(c, gone));
            QVERIFY(!keptRole(c, gone, kMe));
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.service->requestCount(kMe, QStringLiteral("team.info")), 3, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(w.service->requestCount(kMe, QStringLiteral("team.membersByIds")), 3, 1000);
        auto fetched = c.teamService().getTeamInfo(left, im::TeamType::Normal);
        w.service->releaseAnswers(kMe);
        const auto answer = runTask(std::move(fetched));
        QVERIFY(answer && answer->isSuccess());
        QVERIFY(!answer->data->isValidTeam);
    }

    // Joined while signed in: the event brings the team and the own record; a team the device
    // never knew is fetched.
    void teamsJoinedLaterAndTeamsNeverKnown()
    {
        ImWorld w;
        w.account(kMe);
        w.account(kOwner);
        const QString other = w.service->createTeam({kOwner, QStringLiteral("别人的群"), {}, {}, {}, {}, {}});
        auto &c = w.client();
        QVERIFY(loginWithTeams(w, c, kMe));
        holdTeamQuestions(w, kMe);
        const QString created = w.service->createTeam({kMe, QStringLiteral("新建的群"), {}, {}, {}, {}, {}});
        QVERIFY(w.service->addTeamMembers(other, kOwner, {kMe}));
        QTRY_VERIFY_WITH_TIMEOUT(keptTeam(c, created) && keptTeam(c, other), 1000);
        QCOMPARE(keptTeam(c, other)->memberCount, 2);
        QCOMPARE(keptRole(c, created, kMe), im::TeamMemberRole::Owner);
        QCOMPARE(keptRole(c, other, kMe), im::TeamMemberRole::Normal);
        // Another member's record is the service's to tell.
        QVERIFY(!c.teamService().getTeamMemberListByIds(other, im::TeamType::Normal, {kOwner}).isReady());
        QVERIFY(!c.teamService().getTeamInfo(QStringLiteral("99999999"), im::TeamType::Normal).isReady());
        w.service->releaseAnswers(kMe);
        spin();
    }

    // Signed out, changes happen, signed in again on the same device with the service holding
    // the team questions: the device answers with what changed while it was away; another
    // account signed in on that device sees none of the first one's teams.
    void theDeviceAcrossSignInsAndAccounts()
    {
        QTemporaryDir device;
        ImWorld w;
        w.account(kMe);
        w.account(kOwner);
        w.account(QStringLiteral("other"));
        const QString order = w.service->createTeam({kOwner, QStringLiteral("订单群"), {kMe}, {}, {}, {}, {}});
        const QString left = w.service->createTeam({kOwner, QStringLiteral("退出的群"), {kMe}, {}, {}, {}, {}});
        {
            auto &c = w.client(im::ClientType::PC, device.path());
            QVERIFY(loginWithTeams(w, c, kMe));
            QVERIFY(keptTeam(c, order));
            QVERIFY(runTask(c.loginService().logout()));
        }
        devserver::ImTeamUpdate update;
        update.name = QStringLiteral("离线时改名");
        QVERIFY(w.service->updateTeamInfo(order, kOwner, update));
        QVERIFY(w.service->setTeamMemberRole(order, kOwner, kMe, 2));
        QVERIFY(w.service->leaveTeam(left, kMe));

        auto &again = w.client(im::ClientType::PC, device.path());
        holdTeamQuestions(w, kMe);
        QVERIFY(loginWithTeams(w, again, kMe));
        const auto renamed = keptTeam(again, order);
        QVERIFY(renamed);
        QCOMPARE(renamed->name, QStringLiteral("离线时改名"));
        QCOMPARE(keptRole(again, order, kMe), im::TeamMemberRole::Manager);
        QVERIFY(!keptTeam(again, left));
        // All of them once, on the first sign-in; then what changed, with the main data.
        QCOMPARE(w.service->requestCount(kMe, QStringLiteral("sync.teams")), 1);
        QVERIFY(runTask(again.loginService().logout()));
        w.service->releaseAnswers(kMe);

        auto &stranger = w.client(im::ClientType::PC, device.path());
        QVERIFY(loginWithTeams(w, stranger, QStringLiteral("other")));
        QVERIFY(!keptTeam(stranger, order));
        const auto asked = runTask(stranger.teamService().getTeamInfo(order, im::TeamType::Normal));
        QVERIFY(asked && !asked->isSuccess());
    }

    // The writes go in batches: a team event waits in memory (answered from there) and goes to
    // the disk with the others a little later, in one transaction; the store's end writes the
    // rest, and the device knows them at its next start.
    void writtenInBatches()
    {
        QTemporaryDir dir;
        auto clock = std::make_shared<FakeScheduler>();
        const auto team = [](int i, bool valid = true) {
            return QJsonObject{{"teamId", QString::number(100 + i)},
                               {"name", QStringLiteral("群 %1").arg(i)},
                               {"isValidTeam", valid},
                               {"isEffective", true}};
        };
        const auto member = [](int i, int role) {
            return QJsonObject{{"teamId", QString::number(100 + i)}, {"accountId", kMe}, {"memberRole", role}};
        };
        {
            im::detail::LocalStore store(dir.path(), kMe, clock);
            store.setCursor(41);
            QJsonArray list;
            for (int i = 0; i < 1200; ++i)
                list.append(QJsonObject{{"team", team(i)}, {"member", member(i, 0)}});
            store.teams().takeSync(QJsonObject{{"full", true}, {"list", list}});
            QCOMPARE(store.teams().waiting(), 1200);
            QCOMPARE(store.teams().team("100")->name, QStringLiteral("群 0"));
            clock->advance(im::detail::TeamStore::kWriteAfterMs - 1);
            QCOMPARE(store.teams().waiting(), 1200);
            clock->advance(1);
            QCOMPARE(store.teams().waiting(), 0);
            QCOMPARE(store.teams().syncedTo(), 41);

            store.setCursor(42);
            store.teams().keepOwnMember(member(1, 2));
            store.teams().keep(team(2, false));
            store.teams().forget(QStringLiteral("103"));
            store.teams().keep(team(5000));
            QCOMPARE(store.teams().waiting(), 4);
            QCOMPARE(store.teams().ownMember("101")->memberRole, im::TeamMemberRole::Manager);
            QVERIFY(!store.teams().team("102"));
            QVERIFY(!store.teams().team("103"));
            QVERIFY(store.teams().team("5100"));
            QVERIFY(!store.teams().ownMember("5100"));
            // A member record of a team not kept is not kept either.
            store.teams().keepOwnMember(member(9000, 1));
            QVERIFY(!store.teams().ownMember("9100"));
        }
        im::detail::LocalStore reopened(dir.path(), kMe);
        QCOMPARE(reopened.teams().syncedTo(), 42);
        QCOMPARE(reopened.teams().ownMember("101")->memberRole, im::TeamMemberRole::Manager);
        QCOMPARE(reopened.teams().ownMember("100")->memberRole, im::TeamMemberRole::Normal);
        QVERIFY(!reopened.teams().team("102"));
        QVERIFY(!reopened.teams().team("103"));
        QCOMPARE(reopened.teams().team("1299")->name, QStringLiteral("群 1199"));
        // A whole list again: what it does not name is gone.
        reopened.teams().takeSync(QJsonObject{{"full", true}, {"list", QJsonArray{QJsonObject{{"team", team(7)}}}}});
        reopened.teams().flush();
        QVERIFY(reopened.teams().team("107"));
        QVERIFY(!reopened.teams().ownMember("107"));
        QVERIFY(!reopened.teams().team("100"));
    }

    // Events kept while a sync's answer was on its way, or taken up after it: told again over
    // the answer, whatever it says of their teams.
    void eventsAroundTheAnswerStay()
    {
        QTemporaryDir dir;
        const auto team = [](int i, const QString &name, bool valid = true) {
            return QJsonObject{{"teamId", QString::number(100 + i)}, {"name", name}, {"isValidTeam", valid},
                               {"isEffective", true}};
        };
        const auto member = [](int i, int role) {
            return QJsonObject{{"teamId", QString::number(100 + i)}, {"accountId", kMe}, {"memberRole", role}};
        };
        im::detail::LocalStore store(dir.path(), kMe);
        store.teams().beginSync();
        store.teams().keep(team(1, QStringLiteral("新名")));
        store.teams().keepOwnMember(member(2, 2)); // of a team the answer brings
        store.teams().keep(team(3, QStringLiteral("刚加入")), member(3, 0));
        store.teams().forget(QStringLiteral("104"));
        QJsonArray list;
        for (int i = 1; i <= 4; ++i) {
            if (i != 3)
                list.append(QJsonObject{{"team", team(i, QStringLiteral("旧名"))}, {"member", member(i, 0)}});
        }
        store.teams().takeSync(QJsonObject{{"full", true}, {"list", list}});
        QCOMPARE(store.teams().team("101")->name, QStringLiteral("新名"));
        QCOMPARE(store.teams().ownMember("101")->memberRole, im::TeamMemberRole::Normal);
        QCOMPARE(store.teams().ownMember("102")->memberRole, im::TeamMemberRole::Manager);
        QCOMPARE(store.teams().team("103")->name, QStringLiteral("刚加入"));
        QVERIFY(!store.teams().team("104"));

        // Once taken, the answer is the events' base no more.
        store.teams().keep(team(1, QStringLiteral("再改")));
        store.teams().takeSync(QJsonObject{{"full", false}, {"list", QJsonArray{QJsonObject{{"team", team(1, QStringLiteral("服务的"))}}}}});
        QCOMPARE(store.teams().team("101")->name, QStringLiteral("服务的"));
        // An answer that never came: what events told meanwhile is not told again over a later one.
        store.teams().beginSync();
        store.teams().forget(QStringLiteral("102"));
        store.teams().abandonSync();
        store.teams().takeSync(QJsonObject{{"full", false}, {"list", QJsonArray{QJsonObject{{"team", team(2, QStringLiteral("旧名"))}}}}});
        QVERIFY(store.teams().team("102"));
    }

    // An answer in pages, each written before the next comes: the first page replaces every row,
    // the events told meanwhile stay over it and over the later page that lists their team; the
    // cursor is written with the end, not before (a device cut off between two pages, its rows
    // replaced in part, reads them all again).
    void anAnswerInPages()
    {
        QTemporaryDir dir;
        const auto team = [](int i, const QString &name) {
            return QJsonObject{{"teamId", QString::number(100 + i)}, {"name", name}, {"isValidTeam", true},
                               {"isEffective", true}};
        };
        const auto member = [](int i, int role) {
            return QJsonObject{{"teamId", QString::number(100 + i)}, {"accountId", kMe}, {"memberRole", role}};
        };
        const auto page = [&](int from, int to) {
            QJsonArray list;
            for (int i = from; i < to; ++i)
                list.append(QJsonObject{{"team", team(i, QStringLiteral("旧名"))}, {"member", member(i, 0)}});
            return QJsonObject{{"full", true}, {"list", list}};
        };
        {
            im::detail::LocalStore store(dir.path(), kMe);
            store.setCursor(7);
            store.teams().takeSync(QJsonObject{{"full", true}, {"list", QJsonArray{QJsonObject{{"team", team(99, QStringLiteral("退了"))}}}}});
        }
        im::detail::LocalStore store(dir.path(), kMe);
        QCOMPARE(store.teams().syncedTo(), 7);
        store.setCursor(9);
        store.teams().beginSync();
        store.teams().keep(team(5, QStringLiteral("新名")));  // of the second page
        store.teams().keepOwnMember(member(6, 2));              // of the second page, before it came
        store.teams().forget(QStringLiteral("101"));            // of the first page
        store.teams().keep(team(50, QStringLiteral("刚加入")), member(50, 0)); // of no page
        store.teams().takePage(page(0, 4));
        store.teams().flush();
        QCOMPARE(store.teams().waiting(), 0);
        QCOMPARE(store.teams().syncedTo(), -1);
        QCOMPARE(store.teams().team("100")->name, QStringLiteral("旧名"));
        QVERIFY(!store.teams().team("101"));
        QCOMPARE(store.teams().team("105")->name, QStringLiteral("新名"));
        store.teams().keep(team(2, QStringLiteral("页间改名"))); // between two pages, of one taken
        store.teams().takePage(page(4, 8));
        store.teams().flush();
        QCOMPARE(store.teams().syncedTo(), -1);
        QCOMPARE(store.teams().team("100")->name, QStringLiteral("旧名")); // the later page adds to the first
        QCOMPARE(store.teams().team("102")->name, QStringLiteral("页间改名"));
        QCOMPARE(store.teams().team("105")->name, QStringLiteral("新名"));
        QCOMPARE(store.teams().ownMember("105")->memberRole, im::TeamMemberRole::Normal);
        QCOMPARE(store.teams().ownMember("106")->memberRole, im::TeamMemberRole::Manager);
        store.teams().endSync();
        store.teams().flush();
        QCOMPARE(store.teams().syncedTo(), 9);
        QVERIFY(!store.teams().team("199")); // on the disk, listed by no page
        QVERIFY(!store.teams().team("101"));
        QCOMPARE(store.teams().team("150")->name, QStringLiteral("刚加入"));
        QCOMPARE(store.teams().ownMember("150")->memberRole, im::TeamMemberRole::Normal);
        QCOMPARE(store.teams().team("107")->name, QStringLiteral("旧名"));
        // After the end, the pages are the events' base no more.
        store.teams().keep(team(3, QStringLiteral("之后")));
        store.teams().takeSync(QJsonObject{{"full", false}, {"list", QJsonArray{QJsonObject{{"team", team(3, QStringLiteral("服务的"))}}}}});
        QCOMPARE(store.teams().team("103")->name, QStringLiteral("服务的"));
    }

    // A device that keeps none reads them all in pages of the sync's size, and keeps every one.
    void aDeviceThatKeepsNoneReadsThemInPages()
    {
        QTemporaryDir device;
        ImWorld w;
        w.account(kMe);
        w.account(kOwner);
        QStringList teams;
        const int count = 2 * im::detail::Sync::kTeamSyncPage + 1;
        for (int i = 0; i < count; ++i)
            teams << w.service->createTeam({kOwner, QStringLiteral("群%1").arg(i), {kMe}, {}, {}, {}, {}});
        const QString other = w.service->createTeam({kOwner, QStringLiteral("别人的群"), {}, {}, {}, {}, {}});
        auto &c = w.client(im::ClientType::PC, device.path());
        holdTeamQuestions(w, kMe);
        QVERIFY(loginWithTeams(w, c, kMe));
        QCOMPARE(w.service->requestCount(kMe, QStringLiteral("sync.teams")), 3);
        for (const QString &tid : {teams.first(), teams.at(count / 2), teams.last()}) {
            QVERIFY(keptTeam(c, tid));
            QCOMPARE(keptRole(c, tid, kMe), im::TeamMemberRole::Normal);
        }
        QVERIFY(!c.teamService().keptTeam(other));
        w.service->releaseAnswers(kMe);
    }

    // A session cut short (its cursor moved on, team changes of it lost with the program): the
    // next syncs ask for the teams changed after the last whole write, until one brought them.
    void aSessionCutShortIsAskedForAgain()
    {
        QTemporaryDir dir;
        QString folder;
        {
            im::detail::LocalStore store(dir.path(), kMe);
            folder = store.folder();
            store.setCursor(10);
            store.teams().takeSync(QJsonObject{{"full", true}, {"list", QJsonArray{}}});
        }
        {
            QFile cursor(folder + "/cursor");
            QVERIFY(cursor.open(QIODevice::WriteOnly | QIODevice::Truncate));
            cursor.write("20\n");
        }
        for (int session = 0; session < 2; ++session) {
            im::detail::LocalStore store(dir.path(), kMe);
            QCOMPARE(store.cursor(), 20);
            QCOMPARE(store.teams().syncedTo(), 10);
        }
        {
            im::detail::LocalStore store(dir.path(), kMe);
            store.teams().takeSync(QJsonObject{{"full", false}, {"list", QJsonArray{}}});
        }
        im::detail::LocalStore store(dir.path(), kMe);
        QCOMPARE(store.teams().syncedTo(), 20);
    }

    // Another connection holds the store's write lock: a team left while the batch fails is
    // answered as left (from memory), and the batch goes again once the lock is free, with the
    // sync mark; a local message written meanwhile goes too. What the end could not write is
    // asked for again from the last whole mark.
    void aFailedWriteIsKeptAndWrittenAgain()
    {
        QTemporaryDir dir;
        auto clock = std::make_shared<FakeScheduler>();
        QString folder;
        im::Message local;
        local.messageClientId = QStringLiteral("local-1");
        local.conversationId = kMe + QStringLiteral("|1|peer");
        local.createTime = 5;
        {
            im::detail::LocalStore store(dir.path(), kMe, clock);
            folder = store.folder();
            store.setCursor(10);
            store.teams().takeSync(QJsonObject{
                {"full", true},
                {"list", QJsonArray{QJsonObject{{"team", teamRecord(1)}, {"member", memberRecord(1, 0)}},
                                    QJsonObject{{"team", teamRecord(2)}, {"member", memberRecord(2, 0)}}}}});
            store.teams().flush();
            QCOMPARE(store.teams().syncedTo(), 10);

            OtherConnection other(folder + "/local.sqlite");
            QVERIFY(other.run("BEGIN IMMEDIATE"));
            store.setCursor(11);
            store.teams().forget(QStringLiteral("102"));
            store.putLocalMessage(local);
            clock->advance(im::detail::TeamStore::kWriteAfterMs);
            QCOMPARE(store.teams().waiting(), 1);
            QVERIFY(!store.teams().team("102"));
            QVERIFY(!store.teams().ownMember("102"));
            QVERIFY(store.teams().team("101"));
            QCOMPARE(store.teams().syncedTo(), 10);

            QVERIFY(other.run("ROLLBACK"));
            clock->advance(im::detail::StoreDatabase::kWriteAgainAfterMs);
            QCOMPARE(store.teams().waiting(), 0);
            QCOMPARE(store.teams().syncedTo(), 11);
            QVERIFY(!store.teams().team("102"));
        }
        {
            OtherConnection other(folder + "/local.sqlite"); // outlives the store
            im::detail::LocalStore reopened(dir.path(), kMe, clock);
            QCOMPARE(reopened.teams().syncedTo(), 11);
            QVERIFY(!reopened.teams().team("102"));
            QVERIFY(reopened.teams().team("101"));
            QVERIFY(reopened.localMessage(local.messageClientId));

            // Still held when the store ends: the disk keeps its last whole mark, so the next
            // sync asks for what changed after it.
            QVERIFY(other.run("BEGIN IMMEDIATE"));
            reopened.setCursor(12);
            reopened.teams().forget(QStringLiteral("101"));
            reopened.removeLocalMessage(local.messageClientId);
        }
        im::detail::LocalStore again(dir.path(), kMe, clock);
        QCOMPARE(again.teams().syncedTo(), 11);
        QCOMPARE(again.cursor(), 12);
    }

    // A row that does not read as its team (not JSON, or another team's) is not answered as a
    // team: it is forgotten, asked of the service, and the next sync reads every team again.
    void aRowThatDoesNotReadIsAskedOfTheService()
    {
        QTemporaryDir dir;
        QString folder;
        {
            im::detail::LocalStore store(dir.path(), kMe);
            folder = store.folder();
            store.setCursor(10);
            QJsonArray list;
            for (int i = 1; i <= 3; ++i)
                list.append(QJsonObject{{"team", teamRecord(i)}, {"member", memberRecord(i, 0)}});
            store.teams().takeSync(QJsonObject{{"full", true}, {"list", list}});
        }
        {
            OtherConnection other(folder + "/local.sqlite");
            QVERIFY(other.run("UPDATE teams SET team = 'not a record' WHERE team_id = '101'"));
            QVERIFY(other.run("UPDATE teams SET member = '{\"teamId\":\"999\"}' WHERE team_id = '102'"));
        }
        {
            im::detail::LocalStore store(dir.path(), kMe);
            QCOMPARE(store.teams().syncedTo(), 10);
            QVERIFY(!store.teams().team("101"));
            QVERIFY(!store.teams().ownMember("102"));
            QVERIFY(store.teams().team("103"));
            QCOMPARE(store.teams().ownMember("103")->memberRole, im::TeamMemberRole::Normal);
        }
        im::detail::LocalStore store(dir.path(), kMe);
        QCOMPARE(store.teams().syncedTo(), -1);
        QVERIFY(!store.teams().team("101"));
    }

    // A team taken with its own member record, as a row built from it takes it, costs one read of
    // its row: both records at once, the one that waits in memory not read again; a row whose
    // record does not read answers none and is forgotten.
    void aKeptTeamTakesOneReadOfItsRow()
    {
        QTemporaryDir dir;
        QString folder;
        {
            im::detail::LocalStore store(dir.path(), kMe);
            folder = store.folder();
            QJsonArray list;
            for (int i = 1; i <= 3; ++i)
                list.append(QJsonObject{{"team", teamRecord(i)}, {"member", memberRecord(i, i == 3 ? 2 : 0)}});
            store.teams().takeSync(QJsonObject{{"full", true}, {"list", list}});
        }
        {
            OtherConnection other(folder + "/local.sqlite");
            QVERIFY(other.run("UPDATE teams SET member = 'not a record' WHERE team_id = '102'"));
        }
        im::detail::LocalStore store(dir.path(), kMe);
        im::detail::TeamStore &teams = store.teams();
        qsizetype before = teams.rowReads();
        const auto reads = [&] { return teams.rowReads() - std::exchange(before, teams.rowReads()); };
        const std::optional<im::KeptTeam> third = teams.keptTeam("103");
        QVERIFY(third && third->ownMember);
        QCOMPARE(third->team.name, QStringLiteral("群 3"));
        QCOMPARE(third->ownMember->memberRole, im::TeamMemberRole::Manager);
        QCOMPARE(reads(), 1);
        teams.keep(QJsonObject{{"teamId", "101"}, {"name", QStringLiteral("改名")}, {"isValidTeam", true}});
        const std::optional<im::KeptTeam> first = teams.keptTeam("101");
        QVERIFY(first && first->ownMember);
        QCOMPARE(first->team.name, QStringLiteral("改名"));
        QCOMPARE(reads(), 1); // the own record from the disk, under the team that waits
        teams.keep(QJsonObject{{"teamId", "101"}, {"name", QStringLiteral("又改")}, {"isValidTeam", true}},
                   memberRecord(1, 1));
        QCOMPARE(teams.keptTeam("101")->ownMember->memberRole, im::TeamMemberRole::Owner);
        QCOMPARE(reads(), 0);
        QVERIFY(!teams.keptTeam("102"));
        QVERIFY(!teams.team("102"));
        QVERIFY(!teams.keptTeam("104"));
    }

    // A read that keeps failing (its table gone) is answered by the service and logged once.
    void aFailingReadIsLoggedOnce()
    {
        QTemporaryDir dir;
        QString folder;
        {
            im::detail::LocalStore store(dir.path(), kMe);
            folder = store.folder();
            store.teams().takeSync(QJsonObject{{"full", true}, {"list", QJsonArray{QJsonObject{{"team", teamRecord(1)}}}}});
        }
        im::detail::LocalStore store(dir.path(), kMe);
        {
            OtherConnection other(folder + "/local.sqlite");
            QVERIFY(other.run("DROP TABLE teams"));
        }
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
            if (type == QtWarningMsg)
                warnings << m;
        });
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!store.teams().team("101"));
            QVERIFY(!store.teams().ownMember("101"));
        }
        qInstallMessageHandler(before);
        QCOMPARE(warnings.size(), 1);
    }

    void aStoreThatCannotBeReadIsRebuilt_data()
    {
        QTest::addColumn<QByteArray>("damage"); // what the file holds, or "version" for a newer version's
        QTest::newRow("not a database") << QByteArray(4096, 'x');
        QTest::newRow("a cut-off header") << QByteArray("SQLite format 3\0\x10\x00\x01\x01", 21);
        QTest::newRow("of a newer version") << QByteArray("version");
    }
    // Set aside (kept beside, not removed) and made anew: the sign-in's sync reads every team
    // from the service, and the device answers them again.
    void aStoreThatCannotBeReadIsRebuilt()
    {
        QFETCH(QByteArray, damage);
        QTemporaryDir device;
        ImWorld w;
        w.account(kMe);
        w.account(kOwner);
        const QString order = w.service->createTeam({kOwner, QStringLiteral("订单群"), {kMe}, {}, {}, {}, {}});
        QString folder;
        {
            auto &c = w.client(im::ClientType::PC, device.path());
            QVERIFY(loginWithTeams(w, c, kMe));
            QVERIFY(keptTeam(c, order));
            QVERIFY(runTask(c.loginService().logout()));
            im::detail::LocalStore store(device.path(), kMe);
            folder = store.folder();
        }
        if (damage == "version") {
            OtherConnection other(folder + "/local.sqlite");
            QVERIFY(other.run("PRAGMA user_version = 99"));
        } else {
            QFile file(folder + "/local.sqlite");
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damage);
        }
        QVERIFY(setAside(folder).isEmpty());

        auto &again = w.client(im::ClientType::PC, device.path());
        holdTeamQuestions(w, kMe);
        QVERIFY(loginWithTeams(w, again, kMe));
        QCOMPARE(w.service->requestCount(kMe, QStringLiteral("sync.teams")), 2);
        w.clock->advance(im::detail::TeamStore::kWriteAfterMs); // from the disk, not the batch waiting for it
        const auto kept = keptTeam(again, order);
        QVERIFY(kept);
        QCOMPARE(kept->name, QStringLiteral("订单群"));
        QCOMPARE(setAside(folder).size(), 1);
        QVERIFY(runTask(again.loginService().logout()));
        w.service->releaseAnswers(kMe);
        OtherConnection rebuilt(folder + "/local.sqlite");
        QCOMPARE(rebuilt.version(), im::detail::StoreDatabase::kVersion);
    }

    // A file that cannot be opened at all (its name taken by a folder): the store lives in
    // memory for the session, and still answers the teams the sync brought.
    void aStoreThatCannotBeOpenedLivesInMemory()
    {
        QTemporaryDir dir;
        QString folder;
        {
            im::detail::LocalStore store(dir.path(), kMe);
            folder = store.folder();
        }
        QVERIFY(QFile::remove(folder + "/local.sqlite"));
        QVERIFY(QDir(folder).mkdir("local.sqlite"));
        im::detail::LocalStore store(dir.path(), kMe);
        QVERIFY(store.isOpen());
        store.teams().takeSync(QJsonObject{{"full", true}, {"list", QJsonArray{QJsonObject{{"team", teamRecord(1)}}}}});
        store.teams().flush();
        QVERIFY(store.teams().team("101"));
        QVERIFY(QFileInfo(folder + "/local.sqlite").isDir());
    }

    // A store of an earlier version (before it had a version, and before it kept teams) is
    // brought to this one: its local messages and cursor stay, and the new tables work.
    void anOldStoreIsMigrated()
    {
        QTemporaryDir dir;
        QString folder;
        {
            im::detail::LocalStore store(dir.path(), kMe);
            folder = store.folder();
        }
        QVERIFY(QFile::remove(folder + "/local.sqlite"));
        QFile::remove(folder + "/cursor");
        im::Message local;
        local.messageClientId = QStringLiteral("kept-from-before");
        local.conversationId = kMe + QStringLiteral("|1|peer");
        local.createTime = 5;
        local.text = QStringLiteral("旧的");
        {
            OtherConnection old(folder + "/local.sqlite");
            QVERIFY(old.run("CREATE TABLE local_messages (client_id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,"
                            " create_time INTEGER NOT NULL, body TEXT NOT NULL)"));
            QVERIFY(old.run("CREATE TABLE local_extensions (client_id TEXT PRIMARY KEY, value TEXT NOT NULL)"));
            QVERIFY(old.run("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
            QVERIFY(old.run("INSERT INTO meta VALUES ('cursor', '7')"));
            QVERIFY(old.run(QStringLiteral("INSERT INTO local_messages VALUES ('%1', '%2', 5, '%3')")
                                .arg(local.messageClientId, local.conversationId,
                                     QString::fromUtf8(QJsonDocument(im::codec::toJson(local)).toJson(QJsonDocument::Compact)))));
            QCOMPARE(old.version(), 0);
        }
        {
            im::detail::LocalStore store(dir.path(), kMe);
            QCOMPARE(store.cursor(), 7);
            const auto kept = store.localMessage(local.messageClientId);
            QVERIFY(kept);
            QCOMPARE(kept->text, QStringLiteral("旧的"));
            QCOMPARE(store.teams().syncedTo(), -1);
            store.teams().takeSync(QJsonObject{{"full", true}, {"list", QJsonArray{QJsonObject{{"team", teamRecord(1)}}}}});
            store.keepUnsentClears({{local.conversationId, 5}});
        }
        QCOMPARE(OtherConnection(folder + "/local.sqlite").version(), im::detail::StoreDatabase::kVersion);
        im::detail::LocalStore store(dir.path(), kMe);
        QVERIFY(store.teams().team("101"));
        QCOMPARE(store.unsentClears().value(local.conversationId), 5);
        QVERIFY(setAside(folder).isEmpty());
    }
};

PEXO_TEST_GUILESS_MAIN(ImKeptTeamsTest)
#include "test_im_kept_teams.moc"
