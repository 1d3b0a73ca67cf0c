// What the profile dialog decides from roles and flags: the action row, staff rank and
// balance rows, group membership answers, amounts and vanity numbers.

#include "test_main.h"
#include "presentation/profile/profile_rules.h"
#include "presentation/profile/recharge_dialog.h"
#include "presentation/profile/vanity_number_edit_dialog.h"

#include <QTest>

using namespace profile_rules;

// QTest stores table cells by metatype, so an optional needs this declaration before it can serve
// in addColumn and QFETCH. The macro specialises a Qt template and so has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(std::optional<UserRole>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// An empty role gives no profile at all, not a profile without a role. That is how a table row
// expresses a profile that has not been loaded. The other fields keep their defaults, so role is
// the one input that varies.
std::optional<UserProfileData> profileWith(std::optional<UserRole> role)
{
    // Returning early also protects the dereference of role further down.
    if (!role)
        return std::nullopt;
    UserProfileData p;
    p.role = *role;
    return p;
}

// Table cells are plain strings, so "" stands for a role that is not known. "not_member" is not
// empty and therefore passes through as an ordinary role value.
std::optional<QString> roleOrNone(const QString &s)
{
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

} // namespace

// Each slot named x_data fills a table, and QTest then calls slot x once per row. A failed QVERIFY
// or QCOMPARE returns from the slot, so later lines may rely on what earlier checks established,
// and the next row still runs.
class TestProfileRules : public QObject {
    Q_OBJECT
private slots:
    // The expected result is given in two parts, because the layout step may split one list of
    // entries into visible buttons and a menu. Order counts in both parts, since whole string
    // lists are compared.
    void groupActionRow_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("more");
        const QStringList none;
        // Five entries exist here: two stay visible and three go to the menu. The admin row below
        // differs from this one in a single menu entry, setting against removing the admin role.
        QTest::newRow("owner/member") << "owner" << "member" << true << false
                                      << QStringList{"添加好友", "禁言"}
                                      << QStringList{"踢出", "设为管理员", "转让群主"};
        QTest::newRow("owner/admin") << "owner" << "admin" << true << false << QStringList{"添加好友", "禁言"}
                                     << QStringList{"踢出", "移除管理员", "转让群主"};
        // Being muted changes just the label of the second entry. Its place and the menu stay as
        // they are for an unmuted member.
        QTest::newRow("owner/muted member") << "owner" << "member" << true << true
                                            << QStringList{"添加好友", "取消禁言"}
                                            << QStringList{"踢出", "设为管理员", "转让群主"};
        QTest::newRow("owner/owner") << "owner" << "owner" << true << false << QStringList{"添加好友"} << none;
        // Three entries still fit as buttons, so kicking is visible here and the menu is empty,
        // while for an owner the same entry sits in the menu.
        QTest::newRow("admin/member") << "admin" << "member" << true << false
                                      << QStringList{"添加好友", "禁言", "踢出"} << none;
        // An admin has no group actions against an equal or against the owner. What remains is the
        // entry that does not depend on group roles.
        QTest::newRow("admin/admin") << "admin" << "admin" << true << false << QStringList{"添加好友"} << none;
        QTest::newRow("admin/owner") << "admin" << "owner" << true << false << QStringList{"添加好友"} << none;
        QTest::newRow("member/member") << "member" << "member" << true << false << QStringList{"添加好友"} << none;
        QTest::newRow("member/owner") << "member" << "owner" << true << false << QStringList{"添加好友"} << none;
        QTest::newRow("owner/left") << "owner" << "not_member" << false << false << QStringList{"添加好友"} << none;
        // The target's role still says "member" but the membership flag is false, and the flag
        // decides: mute and kick are gone. This is the case of someone who left while an older
        // role is still held.
        QTest::newRow("admin/left") << "admin" << "member" << false << false << QStringList{"添加好友"} << none;
        // Roles not known yet (no answer, no caller roles): nothing but the first entry.
        QTest::newRow("unknown roles") << "" << "" << true << false << QStringList{"添加好友"} << none;
        // With the owner's own role known, a target of unknown role is handled like an ordinary
        // member, so the menu offers to make them admin, not to remove the role.
        QTest::newRow("owner/unknown target") << "owner" << "" << true << false << QStringList{"添加好友", "禁言"}
                                              << QStringList{"踢出", "设为管理员", "转让群主"};
    }
    void groupActionRow()
    {
        // QFETCH declares a local variable with the column's name. Name and type must both match
        // the addColumn call, or the test aborts at run time.
        QFETCH(QString, me);
        QFETCH(QString, target);
        QFETCH(bool, member);
        QFETCH(bool, muted);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, more);
        // Friendship and request flags are left at their defaults, which is why each expected row
        // starts with the add friend entry.
        ActionInputs in;
        in.context = ProfileContext::group;
        in.hasRecord = true;
        in.myGroupRole = roleOrNone(me);
        in.targetGroupRole = roleOrNone(target);
        in.isTargetMember = member;
        in.chatBanned = muted;
        // Two steps are tested together: actionItems decides which entries exist and in what
        // order, then layoutActionRow shares them out between buttons and menu.
        const ActionRow row = layoutActionRow(actionItems(in));
        QCOMPARE(labels(row.buttons), buttons);
        QCOMPARE(labels(row.more), more);
        // Four or more entries: two buttons and "更多"; never a menu of fewer than two.
        QCOMPARE(row.hasMore(), !more.isEmpty());
        // Three is reached when exactly three entries exist. With a fourth, the visible entries
        // drop to two: the five of owner/member become 2 + 3.
        QVERIFY(row.buttons.size() <= 3);
    }

    void firstEntry_data()
    {
        QTest::addColumn<bool>("isFriend");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QString>("label");
        QTest::addColumn<quint32>("color");
        QTest::newRow("friend") << true << false << "发消息" << profile_style::kAccent;
        // Friendship outranks an earlier request, so an accepted request no longer shows as
        // pending.
        QTest::newRow("friend, requested before") << true << true << "发消息" << profile_style::kAccent;
        QTest::newRow("stranger") << false << false << "添加好友" << profile_style::kActionBlack;
        QTest::newRow("requested here") << false << true << "已申请" << profile_style::kActionGrey;
    }
    void firstEntry()
    {
        QFETCH(bool, isFriend);
        QFETCH(bool, requested);
        QFETCH(QString, label);
        QFETCH(quint32, color);
        // In group context no roles are set, so this also shows that the first entry needs neither
        // group role.
        for (ProfileContext c : {ProfileContext::p2p, ProfileContext::group}) {
            ActionInputs in;
            in.context = c;
            in.hasRecord = true;
            in.isFriend = isFriend;
            in.friendRequested = requested;
            const auto items = actionItems(in);
            // Has to come before front(), which is undefined on an empty container.
            QVERIFY(!items.empty());
            QCOMPARE(items.front().label, label);
            QCOMPARE(items.front().color.rgba(), color);
            QVERIFY(items.front().primary);
        }
    }

    void p2pRow_data()
    {
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<bool>("platformRole");
        QTest::addColumn<bool>("banned");
        QTest::addColumn<QStringList>("buttons");
        // Without a record the row is empty, even though the staff flag is set. The record is the
        // precondition for the first entry as well.
        QTest::newRow("no record") << false << true << false << QStringList{};
        QTest::newRow("plain user") << true << false << false << QStringList{"添加好友"};
        QTest::newRow("staff, active user") << true << true << false << QStringList{"添加好友", "封号"};
        QTest::newRow("staff, banned user") << true << true << true << QStringList{"添加好友", "解封"};
        // The banned flag alone adds nothing. It merely chooses between the two labels once
        // platformRole allows the entry.
        QTest::newRow("banned, not outranked") << true << false << true << QStringList{"添加好友"};
    }
    void p2pRow()
    {
        QFETCH(bool, hasRecord);
        QFETCH(bool, platformRole);
        QFETCH(bool, banned);
        QFETCH(QStringList, buttons);
        ActionInputs in;
        in.context = ProfileContext::p2p;
        in.hasRecord = hasRecord;
        in.platformRole = platformRole;
        in.targetBanned = banned;
        const auto items = actionItems(in);
        QCOMPARE(labels(items), buttons);
        // The label comparison above has already proved that items is as long as buttons, so index
        // 1 is in range here. Rows with fewer entries have no second colour to check.
        if (buttons.size() == 2) {
            QCOMPARE(items[1].color.rgba(), banned ? profile_style::kUnbanGreen : profile_style::kBanRed);
            QVERIFY(!items[1].primary);
        }
    }

    void ownContextHasNoRow()
    {
        ActionInputs in;
        in.context = ProfileContext::self;
        in.hasRecord = true;
        // The same two flags give two entries in p2p context, so it is the context alone that
        // empties the list here.
        in.platformRole = true;
        QVERIFY(actionItems(in).empty());
    }

    // Rank is strict and belongs to staff: service stands above guest, player and merchant, and
    // admin above service too. Equals do not outrank each other. Balance needs rank and, in
    // addition, a merchant on the other side.
    void staffRank_data()
    {
        QTest::addColumn<std::optional<UserRole>>("me");
        QTest::addColumn<std::optional<UserRole>>("shown");
        QTest::addColumn<bool>("outranks");
        QTest::addColumn<bool>("balance");
        using R = UserRole;
        const std::optional<UserRole> none;
        QTest::newRow("service/guest") << std::optional(R::service) << std::optional(R::guest) << true << false;
        QTest::newRow("service/player") << std::optional(R::service) << std::optional(R::player) << true << false;
        QTest::newRow("service/merchant") << std::optional(R::service) << std::optional(R::merchant) << true << true;
        QTest::newRow("service/service") << std::optional(R::service) << std::optional(R::service) << false << false;
        QTest::newRow("service/admin") << std::optional(R::service) << std::optional(R::admin) << false << false;
        // Outranking is not enough to see a balance: the admin stands above service, but the
        // target is no merchant.
        QTest::newRow("admin/service") << std::optional(R::admin) << std::optional(R::service) << true << false;
        QTest::newRow("admin/merchant") << std::optional(R::admin) << std::optional(R::merchant) << true << true;
        QTest::newRow("admin/admin") << std::optional(R::admin) << std::optional(R::admin) << false << false;
        // A missing profile is outranked by nobody, not even an admin, so staff actions stay away
        // until the profile is there.
        QTest::newRow("admin/no profile") << std::optional(R::admin) << none << false << false;
        // A merchant has no rank over a player, nor a player over a guest. Comparing roles by
        // order alone would get these two rows wrong.
        QTest::newRow("merchant/player") << std::optional(R::merchant) << std::optional(R::player) << false << false;
        QTest::newRow("player/guest") << std::optional(R::player) << std::optional(R::guest) << false << false;
        QTest::newRow("signed out/guest") << none << std::optional(R::guest) << false << false;
    }
    void staffRank()
    {
        QFETCH(std::optional<UserRole>, me);
        QFETCH(std::optional<UserRole>, shown);
        QFETCH(bool, outranks);
        QFETCH(bool, balance);
        // The qualification is needed: QFETCH has just declared a bool named outranks, which hides
        // the function of that name.
        QCOMPARE(profile_rules::outranks(me, profileWith(shown)), outranks);
        QCOMPARE(canSeeBalance(false, me, profileWith(shown)), balance);
        // Never the own profile.
        QVERIFY(!canSeeBalance(true, me, profileWith(shown)));
    }

    // Two conditions must hold together, the flag in the first argument and the merchant role.
    // Each is dropped in turn, and a missing role counts as not being a merchant.
    void selfBalanceOnlyForMerchants()
    {
        QVERIFY(canSeeSelfBalance(true, UserRole::merchant));
        QVERIFY(!canSeeSelfBalance(false, UserRole::merchant));
        for (UserRole r : {UserRole::guest, UserRole::player, UserRole::service, UserRole::admin})
            QVERIFY(!canSeeSelfBalance(true, r));
        QVERIFY(!canSeeSelfBalance(true, std::nullopt));
    }

    // myIn and targetIn are the roles held before the query, me and target those after it. In
    // these rows the answer outweighs what was held before.
    void memberAnswer_data()
    {
        QTest::addColumn<QStringList>("found"); // "accid:role:muted"
        QTest::addColumn<QString>("myIn");
        QTest::addColumn<QString>("targetIn");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("muted");
        // Role numbers in the answer map to names: 0 is member, 1 is owner and 2 is admin. The
        // role held before for me, "member", gives way to "owner".
        QTest::newRow("both found") << QStringList{"bob:0:1", "me:1:0"} << "member" << "" << "owner" << "member"
                                    << true << true;
        QTest::newRow("manager target") << QStringList{"bob:2:0", "me:1:0"} << "" << "" << "owner" << "admin"
                                        << true << false;
        // Bob is absent from the answer, so he becomes "not_member" although he was held as
        // "member" before.
        QTest::newRow("target left") << QStringList{"me:2:0"} << "admin" << "member" << "admin" << "not_member"
                                     << false << false;
        // Absence is treated differently for the caller, who falls back to plain "member". The
        // former "owner" is not kept, so no owner actions outlive the role.
        QTest::newRow("me left") << QStringList{"bob:0:0"} << "owner" << "member" << "member" << "member" << true
                                 << false;
        QTest::newRow("nobody") << QStringList{} << "owner" << "admin" << "member" << "not_member" << false
                                << false;
    }
    void memberAnswer()
    {
        QFETCH(QStringList, found);
        QFETCH(QString, myIn);
        QFETCH(QString, targetIn);
        QFETCH(QString, me);
        QFETCH(QString, target);
        QFETCH(bool, member);
        QFETCH(bool, muted);
        QList<QueriedMember> list;
        for (const QString &f : found) {
            // "bob:2:0" becomes bob with TeamMemberRole(2), not muted, because the last part is
            // not "1".
            const QStringList p = f.split(':');
            list.append({p[0], im::TeamMemberRole(p[1].toInt()), p[2] == "1"});
        }
        // Mind the argument order: the ids are target first and then own, while the roles are own
        // first and then target.
        const auto s = groupMemberStateFrom(list, "bob", "me", roleOrNone(myIn), roleOrNone(targetIn));
        QCOMPARE(s.myRole, me);
        QCOMPARE(s.targetRole, target);
        QCOMPARE(s.isTargetMember, member);
        QCOMPARE(s.chatBanned, muted);
    }

    // Typed text runs through two steps: a filter keeps a leading part of it, and that part is
    // converted to whole cents. Text can survive the filter and still be no amount.
    void rechargeInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<std::optional<qint64>>("cents");
        const std::optional<qint64> none;
        // The third decimal is cut, not rounded: 12.345 keeps 12.34, which is 1234 cents.
        QTest::newRow("three decimals") << "12.345" << "12.34" << std::optional<qint64>(1234);
        QTest::newRow("empty") << "" << "" << none;
        QTest::newRow("lone point") << "." << "." << none;
        // Zero is valid text but no amount, so a recharge of nothing has no cents value.
        QTest::newRow("zero") << "0" << "0" << none;
        QTest::newRow("zero cents") << "0.00" << "0.00" << none;
        QTest::newRow("one cent") << "0.01" << "0.01" << std::optional<qint64>(1);
        // The filter stops at the first bad character and drops the rest. Skipping just the letter
        // would turn 12a3 into 123 and change the amount tenfold.
        QTest::newRow("letters cut") << "12a3" << "12" << std::optional<qint64>(1200);
        QTest::newRow("leading letter") << "a12" << "" << none;
        // Cut at the second point, 1.2 remains, and the single decimal counts as tenths: 120
        // cents.
        QTest::newRow("second point") << "1.2.3" << "1.2" << std::optional<qint64>(120);
        // The filter sets no length limit, so 21 digits pass. They exceed the range of qint64, and
        // the conversion answers with no amount instead of a wrapped number.
        QTest::newRow("huge") << "999999999999999999999" << "999999999999999999999" << none;
    }
    void rechargeInput()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(std::optional<qint64>, cents);
        QCOMPARE(RechargeDialog::filtered(typed), kept);
        // Converts the expected text, not the filter's output, so the two steps are checked apart
        // from each other.
        QCOMPARE(RechargeDialog::amountCents(kept), cents);
    }

    // Both limits are inclusive, 1000 and 3000000, and each is tested together with its neighbour
    // just outside.
    void vanityBounds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("number");
        const std::optional<qint64> none;
        QTest::newRow("999") << "999" << none;
        QTest::newRow("1000") << "1000" << std::optional<qint64>(1000);
        QTest::newRow("3000000") << "3000000" << std::optional<qint64>(3000000);
        QTest::newRow("3000001") << "3000001" << none;
        // Surrounding blanks are ignored, so 1234 is read.
        QTest::newRow("blanks") << " 1234 " << std::optional<qint64>(1234);
        QTest::newRow("empty") << "" << none;
        QTest::newRow("text") << "abc" << none;
        // Twenty digits do not fit in qint64. The result must be empty and must not wrap into the
        // allowed range.
        QTest::newRow("huge") << "99999999999999999999" << none;
    }
    void vanityBounds()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, number);
        QCOMPARE(VanityNumberEditDialog::validNumber(text), number);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
// Without it the class's meta object has no definition and linking fails.
PEXO_TEST_MAIN(TestProfileRules)
#include "test_profile_rules.moc"
