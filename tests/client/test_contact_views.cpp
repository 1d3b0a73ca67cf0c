// The contacts tab's screens offscreen: the page and its panes, the contact list, the
// friend profile, the friend requests, the groups and the merchant team.

#include "test_main.h"
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <cmath>

#include "contact_fakes.h"
#include "painted_text.h"
#include "window_input.h"
#include "ui/wrap_anywhere_label.h"
#include "ui/click_label.h"
#include "presentation/auth/link_text.h"
#include "ui/elided_label.h"
#include "ui/loading.h"
#include "presentation/contacts/contact_bloc.h"
#include "presentation/contacts/contact_page.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/detail/friend_profile_view.h"
#include "presentation/contacts/friend_list/contact_list_view.h"
#include "presentation/contacts/friend_list/friend_list_bloc.h"
#include "presentation/contacts/friend_request/friend_request_bloc.h"
#include "presentation/contacts/friend_request/friend_request_list_view.h"
#include "presentation/contacts/group_list/group_list_bloc.h"
#include "presentation/contacts/group_list/group_list_view.h"
#include "presentation/contacts/team_member/team_member_bloc.h"
#include "presentation/contacts/team_member/team_member_list_view.h"
#include "presentation/home/home_tab_bloc.h"
#include "ui_fakes.h"

namespace {

// The LL suffix makes the product 64-bit, and multiples of it stay so. One day is 86,400,000 ms,
// so the 90 days used below come to 7,776,000,000, which would overflow a 32-bit int.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

// Builds a request of id 1 that was created ageMs before the application clock's present time. The
// other person goes into toUser for a sent request and into fromUser otherwise, so an unknown
// direction such as "weird" also fills fromUser. With withParty false both sides stay unset, which
// is how the tests get a request without a known user. A list of several items needs its ids
// changed, since each one built here has the same id.
FriendRequestItem requestItem(QString direction, int status, qint64 ageMs, bool withParty = true, QString nick = "小王")
{
    FriendRequestItem r;
    r.id = 1;
    r.direction = std::move(direction);
    r.status = status;
    r.createdAt = utils::Clock::instance().now().addMSecs(-ageMs);
    if (withParty) {
        FriendRequestUser u;
        u.accid = "p1";
        u.nickname = std::move(nick);
        if (r.isSent())
            r.toUser = u;
        else
            r.fromUser = u;
    }
    return r;
}

// Flattens the model to one string per row, so that a single comparison checks order, letter
// groups, counts and names together. Friends A "amy" and B "bob" under an open header read
// "联系人:2", "[A]", "amy", "[B]", "bob".
QStringList rowKinds(const ContactListModel &m)
{
    QStringList out;
    for (int i = 0; i < m.rowCount(); ++i) {
        const ContactRow *r = m.rowAt(i);
        switch (r->kind) {
        case ContactRow::Kind::section:
            // A zero count adds no suffix: "新的朋友" alone means no badge, while three unread
            // requests give "新的朋友(3)".
            out << r->text + (r->count ? QStringLiteral("(%1)").arg(r->count) : QString());
            break;
        case ContactRow::Kind::contactsHeader:
            // Unlike a section, the header prints its count even when it is zero, so "联系人:0" is
            // the expected text before the first load.
            out << QStringLiteral("联系人:%1").arg(r->count);
            break;
        case ContactRow::Kind::letter:
            out << "[" + r->text + "]";
            break;
        case ContactRow::Kind::friendRow:
            out << r->friendItem.displayName();
            break;
        case ContactRow::Kind::loading:
            out << "loading";
            break;
        case ContactRow::Kind::error:
            out << "error";
            break;
        }
    }
    return out;
}

} // namespace

// Each private slot is run by Qt Test as a test of its own, and a slot ending in _data supplies
// the rows for the slot of the same name. The class has no fields, so nothing is carried from one
// test to the next through it. Tests that need services declare the ContactFixture before the
// blocs and views built on it; locals are destroyed in reverse order, so the fixture outlives what
// refers to it.
class TestContactViews : public QObject {
    Q_OBJECT

private slots:
    // ---- the page

