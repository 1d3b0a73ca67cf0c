// The teams a device keeps, through the client's production start-up against the devserver,
// while the service holds every answer about team info and the own member record: a sign-in on
// a device that knows the account's teams shows their rows right, a row changed by a new
// message too, without asking the service; a team event changes what the device keeps (the
// next sign-in shows it); a team left is forgotten (the service is asked about it again). The
// cases run in order.

#include "test_main.h"
#include "e2e_client.h"
#include "api/nim/nim_service.h"
#include "im/im_service.h"
#include "service/biz/biz_data_provider.h"

#include <im_client.h>

#include <QJsonArray>
#include <QLoggingCategory>
#include <QtTest>

using namespace test_support;

namespace {

const QString kKeptName = QStringLiteral("设备上的群");
const QString kRenamed = QStringLiteral("改过名的群");
const QString kLeftName = QStringLiteral("要退的群");
const QString kKeptAvatar = QStringLiteral("https://img.example.com/kept-team.png");
const QStringList kTeamQuestions{QStringLiteral("team.info"), QStringLiteral("team.membersByIds")};

} // namespace

class TestE2eKeptTeams : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    QString m_kept;
    QString m_left;

    E2eClient &c() { return *m_client; }
    devserver::ImService &im() { return c().server().server().im(); }
    QString keptRow() const { return demo::team(demo::kPlayer1, m_kept); }
    QString leftRow() const { return demo::team(demo::kPlayer1, m_left); }
    int teamInfoAsked() { return im().requestCount(demo::kPlayer1, kTeamQuestions.first()); }

    bool rowShows(const QString &id, const QString &name, const QString &avatar = {}) const
    {
        const auto row = m_client->rowOf(id);
        return row && row->name == name && (avatar.isEmpty() || row->avatarUrl == avatar);
    }

    // What the client learnt of the team from the IM SDK: its info and the own role.
    static bool groupKnows(const QString &tid, const QString &name, bool admin)
    {
        const auto g = BizDataProvider::instance().getGroup(tid);
        return g && g->nimName == name && g->isMember && g->profile && g->profile->isAdmin == admin;
    }
    // The SDK answers the team's info on the device, at once.
    static bool deviceKeeps(const QString &tid)
    {
        im::Client &sdk = NimService::instance().sdk();
        return sdk.teamService().getTeamInfo(tid, im::TeamType::Normal).isReady();
    }
    static bool groupHasNoInfo(const QString &tid)
    {
        const auto g = BizDataProvider::instance().getGroup(tid);
        return !g || !g->nimName;
    }

    bool signInAsPlayer(QString *failed)
    {
        if (!c().signedInAccid().isEmpty() && !c().signOut(failed))
            return false;
        return c().signIn(demo::kPlayer1Phone, demo::kPassword, failed);
    }

    void holdTeamQuestions()
    {
        for (const QString &op : kTeamQuestions)
            im().holdAnswers(demo::kPlayer1, op);
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        const QJsonArray members{demo::kPlayer1};
        const auto kept = c().server().dev("POST", QStringLiteral("/im/team/create"),
                                           {{"owner", demo::kMerchant}, {"name", kKeptName}, {"members", members}});
        const auto left = c().server().dev("POST", QStringLiteral("/im/team/create"),
                                           {{"owner", demo::kMerchant}, {"name", kLeftName}, {"members", members}});
        QCOMPARE(kept.code(), 0);
        QCOMPARE(left.code(), 0);
        m_kept = kept.data().toObject().value("tid").toString();
        m_left = left.data().toObject().value("tid").toString();
        devserver::ImTeamUpdate avatar;
        avatar.avatar = kKeptAvatar;
        QVERIFY(im().updateTeamInfo(m_kept, demo::kMerchant, avatar));
        QVERIFY(im().setTeamMemberRole(m_kept, demo::kMerchant, demo::kPlayer1, int(im::TeamMemberRole::Manager)));
        QCOMPARE(c().sendTeamText(demo::kMerchant, m_kept, QStringLiteral("第一条")).code(), 0);
        QCOMPARE(c().sendTeamText(demo::kMerchant, m_left, QStringLiteral("第一条")).code(), 0);
    }

    void cleanupTestCase()
    {
        if (m_client && m_client->serverUp())
            im().releaseAnswers(demo::kPlayer1);
        m_client.reset();
    }

    // The first sign-in on this device: the sync brings the account's teams.
    void aSignInOnTheDevice()
    {
        QString failed;
        QVERIFY2(signInAsPlayer(&failed), qPrintable(failed));
        QVERIFY2(waitUntil([&] { return rowShows(keptRow(), kKeptName, kKeptAvatar) && rowShows(leftRow(), kLeftName); }),
                 qPrintable(c().describe()));
        QVERIFY(waitUntil([&] { return groupKnows(m_kept, kKeptName, true) && groupKnows(m_left, kLeftName, false); }));
        // The device read them all after the list.
        QVERIFY(waitUntil([&] { return deviceKeeps(m_kept) && deviceKeeps(m_left); }));
    }

    // Signed in again with the service holding every answer about team info and own
    // membership: the rows, and a row a new message changes, are answered from the device.
    void theChangedRowShowsRightWithTheServiceHeld()
    {
        holdTeamQuestions();
        const int asked = teamInfoAsked();
        QString failed;
        QVERIFY2(signInAsPlayer(&failed), qPrintable(failed));
        const QString text = QStringLiteral("新消息把这一行顶上来");
        QCOMPARE(c().sendTeamText(demo::kMerchant, m_kept, text).code(), 0);
        QVERIFY2(waitUntil([&] {
                     const auto row = c().rowOf(keptRow());
                     return row && row->line.contains(text) && c().unpinnedIndexOf(keptRow()) == 0;
                 }),
                 qPrintable(c().describe()));
        QVERIFY(waitUntil([&] { return groupKnows(m_kept, kKeptName, true) && groupKnows(m_left, kLeftName, false); }));
        QVERIFY(rowShows(keptRow(), kKeptName, kKeptAvatar));
        QCOMPARE(teamInfoAsked(), asked);
    }

    // Renamed, and the own role taken back, while signed in: the row follows, and the next
    // sign-in has both from the device, the service still held.
    void aTeamEventChangesWhatTheDeviceKeeps()
    {
        devserver::ImTeamUpdate rename;
        rename.name = kRenamed;
        QVERIFY(im().updateTeamInfo(m_kept, demo::kMerchant, rename));
        QVERIFY(im().setTeamMemberRole(m_kept, demo::kMerchant, demo::kPlayer1, int(im::TeamMemberRole::Normal)));
        QVERIFY2(waitUntil([&] { return rowShows(keptRow(), kRenamed, kKeptAvatar); }), qPrintable(c().describe()));
        const int asked = teamInfoAsked();
        QString failed;
        QVERIFY2(signInAsPlayer(&failed), qPrintable(failed));
        QVERIFY2(waitUntil([&] { return rowShows(keptRow(), kRenamed, kKeptAvatar); }), qPrintable(c().describe()));
        QVERIFY(waitUntil([&] { return groupKnows(m_kept, kRenamed, false); }));
        QCOMPARE(teamInfoAsked(), asked);
    }

    // Removed from a team: the device no longer answers for it; the next sign-in asks the
    // service (held: the client has no info of it), while the kept team is still answered.
    void aTeamLeftIsForgotten()
    {
        const QJsonObject remove{{"tid", m_left}, {"operator", demo::kMerchant}, {"remove", QJsonArray{demo::kPlayer1}}};
        QCOMPARE(c().server().dev("POST", QStringLiteral("/im/team/members"), remove).code(), 0);
        QVERIFY(waitUntil([&] {
            const auto g = BizDataProvider::instance().getGroup(m_left);
            return g && !g->isMember;
        }));
        QVERIFY(!deviceKeeps(m_left));
        QVERIFY(deviceKeeps(m_kept));
        const int asked = teamInfoAsked();
        QString failed;
        QVERIFY2(signInAsPlayer(&failed), qPrintable(failed));
        QVERIFY(waitUntil([&] { return groupKnows(m_kept, kRenamed, false); }));
        QVERIFY(waitUntil([&] { return teamInfoAsked() == asked + 1; }));
        QVERIFY(groupHasNoInfo(m_left));
        im().releaseAnswers(demo::kPlayer1);
        QVERIFY(waitUntil([&] {
            const auto g = BizDataProvider::instance().getGroup(m_left);
            return g && g->nimName == kLeftName && !g->isMember;
        }));
    }
};

PEXO_TEST_MAIN(TestE2eKeptTeams)
#include "test_e2e_kept_teams.moc"
