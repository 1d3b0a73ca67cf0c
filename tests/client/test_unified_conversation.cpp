/*
 * Checks the model that UnifiedConversation::fromNIM builds from an IM conversation record and the
 * cached user and team data. The conversation id decides between a p2p and a team model, or none.
 * IM events and backend profiles enter through f.biz, and the tests then read the merged result
 * from the model's getters or build a second model and compare the two. Equality depends on which
 * record a model was built from and on values taken at that time, whereas the team getters follow
 * later changes. The last tests use the merged user and group records directly, without a
 * conversation.
 */
#include "test_main.h"
#include <QTest>

#include "biz_fixture.h"
#include "service/biz/unified_conversation.h"

namespace {

// Makes a new record on every call, which matters because models built from different records are
// unequal even with the same content. An absent name (nullopt) and an empty one are different
// inputs.
std::shared_ptr<const im::Conversation> conv(const QString &id, std::optional<QString> name = std::nullopt,
                                             std::optional<QString> avatar = std::nullopt)
{
    auto c = std::make_shared<im::Conversation>();
    c->conversationId = id;
    c->name = std::move(name);
    c->avatar = std::move(avatar);
    return c;
}

} // namespace

// Tests that need cached data make their own BizFixture and fill it through the same calls that
// deliver events and profiles.
class TestUnifiedConversation : public QObject {
    Q_OBJECT
private slots:
    void fromNimKinds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("kind"); // -1 none, 0 p2p, 1 team
        // A usable id has three parts split by "|", with the type in the middle: 1 gives p2p, 2
        // and 3 give a team. Too few parts, a type that is no number or another number such as 4
        // give no model.
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("two parts") << "me|1" << -1;
        QTest::newRow("non-numeric type") << "me|x|b" << -1;
        QTest::newRow("other type") << "me|4|b" << -1;
        QTest::newRow("p2p") << "me|1|b" << 0;
        QTest::newRow("team") << "me|2|t" << 1;
        QTest::newRow("super team") << "me|3|t" << 1;
    }

    void fromNimKinds()
    {
        QFETCH(QString, id);
        QFETCH(int, kind);
        BizFixture f;
        const auto m = UnifiedConversation::fromNIM(conv(id), *f.biz);
        // A null result is the expected answer for kind -1; the early return below keeps the
        // remaining lines from using it.
        QCOMPARE(bool(m), kind >= 0);
        if (!m)
            return;
        // This comparison also makes the cast below valid: kind 0 is a P2PConversation. No event
        // about user b has arrived, so its version is still 0.
        QCOMPARE(m->isTeam(), kind == 1);
        if (kind == 0)
            QCOMPARE(static_cast<P2PConversation &>(*m).userVersion, quint64(0));
    }

    void p2pEqualityFollowsUserVersion()
    {
        BizFixture f;
        // One record is used for a, b and after, so a difference between them cannot come from the
        // record itself.
        const auto c = conv("me|1|b");
        auto a = UnifiedConversation::fromNIM(c, *f.biz);
        auto b = UnifiedConversation::fromNIM(c, *f.biz);
        QVERIFY(*a == *b);
        b->sortTime = 123; // not compared
        QVERIFY(*a == *b);
        im::User bob;
        bob.accountId = "b";
        bob.name = QString("Bob");
        // The event raises the version of user b. Model a keeps the version it was built with and
        // so differs from the model built next.
        f.biz->onNimUserChanged({bob});
        auto after = UnifiedConversation::fromNIM(c, *f.biz);
        QVERIFY(*a != *after);
        // a newly delivered record is a different model even with the same content
        auto other = UnifiedConversation::fromNIM(conv("me|1|b"), *f.biz);
        QVERIFY(*after != *other);
    }

    void teamEqualityFollowsOrderAndMention()
    {
        BizFixture f;
        const auto c = conv("me|2|t");
        f.biz->upsertOrderSummary("me|2|t", QString("O1"), 1);
        auto before = UnifiedConversation::fromNIM(c, *f.biz);
        QVERIFY(*before == *UnifiedConversation::fromNIM(c, *f.biz));
        // A missing order number with a new status updates the existing summary and does not
        // replace it.
        f.biz->upsertOrderSummary("me|2|t", std::nullopt, 3);
        auto after = UnifiedConversation::fromNIM(c, *f.biz);
        auto &t1 = static_cast<TeamConversation &>(*before);
        auto &t2 = static_cast<TeamConversation &>(*after);
        // Both models share one summary, so comparing its content could not tell them apart. They
        // can differ only in values taken when each was built, such as orderStatus, now 3.
        QCOMPARE(t1.order.get(), t2.order.get()); // the same shared summary
        QVERIFY(*before != *after);
        QCOMPARE(t2.orderStatus, std::optional<int>(3));

        im::Message m;
        m.messageType = im::MessageType::Text;
        m.conversationId = "me|2|t";
        m.senderId = "u";
        // The at_all flag in the extension makes this a mention of everyone. The message changes
        // what a newly built model holds, while after stays as it was.
        m.serverExtension = R"({"at_all":true})";
        f.biz->onReceiveMessages({m});
        QVERIFY(*after != *UnifiedConversation::fromNIM(c, *f.biz));
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("id");
        // The dash marks a missing value because the empty string is a case of its own: an empty
        // IM name is passed over in favour of the next source.
        QTest::addColumn<QString>("imName");      // "-" = not cached
        QTest::addColumn<QString>("profileName"); // "-" = no profile
        QTest::addColumn<QString>("convName");    // "-" = none
        QTest::addColumn<QString>("expected");
        QTest::newRow("p2p unknown") << "me|1|b" << "-" << "-" << "-" << "陌生人";
        QTest::newRow("p2p empty conversation name") << "me|1|b" << "-" << "-" << "" << "";
        QTest::newRow("p2p IM name first") << "me|1|b" << "Im" << "Prof" << "C" << "Im";
        QTest::newRow("p2p profile nickname") << "me|1|b" << "" << "Prof" << "C" << "Prof";
        QTest::newRow("team unknown") << "me|2|t" << "-" << "-" << "-" << "未知群";
        QTest::newRow("team IM name") << "me|2|t" << "Im" << "Prof" << "C" << "Im";
        QTest::newRow("team profile name") << "me|2|t" << "" << "Prof" << "C" << "Prof";
        // The last source for teams: the IM name is empty and there is no profile, so the
        // conversation's name is used.
        QTest::newRow("team conversation name") << "me|2|t" << "" << "-" << "C" << "C";
    }

    void displayNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, imName);
        QFETCH(QString, profileName);
        QFETCH(QString, convName);
        QFETCH(QString, expected);
        BizFixture f;
        const bool team = id.contains("|2|");
        // Takes what follows the second bar, the key of the cached record: "me|2|t" gives "t".
        const QString target = id.section('|', 2);
        // The profile is filled inside this branch too, so a row with a profile name needs
        // something other than "-" as IM name; an empty string will do.
        if (imName != "-") {
            // The records are filled as the cache fills them: IM events and backend profiles.
            if (team) {
                im::Team t;
                t.teamId = target;
                t.name = imName;
                f.biz->onNimTeamChanged({t});
                if (profileName != "-")
                    f.biz->updateGroupFromBiz(target, GroupProfileData{target, profileName});
            } else {
                im::User u;
                u.accountId = target;
                u.name = imName;
                f.biz->onNimUserChanged({u});
                if (profileName != "-") {
                    UserProfileData p;
                    p.nickname = profileName;
                    f.biz->updateUserFromBiz(target, p);
                }
            }
        }
        // The dash turns into nullopt, while an empty cell stays an empty name.
        const auto m = UnifiedConversation::fromNIM(conv(id, convName == "-" ? std::nullopt : std::optional<QString>(convName)), *f.biz);
        QCOMPARE(m->displayName(), expected);
    }

    void avatarsAndTeamGetters()
    {
        BizFixture f;
        auto team = UnifiedConversation::fromNIM(conv("me|2|t"), *f.biz);
        QCOMPARE(team->avatarUrl(), QStringLiteral("uploads/avatar/header_default.png"));
        // The same model is read through to the end of the team part without being rebuilt, so
        // changed results show that the getters read the cached record at the time of the call.
        auto &t = static_cast<TeamConversation &>(*team);
        QCOMPARE(t.memberCount(), 0);
        QCOMPARE(t.orderNo(), QString());
        QVERIFY(!t.isValidTeam() && !t.isChatBanned() && !t.isOwner());

        // Dismissing a team that has no cached data leaves the member count at 0.
        f.biz->onNimTeamDismissed(im::Team{"t"});
        QCOMPARE(t.memberCount(), 0);
        GroupProfileData profile{"t", "", "pavatar", "notice", 7};
        profile.orderNo = "P1";
        f.biz->updateGroupFromBiz("t", profile);
        // No IM data about the team has arrived, so count and avatar come from the backend
        // profile.
        QCOMPARE(t.memberCount(), 7);
        QCOMPARE(t.orderNo(), QStringLiteral("P1"));
        QCOMPARE(t.announcement(), QStringLiteral("notice"));
        QCOMPARE(team->avatarUrl(), QStringLiteral("pavatar"));
        im::Team changed;
        changed.teamId = "t";
        changed.memberCount = 3;
        changed.avatar = QString("iavatar");
        changed.chatBannedMode = im::TeamChatBannedMode::BannedAll;
        f.biz->onNimTeamChanged({changed});
        // IM data wins over the profile once it is there: 3 replaces 7, and "iavatar" replaces
        // "pavatar".
        QCOMPARE(t.memberCount(), 3);
        QCOMPARE(team->avatarUrl(), QStringLiteral("iavatar"));
        QVERIFY(t.isChatBanned());

        auto p2p = UnifiedConversation::fromNIM(conv("me|1|b", std::nullopt, QString("")), *f.biz);
        QCOMPARE(p2p->avatarUrl(), QString()); // the conversation's own (empty) avatar
    }

    void roleColors_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<quint32>("color");
        // Colours are written as alpha, red, green, blue, with FF as opaque alpha. The u suffix
        // makes the literals match the quint32 column.
        QTest::newRow("guest") << 0 << 0xFF999999u;
        QTest::newRow("player") << 1 << 0xFFFF6700u;
        QTest::newRow("merchant") << 2 << 0xFF28A745u;
        QTest::newRow("service") << 3 << 0xFF8A2BE2u;
        QTest::newRow("admin") << 4 << 0xFF0066FFu;
    }

    void roleColors()
    {
        QFETCH(int, role);
        QFETCH(quint32, color);
        QCOMPARE(UnifiedConversation::roleColor(UserRole(role)), color);
    }

    void mergedUserGetters()
    {
        MergedUserInfo u("acc");
        // With no name from either source the account id is shown, and without a profile the role
        // falls back to guest.
        QCOMPARE(u.displayName(), QStringLiteral("acc"));
        QCOMPARE(u.roleText(), QStringLiteral("游客"));
        QVERIFY(!u.isBanned());
        u.nimSign = "imsign";
        UserProfileData p;
        p.nickname = "Nick";
        p.sign = "psign";
        p.role = UserRole::merchant;
        // Status 0 in a profile means banned; having no profile, as checked above, does not.
        p.status = 0;
        u.profile = p;
        QCOMPARE(u.displayName(), QStringLiteral("Nick"));
        // Both signs are set here, and the IM one wins over the profile's.
        QCOMPARE(u.displaySign(), std::optional<QString>("imsign"));
        QCOMPARE(u.roleText(), QStringLiteral("商家"));
        QVERIFY(u.isBanned());
        MergedUserInfo same("acc");
        // Account and version are enough for equality: same has no profile, yet it compares equal
        // to u. A changed record therefore shows as different only after touch().
        same.version = u.version;
        QVERIFY(u == same);
        u.touch();
        QVERIFY(!(u == same));
    }

    void groupExtensionBuildsProfile()
    {
        MergedGroupInfo g("t");
        g.nimName = "Team";
        // The return value tells whether something changed; an empty extension changes nothing.
        QVERIFY(!g.applyNimExtension(NimGroupExtension{}));
        // There is no profile yet, so applying the order data creates one and takes its name from
        // nimName.
        QVERIFY(g.applyNimExtension(NimGroupExtension::fromJson(QString(R"({"orderNo":"A1","orderStatus":1})"))));
        QCOMPARE(g.profile->orderNo, std::optional<QString>("A1"));
        QCOMPARE(g.profile->name, QStringLiteral("Team"));
        QVERIFY(!g.isStale);
        // an absent order number never removes the profile's
        QVERIFY(g.applyNimExtension(NimGroupExtension::fromJson(QString(R"({"scrolling":true})"))));
        QCOMPARE(g.profile->orderNo, std::optional<QString>("A1"));
        // The same extension a second time brings nothing new, hence false.
        QVERIFY(!g.applyNimExtension(NimGroupExtension::fromJson(QString(R"({"scrolling":true})"))));
    }
};

PEXO_TEST_GUILESS_MAIN(TestUnifiedConversation)
#include "test_unified_conversation.moc"
