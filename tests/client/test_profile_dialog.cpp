// The user profile dialog and its actions over the cache fixture: what each role
// combination sees, how the record is loaded and followed, and each action's outcome.

#include "test_main.h"
#include "presentation/profile/profile_avatar.h"
#include "presentation/profile/profile_prompt_dialog.h"
#include "presentation/profile/recharge_dialog.h"
#include "presentation/profile/text_field_edit_dialog.h"
#include "presentation/profile/user_profile_actions.h"
#include "presentation/profile/user_profile_dialog.h"
#include "presentation/profile/user_profile_edits.h"
#include "profile_fixture.h"
#include "ui/popup_menu.h"
#include "ui_fakes.h"
#include "ui/wrap_anywhere_label.h"
#include "painted_text.h"
#include "window_input.h"
#include "presentation/profile/profile_dialog_helper.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QtTest>

#include <cmath>

using profile_rules::ProfileAction;
using P = UserProfileDialog::Params;

namespace {

QString labelText(QWidget *root, const char *name)
{
    auto *l = root->findChild<QLabel *>(name);
    return l ? l->text() : QStringLiteral("<none>");
}

// Lists the action row as a user would read it: the button texts in child order, then the text of
// the "more" button if there is one. With two buttons and a menu the result has three entries, as
// groupRowFollowsMemberQuery expects.
QStringList buttonLabels(QWidget *root)
{
    QStringList out;
    // isVisibleTo(root) ignores whether root itself is on screen, so the filter drops just the
    // buttons hidden inside the dialog.
    for (auto *b : root->findChildren<QPushButton *>("profileActionButton"))
        if (b->isVisibleTo(root))
            out << b->text();
    if (auto *more = root->findChild<QPushButton *>("profileMore"))
        out << more->text();
    return out;
}

// Finds a button by its exact label, or returns nullptr. Tests use the null result to prove an
// action is not offered, and a null passed on to click() is reported there as a failure. Menu
// entries are not searched.
QPushButton *actionButton(QWidget *root, const QString &label)
{
    for (auto *b : root->findChildren<QPushButton *>("profileActionButton"))
        if (b->text() == label)
            return b;
    return nullptr;
}

// Parameters for viewing someone else with both shortcuts set: the caller vouches for the cached
// record and for the friend status. A test that uses this must seed the cache first if it expects
// no load. notPreloadedChecksStatusAndForces builds its parameters by hand because it needs both
// flags off.
P other(const QString &accid, ProfileContext c = ProfileContext::p2p)
{
    P p;
    p.accid = accid;
    p.profileContext = c;
    p.preloaded = true;
    p.statusChecked = true;
    return p;
}

// Sends press and release straight to the widget's centre. A failed QVERIFY returns from this
// helper alone: the test is marked as failed, but its next lines still run.
void click(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot with the same name plus _data first
// to fill its table. The tests share the notice recorder and otherwise build a ProfileFixture of
// their own. The usual order is to set roles and answers, seed the cache, open the dialog, act,
// call settle() so pending work and re-renders finish, and then compare.
class TestProfileDialog : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before every test function and every data row, so notice counts and
    // last() start from an empty record.
    void init() { m_notices = std::make_unique<NoticeRecorder>(); }
    // Destroys the old recorder before the next init() builds one. Plain assignment in init()
    // would construct the new recorder while the old one was still alive.
    void cleanup() { m_notices.reset(); }

    void ownProfileShowsCachedRecordAndForcesLoad()
    {
        ProfileFixture f;
        // The forced load replaces the cached record, so the answer repeats the seeded name and
        // role; the edit controls checked after settle() then depend on the same user.
        f.backend.profile = [](QString a) {
            return Result<QJsonValue>::success(QJsonObject{{"accid", a}, {"nickname", "Me"}, {"role", 1}});
        };
        f.seed(f.profile("me", UserRole::player, "Me"));
        // Parameters without an account id mean the signed-in user, which the fixture calls "me".
        auto *d = f.open(P{});
        QVERIFY(d->isCurrentUser());
        QCOMPARE(d->resolvedAccid(), QString("me"));
        // The checks from here to settle() need the cached record alone: the card is shown at once
        // and no loading state covers it while the forced load is under way.
        QVERIFY(!d->isLoading());
        QCOMPARE(labelText(d, "profileName"), QString("Me"));
        QVERIFY(!d->findChild<QWidget *>("profileActions"));
        f.settle();
        QCOMPARE(f.backend.count("profile:me"), 1); // forced although the record is fresh
        QVERIFY(d->findChild<QWidget *>("profileNameEdit"));
        // Looked up by name: ProfileAvatar has no meta-object of its own, so findChild<ProfileAvatar *>
        // would match the first widget of any kind.
        auto *avatar = dynamic_cast<ProfileAvatar *>(d->findChild<QWidget *>("profileAvatar"));
        QVERIFY(avatar);
        QVERIFY(avatar->editable());
    }

    // Both rows open with preloaded set. They differ in what the cache holds, which shows that the
    // flag does not suppress the load when the profile is missing.
    void preloadedLoads_data()
    {
        QTest::addColumn<bool>("withProfile");
        QTest::addColumn<int>("loads");
        QTest::newRow("cached profile: no load") << true << 0;
        QTest::newRow("record without profile: one load") << false << 1;
    }
    void preloadedLoads()
    {
        QFETCH(bool, withProfile);
        QFETCH(int, loads);
        ProfileFixture f;
        if (withProfile)
            f.seed(f.profile("bob", UserRole::player));
        else
            f.biz->mergeNimUser("bob", QStringLiteral("Bob"), std::nullopt, std::nullopt);
        // In the second row the cache knows just the IM nickname "Bob", so there is a user record
        // but no profile behind it.
        auto *d = f.open(other("bob"));
        f.settle();
        QCOMPARE(f.backend.count("profile:bob"), loads);
        QCOMPARE(f.nim.count("checkFriend"), 0); // statusChecked
        if (!withProfile) {
            // The load's profile reaches the card through the cache.
            QVERIFY(!d->isLoading());
            // "N-bob" differs from the merged nickname "Bob", so this text can only have come from
            // the load.
            QCOMPARE(labelText(d, "profileName"), QString("N-bob"));
        }
    }

    // Neither flag is set and nothing is cached, so the dialog has to do both jobs itself: one
    // friend check and one profile load. The exact counts also catch a duplicated request.
    void notPreloadedChecksStatusAndForces()
    {
        ProfileFixture f;
        P p;
        p.accid = "bob";
        p.profileContext = ProfileContext::p2p;
        auto *d = f.open(p);
        f.settle();
        QCOMPARE(f.nim.count("checkFriend"), 1);
        QCOMPARE(f.backend.count("profile:bob"), 1);
        QCOMPARE(labelText(d, "profileName"), QString("N-bob"));
    }

    void unavailableAndFailedLoads()
    {
        {
            ProfileFixture f;
            // With nobody signed in, empty parameters resolve to no account. The error is there
            // right after opening, without settle(), because there is nothing to request.
            f.me.reset();
            auto *d = f.open(P{});
            QCOMPARE(d->errorText(), std::optional<QString>("用户信息不可用"));
            QCOMPARE(labelText(d, "profileError"), QString("用户信息不可用"));
        }
        {
            ProfileFixture f;
            // Both attempts must fail. With 1 here the retry would succeed and the error text
            // would not appear.
            f.backend.profileThrows = 2; // the load and its retry
            P p;
            p.accid = "bob";
            p.profileContext = ProfileContext::p2p;
            auto *d = f.open(p);
            // Looked up before time moves on, while the load is still unanswered.
            QVERIFY(d->findChild<QWidget *>("profileLoading"));
            // Moves the time forward far enough for the retry to run and use up the second
            // exception; the error is shown after that, not after the first failure.
            f.advance(1000);
            f.settle();
            QCOMPARE(labelText(d, "profileError"), QString("加载失败"));
        }
    }

    void signatureToggle()
    {
        ProfileFixture f;
        auto shortOne = f.profile("bob", UserRole::player);
        shortOne.sign = "短签名";
        f.seed(shortOne);
        auto *d = f.open(other("bob"));
        QCOMPARE(labelText(d, "profileSign"), QString("短签名"));
        QVERIFY(!d->findChild<QLabel *>("profileSignToggle"));

        auto longOne = f.profile("carl", UserRole::player);
        // Five characters repeated 20 times give 100, too long for the collapsed form, while the
        // three characters used above fit and get no toggle.
        longOne.sign = QString("很长的签名").repeated(20);
        f.seed(longOne);
        auto *e = f.open(other("carl"));
        QCOMPARE(labelText(e, "profileSignToggle"), QString("更多"));
        // 0x2026 is the ellipsis. The collapsed label holds shortened text, so its text() is not
        // the full signature until it is expanded.
        QVERIFY(labelText(e, "profileSign").endsWith(QChar(0x2026)));
        click(e->findChild<QLabel *>("profileSignToggle"));
        f.settle();
        QVERIFY(e->signExpanded());
        // The label is looked up by name again after settle(), since the re-render may have
        // replaced the widget that was clicked.
        QCOMPARE(labelText(e, "profileSignToggle"), QString("收起"));
        QCOMPARE(labelText(e, "profileSign"), longOne.sign);
    }

    // A signature with no break point in it (140 digits): one line while collapsed; after "更多",
    // clicked in the window, all its lines, wrapped where the card ends.
    void signatureWithoutBreakPointsExpandsToAllItsLines_data()
    {
        QTest::addColumn<bool>("own");
        QTest::newRow("another user's profile") << false;
        QTest::newRow("the own profile, beside the pencil") << true;
    }
    void signatureWithoutBreakPointsExpandsToAllItsLines()
    {
        QFETCH(bool, own);
        ProfileFixture f;
        auto p = f.profile(own ? "me" : "carl", UserRole::player, "Carl");
        // Multiplying by 3 walks through all ten digits before repeating: 0, 3, 6, 9, 2, 5, 8, 1,
        // 4, 7. Neighbouring characters therefore differ, and a dropped or repeated piece shows up
        // in the final comparison.
        for (int i = 0; i < 140; ++i)
            p.sign += QChar(u'0' + (i * 3) % 10);
        f.seed(p);
        // Held as the IM signature too: the own profile's forced load brings a profile without one.
        f.biz->updateUserField(p.accid, std::nullopt, std::nullopt, p.sign);
        auto *d = own ? f.open(P{}) : f.open(other("carl"));
        // The line counts below come from what is painted and the tap goes through the window, so
        // the window has to be exposed first.
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.settle();
        auto *sign = d->findChild<QLabel *>("profileSign");
        QVERIFY(sign);
        // Each painted text line forms one band of ink, so a single band means the collapsed
        // signature did not wrap.
        QCOMPARE(test_support::inkBandsOf(sign).size(), 1);

        QVERIFY(test_support::tapThroughWindow(d->findChild<QLabel *>("profileSignToggle")));
        f.settle();
        QVERIFY(d->signExpanded());
        // Fetched again because expanding re-renders the card, and the earlier pointer may belong
        // to a label that is gone.
        sign = d->findChild<QLabel *>("profileSign");
        QVERIFY(sign);
        const QFontMetrics fm(sign->font());
        // The width of the text on a single line divided by the usable label width, rounded up.
        // For example, 1000 px of digits in a 300 px label need ceil(3.33) = 4 lines. This is a
        // lower bound, since each wrapped line can leave a little unused space at its end, hence
        // the >= comparisons below.
        const int lines = int(std::ceil(fm.horizontalAdvance(p.sign) / double(sign->contentsRect().width())));
        // Guards the test itself: if the text fitted in one or two lines, the checks below would
        // prove little about wrapping.
        QVERIFY(lines >= 3);
        const QList<QRect> drawn = test_support::inkBandsOf(sign);
        QVERIFY2(drawn.size() >= lines, qPrintable(QStringLiteral("%1 lines drawn, %2 wanted").arg(drawn.size()).arg(lines)));
        // Bands alone could be counted on a label that is too short for its text, so the height
        // must also hold the computed number of lines.
        QVERIFY(sign->height() >= lines * fm.height());
        auto *wrapped = qobject_cast<WrapAnywhereLabel *>(sign);
        QVERIFY(wrapped);
        // Joining the shown lines without a separator must give back the signature exactly, so
        // wrapping may not drop, repeat or insert a character.
        QCOMPARE(wrapped->shownLines().join(QString()), p.sign);
    }

    // Every re-render keeps the layer over the whole window and the card laid out in full.
    void reRenderKeepsTheLayer_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("cache update") << "cache";
        QTest::newRow("long signature expanded") << "more";
    }
    // The two rows reach a re-render in different ways, one from a cache change outside the dialog
    // and one from a click inside it. Both must leave the same geometry behind.
    void reRenderKeepsTheLayer()
    {
        QFETCH(QString, cause);
        ProfileFixture f;
        auto p = f.profile("carl", UserRole::player, "Carl");
        p.sign = QString("很长的签名").repeated(20);
        f.seed(p);
        auto *d = f.open(other("carl"));
        // Both rectangles are taken in global coordinates, so they can be compared whatever the
        // parent relation between dialog and window. The first comparison sets the baseline before
        // the re-render is triggered.
        const QRect window(f.window.mapToGlobal(QPoint(0, 0)), f.window.size());
        QCOMPARE(QRect(d->mapToGlobal(QPoint(0, 0)), d->size()), window);
        if (cause == "cache")
            f.biz->updateUserField("carl", QStringLiteral("Carlos"));
        else
            click(d->findChild<QLabel *>("profileSignToggle"));
        f.settle();
        QCOMPARE(QRect(d->mapToGlobal(QPoint(0, 0)), d->size()), window);
        ProfileAvatar *avatar = nullptr;
        for (auto *a : d->findChild<QWidget *>("profileCard")->findChildren<ProfileAvatar *>())
            if (a->isVisible() && a->width() < 200)
                avatar = a;
        auto *name = d->findChild<QLabel *>("profileName");
        auto *sign = d->findChild<QLabel *>("profileSign");
        QVERIFY(avatar && name && sign);
        // Maps a widget's rectangle into the dialog's coordinates. Widgets in different nested
        // containers have positions relative to their own parents and could not be tested for
        // overlap directly.
        const auto box = [d](QWidget *w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
        QVERIFY2(!box(avatar).intersects(box(name)), qPrintable(QStringLiteral("avatar %1,%2 %3x%4 name %5,%6 %7x%8")
            .arg(box(avatar).x()).arg(box(avatar).y()).arg(box(avatar).width()).arg(box(avatar).height())
            .arg(box(name).x()).arg(box(name).y()).arg(box(name).width()).arg(box(name).height())));
        QVERIFY(!box(name).intersects(box(sign)));
        // heightForWidth() is the height the wrapped text needs at its current width. A smaller
        // label would cut off the last lines, as can happen when a layout is measured before the
        // new text is in place.
        QVERIFY(sign->height() >= sign->heightForWidth(sign->width()));
    }

    // An empty signature has two texts: the own profile invites the user to add one, while another
    // user's profile merely says there is none.
    void emptySignaturePlaceholder()
    {
        ProfileFixture f;
        f.seed(f.profile("me", UserRole::player));
        f.seed(f.profile("bob", UserRole::player));
        QCOMPARE(labelText(f.open(P{}), "profileSignPlaceholder"), QString("点击添加签名"));
        QCOMPARE(labelText(f.open(other("bob")), "profileSignPlaceholder"), QString("暂无签名"));
    }

    // Names and signatures are typed by other users, so markup in them has to appear as literal
    // characters.
    void textFromOthersIsPlain()
    {
        ProfileFixture f;
        auto p = f.profile("bob", UserRole::player, "<b>Bob</b><img src=x>");
        p.sign = "<a href='http://evil'>click</a>";
        f.seed(p);
        auto *d = f.open(other("bob"));
        for (const char *name : {"profileName", "profileSign"}) {
            auto *l = d->findChild<QLabel *>(name);
            QVERIFY(l);
            // QLabel's default format, AutoText, guesses from the content and would render these
            // strings as rich text. The format is therefore checked as well as the text, because
            // text() returns the same string in both cases.
            QCOMPARE(l->textFormat(), Qt::PlainText);
        }
        QCOMPARE(labelText(d, "profileName"), QString("<b>Bob</b><img src=x>"));
        QCOMPARE(labelText(d, "profileSign"), p.sign);
    }

    void followsCacheChanges()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player, "Bob"));
        auto *d = f.open(other("bob"));
        f.biz->updateUserField("bob", QStringLiteral("Bobby"));
        f.settle();
        QCOMPARE(labelText(d, "profileName"), QString("Bobby"));
        // d must not be used once the following settle() has run, because closing also destroys
        // the dialog.
        d->close();
        f.settle();
        // No comparison follows this update. The step passes when the change notification runs
        // through without reaching the destroyed dialog.
        f.biz->updateUserField("bob", QStringLiteral("Robert"));
        f.settle(); // a closed dialog no longer listens (and is gone)
    }

    // Copying and its notice are treated separately: every click copies, but the notice is held
    // back for 30 s after the last one shown. The clicks come at 0 s, 29 s and 31 s, so the first
    // and third give a notice and the second is silent.
    void copyThrottle()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player));
        auto *d = f.open(other("bob"));
        auto *line = d->findChild<QLabel *>("profileVanity");
        QGuiApplication::clipboard()->clear();
        click(line);
        f.settle();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("12345"));
        // Cleared so that the next comparison can pass only if the second click copies again.
        QGuiApplication::clipboard()->clear();
        f.advance(29'000);
        click(d->findChild<QLabel *>("profileVanity"));
        f.settle();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("12345")); // copied again
        QCOMPARE(m_notices->texts.count("已复制"), 1);
        f.advance(2'000); // more than 30 s after the notice
        click(d->findChild<QLabel *>("profileVanity"));
        f.settle();
        QCOMPARE(m_notices->texts.count("已复制"), 2);
    }

    // The rows separate role from ownership: an admin may edit on either profile, while a player
    // may not edit even their own number.
    void vanityEditOnlyForAdmins_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("edit");
        QTest::newRow("admin, other") << int(UserRole::admin) << false << true;
        QTest::newRow("admin, own") << int(UserRole::admin) << true << true;
        QTest::newRow("service, other") << int(UserRole::service) << false << false;
        QTest::newRow("player, own") << int(UserRole::player) << true << false;
    }
    void vanityEditOnlyForAdmins()
    {
        QFETCH(int, role);
        QFETCH(bool, own);
        QFETCH(bool, edit);
        ProfileFixture f;
        // The role is set for the session and again in the cached record of "me", so the two
        // sources agree when the own profile is opened.
        f.setMyRole(UserRole(role));
        f.seed(f.profile("me", UserRole(role)));
        f.seed(f.profile("bob", UserRole::player));
        auto *d = f.open(own ? P{} : other("bob"));
        QCOMPARE(d->findChild<QLabel *>("profileVanityEdit") != nullptr, edit);
    }

    // In these rows the ban button and the registration row appear together. Service staff get
    // them for a merchant or a player, but not for an admin or for other service staff, while an
    // admin does get them for service staff. The balance row needs more: it is expected just where
    // service staff view a merchant.
    void staffRows_data()
    {
        QTest::addColumn<int>("me");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("ban");
        QTest::addColumn<bool>("registration");
        QTest::addColumn<bool>("balance");
        QTest::newRow("service/merchant") << int(UserRole::service) << int(UserRole::merchant) << true << true << true;
        QTest::newRow("service/player") << int(UserRole::service) << int(UserRole::player) << true << true << false;
        QTest::newRow("service/admin") << int(UserRole::service) << int(UserRole::admin) << false << false << false;
        QTest::newRow("service/service") << int(UserRole::service) << int(UserRole::service) << false << false
                                         << false;
        QTest::newRow("admin/service") << int(UserRole::admin) << int(UserRole::service) << true << true << false;
        QTest::newRow("merchant/player") << int(UserRole::merchant) << int(UserRole::player) << false << false
                                         << false;
    }
    void staffRows()
    {
        QFETCH(int, me);
        QFETCH(int, shown);
        QFETCH(bool, ban);
        QFETCH(bool, registration);
        QFETCH(bool, balance);
        ProfileFixture f;
        f.setMyRole(UserRole(me));
        auto p = f.profile("bob", UserRole(shown));
        // The offset is given in seconds, so 8 * 3600 is UTC+8. The expected text shows the same
        // wall clock time, 09:07, with the hour and the minute padded to two digits.
        p.createdAt = QDateTime(QDate(2024, 3, 5), QTime(9, 7), Qt::OffsetFromUTC, 8 * 3600);
        p.balance = 12.5;
        f.seed(p);
        auto *d = f.open(other("bob"));
        QCOMPARE(actionButton(d, "封号") != nullptr, ban);
        // Comparing the existence with the flag checks both directions, so a row shown to the
        // wrong role fails just as a missing one does.
        QCOMPARE(d->findChild<QWidget *>("profileRegistration") != nullptr, registration);
        if (registration)
            QCOMPARE(labelText(d, "profileRegistrationValue"), QString("2024-03-05 09:07"));
        QCOMPARE(d->findChild<QWidget *>("profileBalance") != nullptr, balance);
        if (balance)
            QCOMPARE(labelText(d, "profileBalanceAmount"), QString("¥12.50"));
    }

    // The fixture's profile carries no creation time. The row stays in place for an admin and says
    // so, instead of disappearing or showing an empty date.
    void registrationUnknownWithoutTime()
    {
        ProfileFixture f;
        f.setMyRole(UserRole::admin);
        f.seed(f.profile("bob", UserRole::player));
        auto *d = f.open(other("bob"));
        QCOMPARE(labelText(d, "profileRegistrationValue"), QString("未知"));
    }

    // The own balance is a separate request to the wallet service, made for merchants only. The
    // three blocks cover a slow answer, a failed answer and the roles that get no balance row.
    void selfBalance()
    {
        {
            ProfileFixture f;
            f.setMyRole(UserRole::merchant);
            f.seed(f.profile("me", UserRole::merchant));
            // Delays the answer so the loading placeholder can be seen; advancing by the same 500
            // ms then delivers it.
            f.callDelayMs = 500;
            auto *d = f.open(P{});
            QVERIFY(d->findChild<QWidget *>("profileSelfBalanceLoading"));
            f.advance(500);
            QCOMPARE(labelText(d, "profileSelfBalanceAmount"), QString("¥12.50"));
            QCOMPARE(f.called("wallet"), 1);
        }
        {
            ProfileFixture f;
            f.setMyRole(UserRole::merchant);
            f.seed(f.profile("me", UserRole::merchant));
            // A failed wallet request gives the row no error text: it goes on showing the loading
            // placeholder.
            f.walletAnswer = Result<Wallet>::failure("钱包不可用");
            auto *d = f.open(P{});
            f.settle();
            QVERIFY(d->findChild<QWidget *>("profileSelfBalanceLoading")); // keeps waiting
        }
        for (UserRole r : {UserRole::player, UserRole::service, UserRole::admin}) {
            ProfileFixture f;
            f.setMyRole(r);
            f.seed(f.profile("me", r));
            auto *d = f.open(P{});
            f.settle();
            // For these roles the wallet is not even asked, which is a stronger check than the row
            // being absent.
            QCOMPARE(f.called("wallet"), 0);
            QVERIFY(!d->findChild<QWidget *>("profileSelfBalance"));
        }
    }

    void groupRowFollowsMemberQuery()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player));
        // Answers for every id asked, with "me" as owner and the rest as normal members, so both
        // the viewer's and the target's roles come from the query.
        f.nim.onGetMembersByIds = [](QString tid, QStringList ids) {
            QList<im::TeamMember> out;
            for (const auto &id : ids) {
                im::TeamMember m;
                m.teamId = tid;
                m.accountId = id;
                m.memberRole = id == "me" ? im::TeamMemberRole::Owner : im::TeamMemberRole::Normal;
                out << m;
            }
            return im::Result<QList<im::TeamMember>>::ok(out);
        };
        auto p = other("bob", ProfileContext::group);
        p.groupTid = "t1";
        p.myGroupRole = "member"; // the caller's guess; the answer wins
        auto *d = f.open(p);
        f.settle();
        QCOMPARE(d->actions().myGroupRole(), std::optional<QString>("owner"));
        // The owner has five actions here. Two stay as buttons and the other three move behind
        // "更多", the entry that buttonLabels() appends last.
        QCOMPARE(buttonLabels(d), (QStringList{"添加好友", "禁言", "更多"}));
        QCOMPARE(profile_rules::labels(d->actions().actionRow().more), (QStringList{"踢出", "设为管理员", "转让群主"}));
    }

    void targetLeftLeavesFirstEntry()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player));
        // The query succeeds but returns just "me". A successful answer without the target means
        // that the target has left the group, and this overrides the "member" role given by the
        // caller.
        f.nim.onGetMembersByIds = [](QString tid, QStringList) {
            im::TeamMember m;
            m.teamId = tid;
            m.accountId = "me";
            m.memberRole = im::TeamMemberRole::Owner;
            return im::Result<QList<im::TeamMember>>::ok({m});
        };
        auto p = other("bob", ProfileContext::group);
        p.groupTid = "t1";
        p.myGroupRole = "owner";
        p.targetGroupRole = "member";
        auto *d = f.open(p);
        f.settle();
        QVERIFY(!d->actions().isTargetMember());
        // Every group action needs the target to be a member, so adding a friend is all that
        // remains, even for an owner.
        QCOMPARE(buttonLabels(d), QStringList{"添加好友"});
    }

    // A failed query says nothing about membership, unlike the successful answer without the
    // target in targetLeftLeavesFirstEntry. The caller's roles stay in force, and the admin's
    // three actions fit in the row without a menu.
    void failedMemberQueryKeepsCallerRoles()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player));
        f.nim.onGetMembersByIds = [](QString, QStringList) { return im::Result<QList<im::TeamMember>>::fail(500); };
        auto p = other("bob", ProfileContext::group);
        p.groupTid = "t1";
        p.myGroupRole = "admin";
        p.targetGroupRole = "member";
        auto *d = f.open(p);
        f.settle();
        QCOMPARE(buttonLabels(d), (QStringList{"添加好友", "禁言", "踢出"}));
    }

    void muteThenUnmute()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player, "Bob"));
        // Failing the query keeps the roles set below, so the test does not depend on a member
        // list.
        f.nim.onGetMembersByIds = [](QString, QStringList) { return im::Result<QList<im::TeamMember>>::fail(500); };
        auto p = other("bob", ProfileContext::group);
        p.groupTid = "t1";
        p.myGroupRole = "admin";
        p.targetGroupRole = "member";
        auto *d = f.open(p);
        click(actionButton(d, "禁言"));
        f.settle();
        auto *confirm = f.topDialog("confirmDialog");
        QVERIFY(confirm);
        // U+2068 and U+2069 isolate the nickname's writing direction, so that a right-to-left name
        // cannot reorder the sentence around it.
        QCOMPARE(labelText(confirm, "confirmMessage"), QStringLiteral(u"确定禁言 \u2068Bob\u2069 ？禁言后该成员将无法发送消息。"));
        click(confirm->findChild<QPushButton *>("confirmOk"));
        f.settle();
        QCOMPARE(f.calls.last(), QString("mute:t1:bob:1"));
        // Muting leaves the dialog open, unlike kicking, so its new state has to show: the flag is
        // set and the button turns into its opposite.
        QVERIFY(d->isVisible());
        QVERIFY(d->actions().chatBanned());
        QCOMPARE(m_notices->texts.last(), QString("已禁言"));
        QVERIFY(actionButton(d, "取消禁言"));
    }

    // Success closes the dialog and refusal leaves it open. Kicking and changing the admin role
    // load the group once afterwards, whereas a transfer is expected to cause no group load here.
    // The refusal texts differ too: a kick shows the service's message as it is, and a transfer
    // puts "操作失败: " in front of it.
    void actionOutcomes_data()
    {
        QTest::addColumn<QString>("myGroupRole");
        QTest::addColumn<QString>("targetGroupRole");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("groupLoads");
        QTest::newRow("kick") << "admin" << "member" << "踢出" << "kick:t1:bob" << false << "已踢出" << true << 1;
        QTest::newRow("kick refused") << "admin" << "member" << "踢出" << "kick:t1:bob" << true << "无权限操作" << false
                                      << 0;
        QTest::newRow("promote") << "owner" << "member" << "设为管理员" << "addAdmin:t1:bob" << false << "已设为管理员"
                                 << true << 1;
        QTest::newRow("demote") << "owner" << "admin" << "移除管理员" << "removeAdmin:t1:bob" << false
                                << "已移除管理员" << true << 1;
        QTest::newRow("transfer") << "owner" << "member" << "转让群主" << "transfer:t1:bob" << false << "群主已转让"
                                  << true << 0;
        QTest::newRow("transfer refused") << "owner" << "member" << "转让群主" << "transfer:t1:bob" << true
                                          << "操作失败: 无权限操作" << false << 0;
    }
    void actionOutcomes()
    {
        QFETCH(QString, myGroupRole);
        QFETCH(QString, targetGroupRole);
        QFETCH(QString, label);
        QFETCH(QString, call);
        QFETCH(bool, fails);
        QFETCH(QString, notice);
        QFETCH(bool, closes);
        QFETCH(int, groupLoads);
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player, "Bob"));
        f.nim.onGetMembersByIds = [](QString, QStringList) { return im::Result<QList<im::TeamMember>>::fail(500); };
        if (fails)
            f.unitAnswer = Result<Unit>::failure("无权限操作");
        auto p = other("bob", ProfileContext::group);
        p.groupTid = "t1";
        p.myGroupRole = myGroupRole;
        p.targetGroupRole = targetGroupRole;
        // A successful action closes and destroys the dialog, so it is held by a QPointer, which
        // turns null instead of dangling.
        QPointer<UserProfileDialog> d = f.open(p);
        // Menu entries and buttons run the same actions.
        const QHash<QString, ProfileAction> actions{{"踢出", ProfileAction::kick},
                                                    {"设为管理员", ProfileAction::addAdmin},
                                                    {"移除管理员", ProfileAction::removeAdmin},
                                                    {"转让群主", ProfileAction::transferOwner}};
        // Started directly because the same action may sit in the row or in the menu, depending on
        // the viewer's role. A label missing from the table above would silently give the default
        // action, so a new data row with a new label needs an entry there.
        auto run = d->actions().runAction(actions.value(label));
        f.settle();
        auto *confirm = f.topDialog("confirmDialog");
        QVERIFY(confirm);
        click(confirm->findChild<QPushButton *>("confirmOk"));
        f.settle();
        QCOMPARE(f.calls.last(), call);
        QCOMPARE(m_notices->texts.last(), notice);
        // The dialog counts as closed when it has been destroyed or when it is merely hidden.
        QCOMPARE(!d || !d->isVisible(), closes);
        QCOMPARE(f.backend.count("group:t1"), groupLoads);
    }

    void cancelledConfirmationSendsNothing()
    {
        ProfileFixture f;
        f.setMyRole(UserRole::admin);
        f.seed(f.profile("bob", UserRole::player, "Bob"));
        auto *d = f.open(other("bob"));
        click(actionButton(d, "封号"));
        f.settle();
        auto *confirm = f.topDialog("confirmDialog");
        QCOMPARE(labelText(confirm, "confirmMessage"), QStringLiteral(u"确定封禁用户 \u2068Bob\u2069 ？"));
        click(confirm->findChild<QPushButton *>("confirmCancel"));
        f.settle();
        QCOMPARE(f.called("ban"), 0);
        QVERIFY(d->isVisible());
        // Cancelling has to release the busy state as well, or the dialog would stay open with its
        // actions blocked.
        QVERIFY(!d->isBusy());
    }

    // The cached account status picks the button: 1 offers the ban and 0 offers lifting it. Both
    // close the dialog on success.
    void banAndUnban_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("notice");
        QTest::newRow("ban") << 1 << "封号" << "ban:bob" << "已封号";
        QTest::newRow("unban") << 0 << "解封" << "unban:bob" << "已解封";
    }
    void banAndUnban()
    {
        QFETCH(int, status);
        QFETCH(QString, label);
        QFETCH(QString, call);
        QFETCH(QString, notice);
        ProfileFixture f;
        f.setMyRole(UserRole::service);
        // A service viewer and a merchant target are a pair for which staffRows expects the ban
        // button.
        auto p = f.profile("bob", UserRole::merchant, "Bob");
        p.status = status;
        f.seed(p);
        QPointer<UserProfileDialog> d = f.open(other("bob"));
        click(actionButton(d, label));
        f.settle();
        click(f.topDialog("confirmDialog")->findChild<QPushButton *>("confirmOk"));
        f.settle();
        QCOMPARE(f.calls.last(), call);
        QVERIFY(!d || !d->isVisible());
        QCOMPARE(m_notices->texts.last(), notice);
        QCOMPARE(m_notices->kinds.last(), utils::NoticeKind::success);
    }

    // A sent request keeps the dialog open and relabels the button. Clicking it in that state
    // sends nothing, so the call count stays at 1.
    void friendRequest()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player));
        auto *d = f.open(other("bob"));
        click(actionButton(d, "添加好友"));
        f.settle();
        QCOMPARE(f.calls.last(), QString("friend:bob"));
        QCOMPARE(m_notices->texts.last(), QString("好友申请已发送"));
        QVERIFY(d->actions().friendRequested());
        QVERIFY(!d->isBusy());
        QVERIFY(actionButton(d, "已申请"));
        click(actionButton(d, "已申请"));
        f.settle();
        QCOMPARE(f.called("friend"), 1);
        // A new dialog asks again.
        auto *e = f.open(other("bob"));
        // The sent state belongs to the dialog instance and not to the cache, so a second dialog
        // for the same user starts with the original label.
        QVERIFY(actionButton(e, "添加好友"));
    }

    void friendRequestRefused()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player));
        f.friendAnswer = Result<QString>::failure("已经是好友");
        auto *d = f.open(other("bob"));
        click(actionButton(d, "添加好友"));
        f.settle();
        QCOMPARE(m_notices->texts.last(), QString("已经是好友"));
        QCOMPARE(m_notices->kinds.last(), utils::NoticeKind::failure);
        // After a refusal the label is unchanged, so the user can try again; the service's own
        // message is shown as a failure notice.
        QVERIFY(actionButton(d, "添加好友"));
    }

    void sendMessageJumpsAndCloses()
    {
        ProfileFixture f;
        f.seed(f.profile("bob", UserRole::player));
        f.nim.onCheckFriend = [](QStringList ids) {
            QMap<QString, bool> m;
            for (const auto &id : ids)
                m[id] = true;
            return im::Result<QMap<QString, bool>>::ok(m);
        };
        // Puts the friend status into the cache before opening. other() marks the status as
        // checked, so the dialog will not ask for it and would otherwise offer to add a friend.
        f.biz->checkFriendStatus({"bob"});
        f.settle();
        QPointer<UserProfileDialog> d = f.open(other("bob"));
        click(actionButton(d, "发消息"));
        f.settle();
        QCOMPARE(f.calls.last(), QString("jump:me|1|bob"));
        QVERIFY(!d || !d->isVisible());
    }

    void recharge()
    {
        ProfileFixture f;
        f.setMyRole(UserRole::service);
        auto p = f.profile("bob", UserRole::merchant, "Bob");
        f.seed(p);
        auto *d = f.open(other("bob"));
        click(d->findChild<QPushButton *>("profileRecharge"));
        f.settle();
        auto *dlg = qobject_cast<RechargeDialog *>(f.topDialog("rechargeDialog"));
        QVERIFY(dlg);
        QCOMPARE(labelText(dlg, "rechargeTarget"), QStringLiteral(u"为 \u2068Bob\u2069 充值"));
        // Key presses go through the field's input check, which refuses a third decimal, so
        // "12.345" ends as "12.34". setText() below sets the whole text at once.
        QTest::keyClicks(dlg->field(), "12.345");
        QCOMPARE(dlg->field()->text(), QString("12.34"));
        dlg->field()->setText("0");
        // Zero is refused when confirming, before anything is sent. The notice is there without
        // settle() and the dialog stays open for a correction.
        click(dlg->findChild<QPushButton *>("rechargeConfirm"));
        QCOMPARE(m_notices->texts.last(), QString("请输入有效金额"));
        QVERIFY(dlg->isVisible());
        dlg->field()->setText("12.34");
        click(dlg->findChild<QPushButton *>("rechargeConfirm"));
        f.settle();
        // The amount goes out as a whole number of hundredths, so 12.34 becomes 1234. The target
        // is named by the profile's id, not by its account id.
        QCOMPARE(f.calls.last(), QStringLiteral("recharge:%1:1234").arg(p.id));
        QCOMPARE(m_notices->texts.last(), QString("充值成功"));
        QVERIFY(d->isVisible());
        QVERIFY(!d->isBusy());
        // Opening with a cached profile causes no load, so the single load counted here is the one
        // after the recharge.
        QCOMPARE(f.backend.count("profile:bob"), 1); // forced reload after the recharge
    }

    // A recharge whose answer was lost is sent again with its key; the server then answers the
    // first one instead of crediting twice. A new amount or a recharge after a success is new.
    void rechargeKeyStaysForRetries()
    {
        ProfileFixture f;
        f.setMyRole(UserRole::service);
        auto p = f.profile("bob", UserRole::merchant, "Bob");
        f.seed(p);
        auto *d = f.open(other("bob"));
        struct Step {
            const char *amount;
            bool answered;
            bool sameKey;   // as the step before
        };
        // Traced with keys A to D: the first three steps send 12.34 with A, because the first two
        // get no answer. The fourth repeats the amount after a success and gets B, the fifth
        // follows another success and gets C. The sixth follows a failure but changes the amount
        // from 5 to 6, so it gets D.
        const Step steps[] = {
            {"12.34", false, false}, {"12.34", false, true}, {"12.34", true, true},
            {"12.34", true, false},  {"5", false, false},    {"6", true, false},
        };
        for (const Step &step : steps) {
            f.rechargeAnswer = step.answered ? Result<double>::success(100) : Result<double>::failure("网络连接超时");
            f.seed(p);   // the fixture's reload after a success does not keep the role
            // The recharge dialog is opened anew for every step while d stays the same, so the key
            // has to outlive the recharge dialog to be reused.
            click(d->findChild<QPushButton *>("profileRecharge"));
            f.settle();
            auto *dlg = qobject_cast<RechargeDialog *>(f.topDialog("rechargeDialog"));
            QVERIFY(dlg);
            dlg->field()->setText(QString::fromLatin1(step.amount));
            click(dlg->findChild<QPushButton *>("rechargeConfirm"));
            f.settle();
            QVERIFY(!d->isBusy());
            const qsizetype n = f.rechargeKeys.size();
            QVERIFY(n >= 1);
            QVERIFY(!f.rechargeKeys.last().isEmpty());
            // The first step has no predecessor, so its sameKey value is not compared.
            if (n > 1)
                QCOMPARE(f.rechargeKeys.at(n - 1) == f.rechargeKeys.at(n - 2), step.sameKey);
        }
        // One key per step shows that each confirmation sent exactly one request, with no hidden
        // resend.
        QCOMPARE(f.rechargeKeys.size(), qsizetype(std::size(steps)));
    }

    // The last recorded call shows how far the chain of warning, picker, cropper and upload went.
    // In the two cancelled rows the later steps are ready to succeed, so just the cancelled step
    // can have stopped it. The upload receives the cropped file, not the picked one.
    void cancellingAvatarStepsChangesNothing_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("pick");
        QTest::addColumn<bool>("crop");
        QTest::addColumn<QString>("lastCall");
        QTest::newRow("warning cancelled") << false << true << true << "";
        QTest::newRow("no file") << true << false << true << "pick";
        QTest::newRow("cropper cancelled") << true << true << false << "crop:/tmp/a.png";
        QTest::newRow("uploaded") << true << true << true << "avatar:/tmp/c.jpg";
    }
    void cancellingAvatarStepsChangesNothing()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, pick);
        QFETCH(bool, crop);
        QFETCH(QString, lastCall);
        ProfileFixture f;
        f.seed(f.profile("me", UserRole::player));
        // A file left unset stands for a user who closes the picker or the cropper without a
        // result.
        if (pick)
            f.pickedFile = "/tmp/a.png";
        if (crop)
            f.croppedFile = "/tmp/c.jpg";
        auto *d = f.open(P{});
        auto run = d->edits().pickAndUploadAvatar();
        f.settle();
        auto *prompt = f.topDialog("profilePromptDialog");
        QVERIFY(prompt);
        QCOMPARE(labelText(prompt, "profilePromptText"), QString("头像一个月只能修改1次，请谨慎修改"));
        click(prompt->findChild<QPushButton *>(confirm ? "profilePromptOk" : "profilePromptCancel"));
        f.settle();
        // Cancelling the warning records no call at all, and last() must not be used on an empty
        // list, so that case is mapped to an empty string.
        QCOMPARE(f.calls.isEmpty() ? QString() : f.calls.last(), lastCall);
        QVERIFY(!d->isBusy());
    }

    void avatarUploadFailure()
    {
        ProfileFixture f;
        f.seed(f.profile("me", UserRole::player));
        f.pickedFile = "/tmp/a.png";
        f.croppedFile = "/tmp/c.jpg";
        // The co_return after the throw is not reached but makes the lambda a coroutine. The
        // exception is then stored in the task and raised where the upload is awaited, instead of
        // escaping from the call itself.
        ProfileServices::current().uploadAndUpdateAvatar = [](QString) -> QCoro::Task<> {
            throw AppException("头像上传失败");
            co_return;
        };
        auto *d = f.open(P{});
        auto run = d->edits().pickAndUploadAvatar();
        f.settle();
        click(f.topDialog("profilePromptDialog")->findChild<QPushButton *>("profilePromptOk"));
        f.settle();
        QCOMPARE(m_notices->texts.last(), QString("头像上传失败"));
        QVERIFY(!d->isBusy());
    }

    void nicknameEdit()
    {
        ProfileFixture f;
        // The own profile is loaded by force on opening, so the answer keeps the name "Me" that
        // the edit field is expected to start with.
        f.backend.profile = [](QString a) {
            return Result<QJsonValue>::success(QJsonObject{{"accid", a}, {"nickname", "Me"}, {"role", 1}});
        };
        f.seed(f.profile("me", UserRole::player, "Me"));
        auto *d = f.open(P{});
        click(d->findChild<QWidget *>("profileNameEdit"));
        f.settle();
        // The edit has two stages: the text field opens only after this prompt has been accepted.
        click(f.topDialog("profilePromptDialog")->findChild<QPushButton *>("profilePromptOk"));
        f.settle();
        auto *edit = qobject_cast<TextFieldEditDialog *>(f.topDialog("textFieldEditDialog"));
        QVERIFY(edit);
        QCOMPARE(edit->lineEdit()->text(), QString("Me"));
        edit->lineEdit()->setText("New name");
        // Return submits the field just as a confirm button would; the edit dialog is then gone
        // and the card already shows the new name.
        QTest::keyClick(edit->lineEdit(), Qt::Key_Return);
        f.settle();
        QCOMPARE(f.calls.last(), QString("nickname:New name"));
        QVERIFY(!f.topDialog("textFieldEditDialog"));
        QCOMPARE(labelText(d, "profileName"), QString("New name"));
    }


    // The opener fetches the profile before it creates the dialog, so a failure leaves no profile
    // dialog behind, and its loading dialog has to be removed as well.
    void openerFailureShowsOnlyNotice()
    {
        ProfileFixture f;
        f.profileAnswer = Result<UserProfileData>::failure("用户不存在");
        auto opening = openUserProfileWithAccurateStatus(&f.window, ProfileContext::p2p, "bob");
        f.settle();
        QVERIFY(!f.topDialog("userProfileDialog"));
        QVERIFY(!f.topDialog("loadingDialog"));
        QCOMPARE(m_notices->texts.last(), QString("用户不存在"));
        QCOMPARE(m_notices->kinds.last(), utils::NoticeKind::failure);
    }

    void openerOpensACurrentDialog()
    {
        ProfileFixture f;
        f.profileAnswer = Result<UserProfileData>::success(f.profile("bob", UserRole::merchant, "Bob"));
        // The target's role is left unset on purpose: the opener passes the gap on, and the dialog
        // fills it with its own member query.
        auto opening = openUserProfileWithAccurateStatus(&f.window, ProfileContext::group, "bob", QString("t1"),
                                                         QString("owner"), std::nullopt);
        f.settle();
        auto *d = qobject_cast<UserProfileDialog *>(f.topDialog("userProfileDialog"));
        QVERIFY(d);
        QVERIFY(d->params().preloaded);
        QVERIFY(d->params().statusChecked);
        QCOMPARE(d->params().groupTid, std::optional<QString>("t1"));
        QCOMPARE(d->params().myGroupRole, std::optional<QString>("owner"));
        QVERIFY(!d->params().targetGroupRole);
        QCOMPARE(f.nim.count("checkFriend"), 1);             // by the opener only
        QCOMPARE(f.backend.count("profile:bob"), 0);          // no second load
        QCOMPARE(f.nim.count("getTeamMemberListByIds"), 1);  // no target role: the dialog asks
        QCOMPARE(labelText(d, "profileName"), QString("Bob"));
    }

    // Three ways to end without a dialog. The first two stop before any request, and the third
    // sends one whose answer arrives after the view has been deleted.
    void openerDoesNothing_data()
    {
        QTest::addColumn<QString>("accid");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("viewGoes");
        QTest::newRow("empty account id") << "" << true << false;
        QTest::newRow("signed out") << "bob" << false << false;
        QTest::newRow("view gone during the request") << "bob" << true << true;
    }
    void openerDoesNothing()
    {
        QFETCH(QString, accid);
        QFETCH(bool, signedIn);
        QFETCH(bool, viewGoes);
        ProfileFixture f;
        if (!signedIn)
            f.me.reset();
        f.profileAnswer = Result<UserProfileData>::success(f.profile("bob", UserRole::player));
        // Keeps the request open for 100 ms, which leaves a moment to delete the view while the
        // opener is still waiting.
        f.callDelayMs = 100;
        auto *view = new QWidget(&f.window);
        auto opening = openUserProfileWithAccurateStatus(view, ProfileContext::p2p, accid);
        f.settle();
        if (viewGoes)
            delete view;
        f.advance(100);
        QVERIFY(!f.topDialog("userProfileDialog"));
        // Only the row with the vanishing view gets as far as the request. This proves that its
        // answer was really pending, and that the other two rows stopped earlier.
        QCOMPARE(f.called("profile:"), viewGoes ? 1 : 0);
    }

private:
    // Exists from init() to cleanup(). texts and kinds grow together, so last() on both describes
    // the same notice.
    std::unique_ptr<NoticeRecorder> m_notices;
};

// The test class with Q_OBJECT is defined in this source file, so the moc output has to be
// included below; without it the class's meta-object would be missing at link time.
PEXO_TEST_MAIN(TestProfileDialog)
#include "test_profile_dialog.moc"