    void dragWidth_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("travel");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("expected");
        // 300 - 200 = 100 lies under the lower limit and is raised to 240.
        QTest::newRow("left stops at 240") << 300 << -200 << 1080 << 240;
        // 240 + 1000 = 1240 is cut to 1080 - 450 = 630, which leaves the right pane its 450.
        QTest::newRow("right stops at page - 450") << 240 << 1000 << 1080 << 630;
        QTest::newRow("inside") << 240 << 60 << 1080 << 300;
        // On a 600 px page the upper limit is 600 - 450 = 150, below the lower limit of 240, so no
        // width satisfies both. The result is then the width passed as last argument, 333, and not
        // 300 + 50 = 350.
        QTest::newRow("narrow page keeps width") << 300 << 50 << 600 << 333;
    }
    void dragWidth()
    {
        QFETCH(int, start);
        QFETCH(int, travel);
        QFETCH(int, page);
        QFETCH(int, expected);
        // 333 stands for the present width. It differs from what start + travel gives in each row,
        // so a result of 333 can only come from that argument.
        QCOMPARE(ContactPage::dragWidth(start, travel, page, 333), expected);
    }

    void dragAndResize()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        HomeTabBloc home;
        ContactPage page(f.services, contactBloc, home);
        page.resize(1080, 700);
        // The drag starts at x = 500. Moving to 700 is a travel of 200 and gives 440, so the list
        // was 240 wide at the start; moving to 100 would take it below zero and stops at 240.
        page.beginDrag(500);
        page.dragTo(700);
        QCOMPARE(page.listWidth(), 440);
        page.dragTo(100);
        QCOMPARE(page.listWidth(), 240);
        // 400 px right of the start would give 640, which the 1080 px page caps at 630. At 800 px
        // the cap would be 350, so finding 630 after the resize shows that resizing does not apply
        // the limits again.
        page.dragTo(900);
        page.resize(800, 700); // a narrower window leaves the width until the next drag
        f.settle();
        QCOMPARE(page.listWidth(), 630);
        // The width is also read from the pane widget, since listWidth() alone would not show that
        // the layout follows it.
        QCOMPARE(page.findChild<QWidget *>("contactLeftPane")->width(), 630);
    }

    void rightPane()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        HomeTabBloc home;
        // The answers are set before the page is built, so that whichever pane asks first already
        // finds one. The lists for requests and groups are empty and there is no team, because
        // only the choice of pane is checked here.
        f.contact.friendList.fallback = Result<FriendListPage>::success(friendPage({makeFriend(7, "小七", "X")}, false));
        f.contact.requests.fallback = Result<FriendRequestPage>::success(FriendRequestPage{});
        f.contact.groups.fallback = Result<QJsonArray>::success(QJsonArray{});
        f.contact.teamInfo.fallback = Result<std::optional<TeamInfo>>::success(std::nullopt);
        ContactPage page(f.services, contactBloc, home);
        QCOMPARE(page.pane(), ContactPage::Pane::hint);
        QCOMPARE(page.hintText(), QStringLiteral("选择联系人查看用户资料"));
        // A friend that is not loaded yet shows the hint; once loaded, the profile.
        contactBloc.add(ContactSelectEvent{7});
        f.settle();
        QCOMPARE(page.pane(), ContactPage::Pane::hint);
        // Opening the contacts tab is what loads the friends. Friend 7 was selected before that,
        // so the selection has to be kept while it cannot be resolved and must take effect when
        // the list arrives.
        home.add(HomeTabSelectEvent{HomeTabType::contact});
        f.settle();
        QCOMPARE(page.pane(), ContactPage::Pane::friendDetail);
        contactBloc.add(ContactSectionEvent{ContactSection::newFriends});
        f.settle();
        QCOMPARE(page.pane(), ContactPage::Pane::requests);
        // The default hint returns here instead of the profile of friend 7: opening a section has
        // dropped the earlier friend selection.
        contactBloc.add(ContactSectionEvent{ContactSection::none});
        f.settle();
        QCOMPARE(page.hintText(), QStringLiteral("选择联系人查看用户资料"));
        contactBloc.add(ContactSectionEvent{ContactSection::groupChat});
        f.settle();
        QCOMPARE(page.pane(), ContactPage::Pane::groups);
        contactBloc.add(ContactSectionEvent{ContactSection::teamMembers});
        f.settle();
        QCOMPARE(page.pane(), ContactPage::Pane::team);
        // The selected section stays teamMembers while the role changes. A player gets the hint
        // with the section's title in place of the pane, and going back to merchant shows the pane
        // again without a new section event.
        f.setRole(UserRole::player);
        QCOMPARE(page.pane(), ContactPage::Pane::hint);
        QCOMPARE(page.hintText(), QStringLiteral("团队成员"));
        f.setRole(UserRole::merchant);
        QCOMPARE(page.pane(), ContactPage::Pane::team);
        // Id 0 means no friend. It also leaves the team section, as the hint is back to its
        // default text.
        contactBloc.add(ContactSelectEvent{0});
        f.settle();
        QCOMPARE(page.hintText(), QStringLiteral("选择联系人查看用户资料"));
    }

    void firstFriendLoad()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        HomeTabBloc home;
        // Two answers are queued: the first load fails after 100 ms, the second succeeds at once.
        // The delay keeps the first load pending while the tabs are switched.
        f.contact.friendList.fail("网络错误", 100);
        f.contact.friendList.ok(friendPage({makeFriend(1, "a", "A")}, false));
        ContactPage page(f.services, contactBloc, home);
        f.settle();
        QCOMPARE(f.contact.count("friends:"), 0); // nothing before the tab is visited
        home.add(HomeTabSelectEvent{HomeTabType::contact});
        f.settle();
        // Leaving the tab and coming back while the first load is still pending must not start
        // another one.
        home.add(HomeTabSelectEvent{HomeTabType::chat});
        home.add(HomeTabSelectEvent{HomeTabType::contact});
        f.settle();
        QCOMPARE(f.contact.count("friends:"), 1); // still loading: no second load
        f.advance(100);
        QVERIFY(!page.friendListBloc().state().loaded);
        // This is no tab selection, only a new unread number while the contacts tab is the current
        // one. Such a change is enough to try a failed first load again, and the second count
        // below shows that it does nothing once the friends are loaded.
        home.add(HomeTabUpdateUnreadEvent{HomeTabType::chat, 3});
        f.settle();
        QCOMPARE(f.contact.count("friends:"), 2);
        QVERIFY(page.friendListBloc().state().loaded);
        home.add(HomeTabUpdateUnreadEvent{HomeTabType::chat, 4});
        f.settle();
        QCOMPARE(f.contact.count("friends:"), 2);
    }

    void unreadRefreshAndSendMessage()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        HomeTabBloc home;
        f.contact.friendList.fallback = Result<FriendListPage>::success(friendPage({makeFriend(7, "小七", "X")}, false));
        ContactPage page(f.services, contactBloc, home);
        f.settle();
        // Building the page asks for the unread number once. Going through loading to
        // authenticated asks once more, so the number is renewed after a new sign-in.
        QCOMPARE(f.backend.count("unread"), 1);
        f.status.publish(AuthStatus::loading);
        f.status.publish(AuthStatus::authenticated);
        f.settle();
        QCOMPARE(f.backend.count("unread"), 2);
        page.openP2pConversation(makeFriend(7, "小七"));
        f.settle();
        // The conversation id joins the own account, a type number and the other side's account
        // with "|". The type is 1 for a friend here and 2 for a group in groupPane().
        QCOMPARE(f.jumps, QStringList{"me|1|u7"});
    }

    // ---- the contact list

    void badgeText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // Zero gives an empty text, so there is no badge to draw. Numbers up to 99 are shown as
        // they are, and from 100 on the text stays "99+" whatever the size.
        QTest::newRow("0") << 0 << "";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("1234") << 1234 << "99+";
    }
    void badgeText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(ContactListView::badgeText(count), text);
    }

    void contactRows()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        FriendListBloc friends(f.services);
        FriendRequestBloc requests(f.services);
        // The friends come in the order B, A and no letter, so the expected rows below prove that
        // the view sorts them. The one without a letter goes under "#", after the lettered groups.
        f.contact.friendList.ok(friendPage({makeFriend(1, "bob", "B"), makeFriend(2, "amy", "A"), makeFriend(3, "无", "")}, false));
        ContactListView view(f.services, contactBloc, friends, requests);
        // The fixed rows are there before anything is loaded; only the header's count and the
        // friends wait for LoadFriends.
        QCOMPARE(rowKinds(view.model()), (QStringList{"新的朋友", "群聊", "团队成员", "联系人:0"}));
        friends.add(LoadFriends{});
        f.settle();
        QCOMPARE(rowKinds(view.model()),
                 (QStringList{"新的朋友", "群聊", "团队成员", "联系人:3", "[A]", "amy", "[B]", "bob", "[#]", "无"}));
        // Collapsing hides the friends and keeps the count.
        view.activate(*view.model().rowAt(3));
        QCOMPARE(rowKinds(view.model()), (QStringList{"新的朋友", "群聊", "团队成员", "联系人:3"}));
        // A second activation opens the group again. The selection further down needs this, since
        // it takes a friend row by its index.
        view.activate(*view.model().rowAt(3));
        // A player has no "团队成员" row.
        f.setRole(UserRole::player);
        QCOMPARE(rowKinds(view.model()).mid(0, 3), (QStringList{"新的朋友", "群聊", "联系人:3"}));
        // A friend row selects that friend.
        view.activate(*view.model().rowAt(4));
        // Without the team row the list is 新的朋友, 群聊, 联系人, [A], amy, so index 4 is amy, whose id is
        // 2. With the team row still present, index 4 would be the letter.
        QCOMPARE(contactBloc.state().contactId, std::optional<qint64>(2));
    }

    // A next page reaches the model as inserted rows: no reset, the shown friends keep their rows.
    void nextPageInsertsRows()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        FriendListBloc friends(f.services);
        FriendRequestBloc requests(f.services);
        // The first page reports that more follows and ends at cursor "2". The second page holds
        // friends for A, B and no letter, so its rows must go in between and after the shown ones
        // instead of simply being appended.
        f.contact.friendList.ok(friendPage({makeFriend(1, "amy", "A"), makeFriend(2, "cat", "C")}, true, "2"));
        f.contact.friendList.ok(friendPage({makeFriend(3, "bob", "B"), makeFriend(4, "ann", "A"), makeFriend(5, "无", "")}, false));
        ContactListView view(f.services, contactBloc, friends, requests);
        friends.add(LoadFriends{});
        f.settle();
        // The last of the eight rows is cat, at index 7. The shared pointer is kept to compare
        // identity later: an equal but newly built row would not pass.
        const auto cat = view.model().rowPtrAt(view.model().rowCount() - 1);
        int resets = 0, inserted = 0, changed = 0;
        const QAbstractItemModel *m = &view.model();
        // The counters are connected after the first load has settled, so they count only what the
        // second page causes.
        connect(m, &QAbstractItemModel::modelReset, this, [&] { ++resets; });
        // Both ends of an inserted range are inclusive, hence the + 1: rows 7 to 8 are two rows.
        connect(m, &QAbstractItemModel::rowsInserted, this, [&](auto, int a, int b) { inserted += b - a + 1; });
        connect(m, &QAbstractItemModel::dataChanged, this, [&](auto a, auto b) { changed += b.row() - a.row() + 1; });
        friends.add(LoadMoreFriends{});
        f.settle();
        QCOMPARE(rowKinds(view.model()), (QStringList{"新的朋友", "群聊", "团队成员", "联系人:5", "[A]", "amy", "ann", "[B]",
                                                      "bob", "[C]", "cat", "[#]", "无"}));
        QCOMPARE(resets, 0);
        // The list grows from 8 rows to 13. The new ones are ann, [B], bob, [#] and 无, and cat
        // moves from index 7 to 10.
        QCOMPARE(inserted, 5);
        QCOMPARE(changed, 1); // the header's count
        QCOMPARE(view.model().rowPtrAt(10), cat);
    }

    void loadingAndRetryRows()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        FriendListBloc friends(f.services);
        FriendRequestBloc requests(f.services);
        // The failure takes 50 ms, which leaves time to see the loading row; the success queued
        // behind it answers the retry.
        f.contact.friendList.fail("网络错误", 50);
        f.contact.friendList.ok(friendPage({makeFriend(1, "amy", "A")}, false));
        ContactListView view(f.services, contactBloc, friends, requests);
        friends.add(LoadFriends{});
        f.settle();
        QCOMPARE(rowKinds(view.model()).last(), QStringLiteral("loading"));
        QCOMPARE(view.findChildren<DotLoading *>().size(), 1);
        f.advance(50);
        QCOMPARE(rowKinds(view.model()).last(), QStringLiteral("error"));
        // The dots of the first load go with it: they must not sit over "加载失败".
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // deleteLater() only posts an event, and the widget stays a child until that event is
        // handled. Sending the DeferredDelete events by hand makes the check independent of when
        // the event loop would get to them.
        QCOMPARE(view.findChildren<DotLoading *>().size(), 0);
        // The error row is the last one, and activating it starts the load again, which takes the
        // second queued answer.
        view.activate(*view.model().rowAt(view.model().rowCount() - 1));
        f.settle();
        QCOMPARE(rowKinds(view.model()).last(), QStringLiteral("amy"));
    }

    void newFriendsBadge()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        FriendListBloc friends(f.services);
        FriendRequestBloc requests(f.services);
        f.contact.requests.fallback = Result<FriendRequestPage>::success(FriendRequestPage{});
        f.backend.unread = [] { return Result<int>::success(3); };
        // The unread number is fetched and awaited before the view exists, so the view has to read
        // the present value when it is built and cannot rely on a later change alone.
        test_support::await(f.biz->refreshFriendRequestUnread());
        ContactListView view(f.services, contactBloc, friends, requests);
        f.settle();
        QCOMPARE(rowKinds(view.model()).first(), QStringLiteral("新的朋友(3)"));
        view.activate(*view.model().rowAt(0));
        f.settle();
        QCOMPARE(contactBloc.state().section, ContactSection::newFriends);
        // Opening the section marks the requests as seen on the backend, and the badge goes away
        // with it.
        QCOMPARE(f.backend.count("markSeen"), 1);
        QCOMPARE(rowKinds(view.model()).first(), QStringLiteral("新的朋友"));
        view.activate(*view.model().rowAt(0));
        f.settle();
        QCOMPARE(f.backend.count("markSeen"), 1); // no badge, nothing to mark
    }

    void searchBody()
    {
        ContactFixture f;
        ContactBloc contactBloc;
        FriendListBloc friends(f.services);
        FriendRequestBloc requests(f.services);
        f.contact.friendList.ok(friendPage({makeFriend(1, "amy", "A"), makeFriend(2, "bob", "B")}, false));
        ContactListView view(f.services, contactBloc, friends, requests);
        friends.add(LoadFriends{});
        f.settle();
        view.show();
        QTest::keyClicks(view.searchBox(), "a");
        f.settle();
        QVERIFY(view.showsSearchResults());
        // The results live in a model of their own. The main model keeps its rows, and a result
        // row can be activated in the same way as a row of the list.
        QCOMPARE(rowKinds(view.resultModel()), QStringList{"amy"});
        view.activate(*view.resultModel().rowAt(0));
        // Neither amy nor bob contains "zz", so this gives the state of a search without results.
        QTest::keyClicks(view.searchBox(), "zz");
        f.settle();
        QVERIFY(view.showsNoResults());
        view.clearSearch();
        f.settle();
        QVERIFY(!view.showsSearchResults());
        // Friend 1 was chosen from the results. Clearing the search takes away only the results
        // and leaves the selection as it was.
        QCOMPARE(contactBloc.state().contactId, std::optional<qint64>(1));
    }

    // ---- friend profile

    void copyThrottle_data()
    {
        QTest::addColumn<QList<int>>("tapsAtSeconds");
        QTest::addColumn<int>("notices");
        // The tap times count from the first tap. A second notice needs more than 30 s after the
        // last one shown: 31 s gives two notices, while exactly 30 s still gives one.
        QTest::newRow("three quick taps") << QList<int>{0, 10, 20} << 1;
        QTest::newRow("after 31 s") << QList<int>{0, 31} << 2;
        QTest::newRow("exactly 30 s") << QList<int>{0, 30} << 1;
    }
    void copyThrottle()
    {
        QFETCH(QList<int>, tapsAtSeconds);
        QFETCH(int, notices);
        ContactFixture f;
        NoticeRecorder recorder;
        FriendProfileView view(f.biz.get(), makeFriend(1, "amy", "A", {}, 123456), {});
        int at = 0;
        for (int s : tapsAtSeconds) {
            // The clock moves by the difference to the previous tap, because the rows hold
            // absolute times: {0, 10, 20} advances it by 0, 10 and 10 s.
            f.clock.clock.advance(qint64(s - at) * 1000);
            at = s;
            view.copyVanityNumber();
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("123456"));
        QCOMPARE(recorder.texts.count(QStringLiteral("已复制")), notices);
    }

    void profileLines()
    {
        ContactFixture f;
        FriendProfileView view(f.biz.get(), makeFriend(1, "amy", "A", "阿美", 0), {});
        // The friend has a remark, 阿美, and it takes the place of the name; the nickname amy then
        // moves to a line of its own.
        QCOMPARE(view.findChild<QLabel *>("friendName")->text(), QStringLiteral("阿美"));
        QVERIFY(!view.findChild<QLabel *>("friendNickname")->isHidden());
        // U+2068 and U+2069 isolate the inserted name, so that a name written from right to left
        // cannot reorder the text around it. They are part of the label's text and must be in the
        // expected string.
        QCOMPARE(view.findChild<QLabel *>("friendNickname")->text(), QStringLiteral(u"昵称: \u2068amy\u2069"));
        // The number 0 means that the friend has none, so the whole row is hidden instead of
        // showing a zero.
        QVERIFY(view.findChild<QWidget *>("vanityRow")->isHidden());
        QCOMPARE(view.findChild<QLabel *>("friendSign")->text(), QStringLiteral("暂无签名"));
        // The same view is given another friend, so each line must be set again in both
        // directions: the nickname line, shown before, has to be hidden as bob has no remark.
        view.setFriend(makeFriend(2, "bob", "B", {}, 88));
        QCOMPARE(view.findChild<QLabel *>("friendName")->text(), QStringLiteral("bob"));
        QVERIFY(view.findChild<QLabel *>("friendNickname")->isHidden());
        QCOMPARE(view.findChild<QLabel *>("friendVanity")->text(), QStringLiteral("璞梭号: 88"));
        // A name longer than the column ends in an ellipsis; the whole name stays the label's text.
        const QString longName(60, QChar(0x540D));
        view.setFriend(makeFriend(3, longName, "C", {}, 0));
        view.resize(600, 500);
        view.show();
        // The label's width is final only when the window has been laid out and shown; the
        // shortened text depends on that width.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *name = qobject_cast<ElidedLabel *>(view.findChild<QLabel *>("friendName"));
        QVERIFY(name);
        QCOMPARE(name->text(), longName);
        QVERIFY(name->shownText().endsWith(QStringLiteral("…")));
        // The text with the ellipsis must itself fit the label. Ending in an ellipsis is not
        // enough, as the end could still be cut off.
        QVERIFY(name->fontMetrics().horizontalAdvance(name->shownText()) <= name->contentsRect().width());
    }

    void signatureFollowsCache()
    {
        ContactFixture f;
        // User u1 is loaded into the cache first, so that the updates below have an entry to
        // change. The view is not told about them directly and must follow the cache.
        test_support::await(f.biz->loadUser("u1"));
        FriendProfileView view(f.biz.get(), makeFriend(1, "amy", "A"), {});
        f.biz->updateUserField("u1", std::nullopt, std::nullopt, QStringLiteral("短签名"));
        f.settle();
        QCOMPARE(view.signature(), std::optional<QString>("短签名"));
        QVERIFY(!view.hasMoreLink());
        const QString longSign = QString(60, QChar(u'长'));
        f.biz->updateUserField("u1", std::nullopt, std::nullopt, longSign);
        f.settle();
        QVERIFY(view.hasMoreLink());
        view.toggleSignature();
        QVERIFY(view.isSignatureExpanded());
        // Another friend collapses again.
        view.setFriend(makeFriend(2, "bob", "B"));
        QVERIFY(!view.isSignatureExpanded());
        // Only u1 was loaded, so bob has no known signature. The text of the previous friend must
        // not stay behind.
        QVERIFY(!view.signature());
    }

    // A signature with no break point in it (140 digits): two lines while collapsed, and after
    // "更多" all of it, wrapped where the column ends, none of it cut off at either side.
    void signatureWithoutBreakPointsExpandsToAllItsLines()
    {
        ContactFixture f;
        test_support::await(f.biz->loadUser("u1"));
        QString digits;
        // As 7 and 10 have no common factor, the digits run through all ten values: 0, 7, 4, 1, 8,
        // 5, 2, 9, 6, 3 and again from 0. No two neighbours are equal, so swapped neighbours show
        // up in the final comparison.
        for (int i = 0; i < 140; ++i)
            digits += QChar(u'0' + (i * 7) % 10);
        f.biz->updateUserField("u1", std::nullopt, std::nullopt, digits);
        FriendProfileView view(f.biz.get(), makeFriend(1, "amy", "A"), {});
        view.resize(600, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        f.settle();
        auto *sign = view.findChild<QLabel *>("friendSign");
        QVERIFY(sign);
        const int lineHeight = QFontMetrics(sign->font()).height();
        const QList<QRect> collapsed = test_support::inkBandsOf(sign);
        QCOMPARE(collapsed.size(), 2);

        // The click goes through the window instead of calling toggleSignature(), so the link must
        // really be visible and reachable with the mouse.
        QVERIFY(test_support::tapThroughWindow(view.findChild<QLabel *>("signMore")));
        f.settle();
        QVERIFY(view.isSignatureExpanded());
        const QFontMetrics fm(sign->font());
        // The least number of lines is the whole text's width over the column's, rounded up: 1000
        // px of digits in a 400 px column would need 2.5, so 3.
        const int lines = int(std::ceil(fm.horizontalAdvance(digits) / double(sign->contentsRect().width())));
        // With two lines or fewer the expanded text would look like the collapsed one and the
        // checks below would prove nothing.
        QVERIFY(lines >= 3);
        const QList<QRect> expanded = test_support::inkBandsOf(sign);
        // More lines than the least number are allowed, because a line breaks before a digit that
        // does not fit whole and so may leave some space unused.
        QVERIFY2(expanded.size() >= lines, qPrintable(QStringLiteral("%1 lines drawn, %2 wanted").arg(expanded.size()).arg(lines)));
        QVERIFY(sign->height() >= lines * lineHeight);
        auto *wrapped = qobject_cast<WrapAnywhereLabel *>(sign);
        QVERIFY(wrapped);
        // Putting the lines together must give back each digit in order, so nothing is lost,
        // repeated or hyphenated at the breaks.
        QCOMPARE(wrapped->shownLines().join(QString()), digits);
    }

    // ---- friend requests

    void requestStatus_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<int>("kind");
        using K = FriendRequestRow::StatusKind;
        // Status 1 is decided before the age: an accepted request still reads as added after 90
        // days.
        QTest::newRow("accepted never expires") << "received" << 1 << 90 * kDayMs << int(K::added);
        // The age counts in whole days. 30 days and 23 hours is still day 30 and can be accepted;
        // at 31 days the request has expired, whether it was sent or received.
        QTest::newRow("30 days 23 hours pending") << "received" << 0 << 30 * kDayMs + 23 * 3600 * 1000LL << int(K::acceptButton);
        QTest::newRow("31 days expired") << "received" << 0 << 31 * kDayMs << int(K::expired);
        // The LL is needed because Qt Test checks the type of each value against its column at run
        // time, and a plain 0 would be an int in a qint64 column.
        QTest::newRow("sent pending") << "sent" << 0 << 0LL << int(K::waiting);
        QTest::newRow("sent expired") << "sent" << 0 << 31 * kDayMs << int(K::expired);
        QTest::newRow("other status") << "received" << 2 << 0LL << int(K::none);
        QTest::newRow("other direction") << "weird" << 0 << 0LL << int(K::none);
    }
    void requestStatus()
    {
        QFETCH(QString, direction);
        QFETCH(int, status);
        QFETCH(qint64, ageMs);
        QFETCH(int, kind);
        // The fake clock must be in place before requestItem() reads the time, so that createdAt
        // is set from it.
        utils::ScopedFakeClock clock;
        QCOMPARE(int(FriendRequestRow::statusKind(requestItem(direction, status, ageMs))), kind);
    }

    void acceptQuestion_data()
    {
        QTest::addColumn<bool>("party");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("question");
        // The direction marks surround the name only when there is one. An empty nickname leaves
        // just two spaces, and a request without a user gets the words 该用户 instead.
        QTest::newRow("named") << true << "小王" << QStringLiteral(u"确定要添加 \u2068小王\u2069 为好友吗？");
        QTest::newRow("empty nickname") << true << "" << "确定要添加  为好友吗？";
        QTest::newRow("no party") << false << "" << "确定要添加 该用户 为好友吗？";
    }
    void acceptQuestion()
    {
        QFETCH(bool, party);
        QFETCH(QString, nick);
        QFETCH(QString, question);
        QCOMPARE(FriendRequestRow::acceptQuestion(requestItem("received", 0, 0, party, nick)), question);
    }

    void requestListStates()
    {
        ContactFixture f;
        FriendRequestBloc bloc(f.services);
        NoticeRecorder recorder;
        FriendRequestPage page;
        page.items << requestItem("received", 0, 0) << requestItem("sent", 0, 0, false);
        // requestItem() gives each item id 1, so the second needs its own for the two rows to be
        // told apart.
        page.items[1].id = 2;
        // The empty first answer takes 10 ms, so the spinner can be seen before the empty state.
        // The view asks for it on its own when it is built; the second answer needs the explicit
        // load below.
        f.contact.requests.push(Result<FriendRequestPage>::success(FriendRequestPage{}), 10);
        f.contact.requests.ok(page);
        FriendRequestListView view(f.services, bloc);
        f.settle();
        QVERIFY(view.showsSpinner());
        f.advance(10);
        QVERIFY(view.showsEmptyState());
        bloc.add(LoadFriendRequests{});
        f.settle();
        const auto rows = view.rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1]->findChild<QLabel *>("requestName")->text(), QStringLiteral("未知用户"));
        {
            // A 40 px square: its corner is painted like its middle.
            auto *avatar = rows[1]->findChild<QWidget *>("requestAvatar");
            QVERIFY(avatar);
            QCOMPARE(avatar->size(), QSize(40, 40));
            const QImage shot = avatar->grab().toImage();
            // pixelColor() takes device pixels, so the logical point is multiplied by the image's
            // ratio. The point (2, 20) is halfway down near the left edge, clear of anything drawn
            // in the centre, and a rounded corner would make (0, 0) differ from it.
            QCOMPARE(shot.pixelColor(QPoint(0, 0)), shot.pixelColor(QPoint(2, 20) * shot.devicePixelRatio()));
        }
        view.openProfile(rows[0]->item());
        view.openProfile(rows[1]->item()); // no party, nothing opens
        f.settle();
        QCOMPARE(f.profiles, QStringList{"p1"});
        // The failed delete must reach the user with the message from the answer, shown as a
        // failure notice.
        f.contact.remove.fail("无权删除该好友申请");
        bloc.add(DeleteRequest{1});
        f.settle();
        QCOMPARE(recorder.texts.last(), QStringLiteral("无权删除该好友申请"));
        QCOMPARE(recorder.kinds.last(), utils::NoticeKind::failure);
    }

    // ---- groups

    void groupPane()
    {
        ContactFixture f;
        GroupListBloc bloc(f.services);
        f.contact.groups.fail("服务不可用", 10);
        // A group with an empty name still counts as a row; the avatar letter for an empty name is
        // "?", as checked further down.
        f.contact.groups.ok(QJsonArray{QJsonObject{{"tid", "t1"}, {"name", ""}}});
        GroupListView view(f.services, bloc);
        f.settle();
        QCOMPARE(view.content(), GroupListView::Content::spinner);
        f.advance(10);
        QCOMPARE(view.content(), GroupListView::Content::error);
        QCOMPARE(view.errorText(), QStringLiteral("服务不可用"));
        // The error state is left by retry(), which loads again and takes the second queued
        // answer.
        view.retry();
        f.settle();
        QCOMPARE(view.content(), GroupListView::Content::list);
        QCOMPARE(view.model().rowCount(), 1);
        view.openGroupConversation("t1");
        f.settle();
        QCOMPARE(f.jumps, QStringList{"me|2|t1"});
        QCOMPARE(GroupListView::conversationIdFor("a1", "t1"), QStringLiteral("a1|2|t1"));
        QCOMPARE(contact_ui::firstLetter(QString(), true), QStringLiteral("?"));
        // The answer is queued before the refresh asks for it. An empty result must replace the
        // list already shown.
        f.contact.groups.ok(QJsonArray{});
        bloc.add(RefreshGroups{});
        f.settle();
        QCOMPARE(view.content(), GroupListView::Content::empty);
    }

    // ---- merchant team

    void teamTitle_data()
    {
        QTest::addColumn<bool>("hasTeam");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<int>("members");
        QTest::addColumn<QString>("title");
        // The member count appears only for the owner of a team that has members. The direction
        // marks are added together with the count, so a name standing alone has none.
        QTest::newRow("owner with members") << true << true << 3 << QStringLiteral(u"\u2068星辰\u2069 (3人)");
        QTest::newRow("owner without members") << true << true << 0 << "星辰";
        QTest::newRow("member") << true << false << 3 << "星辰";
        QTest::newRow("no team") << false << false << 0 << "团队成员";
    }
    void teamTitle()
    {
        QFETCH(bool, hasTeam);
        QFETCH(bool, owner);
        QFETCH(int, members);
        QFETCH(QString, title);
        // title() depends on the state alone, so the state is filled in by hand and no bloc or
        // view is needed.
        TeamMemberState s;
        if (hasTeam) {
            TeamInfo t;
            t.name = "星辰";
            for (int i = 0; i < members; ++i)
                t.members << TeamMemberItem{};
            s.team = t;
        }
        s.isOwner = owner;
        QCOMPARE(TeamMemberListView::title(s), title);
    }

    void teamPaneRoles()
    {
        ContactFixture f;
        TeamMemberBloc bloc(f.services);
        TeamInfo t;
        t.name = "星辰";
        // The owner's id 1 matches the second value of the member Me, who is the current user.
        // This makes the pane show the owner's controls.
        t.owner = TeamOwner{1, "Me", std::nullopt};
        t.members << TeamMemberItem{1, 1, "me", "Me", std::nullopt, 1, std::nullopt}
                  << TeamMemberItem{2, 5, "m5", "成员五", std::nullopt, 1, std::nullopt};
        f.contact.teamInfo.ok(t);
        NoticeRecorder recorder;
        TeamMemberListView view(bloc);
        f.settle();
        QCOMPARE(view.titleText(), QStringLiteral(u"\u2068星辰\u2069 (2人)"));
        QVERIFY(view.showsSearchSection());
        QVERIFY(!view.showsLeave());
        // The owner's own row carries the tag 群主 and no way to remove it; only the other members
        // get 移出.
        QCOMPARE(view.memberTexts(), (QStringList{"Me|群主", "成员五|移出"}));
        {
            // The tag is as high as its text, not as the row.
            view.resize(400, 600);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            auto *tag = view.findChild<QLabel *>("ownerTag");
            QVERIFY(tag);
            QCOMPARE(tag->height(), tag->sizeHint().height());
            QVERIFY(tag->height() < tag->parentWidget()->height() / 2);
        }
        // The search: blanks send nothing, a result can be invited once.
        view.searchField()->setText(QString());
        view.find();
        QCOMPARE(f.contact.count("merchants:"), 0);
        f.contact.merchants.ok({QJsonObject{{"accid", "x"}, {"nickname", "小X"}, {"vanity_number", 1001}}});
        f.contact.inviteTeam.ok(Unit{});
        view.searchField()->setText("1001");
        view.find();
        f.settle();
        QCOMPARE(view.resultButtons(), QStringList{"邀请:1"});
        view.invite("x");
        f.settle();
        // After the invitation the button changes its text and the value after the colon falls
        // from 1 to 0, so the same result is not offered a second time.
        QCOMPARE(view.resultButtons(), QStringList{"已邀请:0"});
        QVERIFY(recorder.texts.contains(QStringLiteral("邀请已发送")));
        // A member sees "退出团队" and no search.
        t.owner = TeamOwner{9, "Boss", std::nullopt};
        // The same members come back with owner 9, who is not among them. The current user is now
        // a plain member, so both the tag and the 移出 links disappear.
        f.contact.teamInfo.ok(t);
        bloc.add(LoadTeamInfo{});
        f.settle();
        QVERIFY(view.showsLeave());
        QVERIFY(!view.showsSearchSection());
        QCOMPARE(view.memberTexts(), (QStringList{"Me", "成员五"}));
        // No team, failed load.
        f.contact.teamInfo.fail("x");
        bloc.add(LoadTeamInfo{});
        f.settle();
        QCOMPARE(view.bodyText(), QStringLiteral("加载失败"));
        // The team loaded earlier is not kept after a failed load: the title goes back to the
        // general one.
        QCOMPARE(view.titleText(), QStringLiteral("团队成员"));
    }

    // A click is a press and a release both on the control: pressed on it and released beside
    // it, or pressed beside it and moved onto it, is none. Each kind of clickable text: the
    // team pane's links (the kit's label) and a key control, by real presses and moves
    // through the window.
    void clicksNeedPressAndReleaseOnTheControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("fires");
        // Four controls with three gestures each give twelve rows. The first two names are also
        // the object names by which the team pane's links are found.
        for (const char *control : {"leaveTeam", "removeMember", "kit label", "key control"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, on it").arg(control))) << control << "on it" << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, moved off").arg(control))) << control << "moved off" << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, moved on").arg(control))) << control << "moved on" << false;
        }
    }
    void clicksNeedPressAndReleaseOnTheControl()
    {
        QFETCH(QString, control);
        QFETCH(QString, gesture);
        ContactFixture f;
        TeamMemberBloc bloc(f.services);
        std::unique_ptr<QWidget> window;
        QWidget *target = nullptr;
        int kitClicks = 0;
        const bool inTeamPane = control == QLatin1String("leaveTeam") || control == QLatin1String("removeMember");
        if (inTeamPane) {
            TeamInfo t;
            t.name = "星辰";
            const bool owner = control == QLatin1String("removeMember");
            // Which link exists depends on the role: 移出 needs the current user as owner, and
            // leaving needs someone else, here Boss.
            t.owner = owner ? TeamOwner{1, "Me", std::nullopt} : TeamOwner{9, "Boss", std::nullopt};
            t.members << TeamMemberItem{1, 1, "me", "Me", std::nullopt, 1, std::nullopt}
                      << TeamMemberItem{2, 5, "m5", "成员五", std::nullopt, 1, std::nullopt};
            f.contact.teamInfo.ok(t);
            window = std::make_unique<TeamMemberListView>(bloc);
        } else {
            window = std::make_unique<QWidget>();
            QWidget *w = nullptr;
            if (control == QLatin1String("kit label")) {
                auto *label = new ClickLabel([&] { ++kitClicks; }, window.get());
                label->setText(QStringLiteral("点击重试"));
                w = label;
            } else {
                auto *link = new LinkText(QStringLiteral("忘记密码"), true, window.get());
                QObject::connect(link, &LinkText::tapped, window.get(), [&] { ++kitClicks; });
                w = link;
            }
            w->setGeometry(100, 100, 120, 30);
        }
        window->resize(400, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        f.settle();
        // value(0) gives null when there is no child, so the check below fails cleanly instead of
        // the test reading past the end of a list.
        target = inTeamPane ? window->findChild<QWidget *>(control) : window->findChildren<QWidget *>().value(0);
        QVERIFY(target && target->isVisible());
        QWindow *win = window->windowHandle();
        // The events are sent to the window, so both points are turned into window coordinates.
        // For the label at (100, 100) of 120 x 30, the point on it is (159, 114) and the point
        // beside it, 40 px below its lower edge, is (160, 170).
        const QPoint on = target->mapTo(window.get(), target->rect().center());
        const QPoint off = target->mapTo(window.get(), QPoint(target->width() / 2, target->height() + 40));
        const QPoint from = gesture == QLatin1String("moved on") ? off : on;
        const QPoint to = gesture == QLatin1String("moved off") ? off : on;
        // Sending to the window leaves it to Qt to find the widget. While the button is held, the
        // widget that was pressed keeps getting the moves and the release even outside its area,
        // so it has to check the position of the release itself.
        QTest::mousePress(win, Qt::LeftButton, {}, from);
        QTest::mouseMove(win, (from + to) / 2);
        QTest::mouseMove(win, to);
        QTest::mouseRelease(win, Qt::LeftButton, {}, to);
        f.settle();
        // Leaving and removing first ask in a dialog, so for the team pane a visible confirmDialog
        // is the sign that the click was taken.
        const auto confirmShown = [&] {
            for (QWidget *w : window->findChildren<QWidget *>(QStringLiteral("confirmDialog")))
                if (w->isVisible())
                    return true;
            return false;
        };
        QFETCH(bool, fires);
        // The condition covers both branches: the dialog's state for the team pane, and kitClicks
        // == 1 for the others, since == binds tighter than ?:.
        QCOMPARE(inTeamPane ? confirmShown() : kitClicks == 1, fires);
        // When no click is expected, the line above would also accept two. This one asks for
        // exactly 0 or 1.
        if (!inTeamPane)
            QCOMPARE(kitClicks, fires ? 1 : 0);
    }

    // Behind and between their rows both panes are the white they set, not the window's grey
    // (against which the members' light grey avatar square cannot be seen).
    void rowPanesAreWhite_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::newRow("team members") << "team";
        QTest::newRow("friend requests") << "requests";
    }
    void rowPanesAreWhite()
    {
        QFETCH(QString, pane);
        ContactFixture f;
        TeamMemberBloc teamBloc(f.services);
        FriendRequestBloc requestBloc(f.services);
        std::unique_ptr<QWidget> view;
        if (pane == "team") {
            TeamInfo t;
            t.name = "星辰";
            t.owner = TeamOwner{9, "Boss", std::nullopt};
            t.members << TeamMemberItem{1, 9, "boss", "Boss", std::nullopt, 1, std::nullopt}
                      << TeamMemberItem{2, 1, "me", "Me", std::nullopt, 1, std::nullopt};
            f.contact.teamInfo.ok(t);
            view = std::make_unique<TeamMemberListView>(teamBloc);
        } else {
            FriendRequestPage page;
            page.items << requestItem("received", 0, 0);
            f.contact.requests.ok(page);
            view = std::make_unique<FriendRequestListView>(f.services, requestBloc);
        }
        view->resize(400, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        f.settle();
        const QImage shot = view->grab().toImage();
        // The image is in device pixels while the points below are logical, so each point is
        // multiplied by this ratio; without it a scaled screen would be read at the wrong place.
        const qreal dpr = shot.devicePixelRatio();
        // Below the last row, and in a row's empty middle.
        QCOMPARE(shot.pixelColor(QPoint(200, 590) * dpr), QColor(Qt::white));
        QWidget *row = view->findChild<QWidget *>(pane == "team" ? "memberRow" : "friendRequestRow");
        QVERIFY(row);
        // Two pixels under the row's top edge and halfway across, the point keeps clear of the
        // avatar at the side and of the text, so it reads the background.
        const QPoint middle = row->mapTo(view.get(), QPoint(row->width() / 2, 2));
        QCOMPARE(shot.pixelColor(middle * dpr), QColor(Qt::white));
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
PEXO_TEST_MAIN(TestContactViews)
#include "test_contact_views.moc"
