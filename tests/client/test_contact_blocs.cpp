// The contacts tab's state holders against a scripted backend and the fake clock.

#include "test_main.h"
#include <QTest>

#include "contact_fakes.h"
#include "presentation/contacts/contact_bloc.h"
#include "presentation/contacts/friend_list/friend_list_bloc.h"
#include "presentation/contacts/friend_request/friend_request_bloc.h"
#include "presentation/contacts/group_list/group_list_bloc.h"
#include "presentation/contacts/team_member/team_member_bloc.h"

// Drives the contacts tab's blocs with events and checks the states they publish, from plain
// selection through paging, searching, request handling and team changes. Apart from the pure
// helpers and the selection test, a test builds its own ContactFixture, queues replies on it, adds
// the events that use them up in that order, then settles or advances the clock. The delay given
// with a reply decides when it lands, so replies can be made to overtake each other. Queue order
// must therefore follow the order of the requests, not of the arrivals. The metatype declaration
// lets a list of ids serve as a data column.
Q_DECLARE_METATYPE(QList<qint64>)

namespace {

QList<qint64> ids(const QList<FriendItem> &friends)
{
    QList<qint64> out;
    for (const auto &f : friends)
        out << f.id;
    return out;
}

// Fills only the other party: "sent" sets toUser, any other direction sets fromUser. request(3,
// "received") gives a sender p3 named party3. The time is taken from the shared clock minus ageMs,
// so an age stays exact while a test controls that clock.
FriendRequestItem request(qint64 id, QString direction, int status = 0, qint64 ageMs = 0)
{
    FriendRequestItem r;
    r.id = id;
    r.direction = std::move(direction);
    r.status = status;
    FriendRequestUser other;
    other.accid = QStringLiteral("p%1").arg(id);
    other.nickname = QStringLiteral("party%1").arg(id);
    if (r.direction == QLatin1String("sent"))
        r.toUser = other;
    else
        r.fromUser = other;
    r.createdAt = utils::Clock::instance().now().addMSecs(-ageMs);
    return r;
}

// Ids run from first to first + count - 1, so requestPage(100, 20) holds 100 to 119. Pages queued
// in the same test start at different numbers where both may end up in one list.
FriendRequestPage requestPage(int first, int count)
{
    FriendRequestPage p;
    for (int i = first; i < first + count; ++i)
        p.items << request(i, QStringLiteral("received"));
    return p;
}

// Builds raw JSON records instead of parsed items, so the bloc's own parsing is part of what the
// group tests run. Numbering starts at first: groupPage(0, 30) yields t0 to t29.
QJsonArray groupPage(int first, int count)
{
    QJsonArray a;
    for (int i = first; i < first + count; ++i)
        a.append(QJsonObject{{"tid", QStringLiteral("t%1").arg(i)}, {"name", QStringLiteral("g%1").arg(i)}});
    return a;
}

// The owner is stored twice, as the owner record and as the first member. team(1, 3) has owner 1
// and members with user ids 1, 101 and 102 and accids m0, m1 and m2. A test can drop the owner
// record and still have the owner's id among the members.
TeamInfo team(qint64 ownerId, int members)
{
    TeamInfo t;
    t.id = 9;
    t.name = QStringLiteral("星辰团队");
    TeamOwner o;
    o.id = ownerId;
    t.owner = o;
    for (int i = 0; i < members; ++i) {
        TeamMemberItem m;
        m.userId = i == 0 ? ownerId : 100 + i;
        m.accid = QStringLiteral("m%1").arg(i);
        m.nickname = QStringLiteral("member%1").arg(i);
        t.members << m;
    }
    return t;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending, so the two must be renamed together. No test leaves a
// bloc behind for the next one.
class TestContactBlocs : public QObject {
    Q_OBJECT

private slots:
    // ---- ContactBloc

    void contactSelection()
    {
        ContactBloc bloc;
        bloc.add(ContactSelectEvent{7});
        // A contact and a section exclude each other. Selecting contact 7 leaves the section at
        // none, and choosing newFriends below clears the contact id again.
        QCOMPARE(bloc.state().section, ContactSection::none);
        QCOMPARE(bloc.state().contactId, std::optional<qint64>(7));
        bloc.add(ContactSectionEvent{ContactSection::newFriends});
        QCOMPARE(bloc.state().section, ContactSection::newFriends);
        QVERIFY(!bloc.state().contactId);
        bloc.add(ContactSelectEvent{5});
        // A select event without an id is the way to deselect: contact 5 goes and no section takes
        // its place.
        bloc.add(ContactSelectEvent{});
        QCOMPARE(bloc.state().section, ContactSection::none);
        QVERIFY(!bloc.state().contactId);
        QCOMPARE(contactSectionText(ContactSection::groupChat), QStringLiteral("ContactSection.groupChat"));
        // The same state again still counts as a change.
        int published = 0;
        // The bloc is already in the cleared state when the listener is attached, so both events
        // below publish a state equal to the one before. A bloc that dropped equal states would
        // leave the count at 0 instead of 2.
        auto sub = bloc.stream().listen([&](const ContactState &) { ++published; });
        bloc.add(ContactSelectEvent{});
        bloc.add(ContactSelectEvent{});
        test_support::settle();
        QCOMPARE(published, 2);
    }

    // ---- FriendListBloc: grouping and filtering

    void grouping_data()
    {
        QTest::addColumn<QStringList>("initials");
        QTest::addColumn<QStringList>("keys");
        // By code unit '#' (35) would come before 'A' (65) and 'b' (98), so its last place is a
        // rule of its own on top of the plain ordering.
        QTest::newRow("hash last, code units") << QStringList{"b", "A", "#"} << QStringList{"A", "b", "#"};
        // Ids follow the row's positions, so the two Z friends are 2 and 3. This is the one row
        // that reaches the order check at the end of grouping().
        QTest::newRow("empty initial is hash") << QStringList{"", "Z", "Z"} << QStringList{"Z", "#"};
        QTest::newRow("hash after Z") << QStringList{"#", "Z", "A"} << QStringList{"A", "Z", "#"};
    }
    void grouping()
    {
        QFETCH(QStringList, initials);
        QFETCH(QStringList, keys);
        QList<FriendItem> friends;
        for (int i = 0; i < initials.size(); ++i)
            friends << makeFriend(i + 1, QStringLiteral("n%1").arg(i), initials[i]);
        const auto g = FriendListBloc::groupFriends(friends);
        QCOMPARE(g.keys, keys);
        // The key list alone would not reveal a lost friend. Summing the group sizes does, since a
        // friend dropped or put under two letters changes the total.
        int total = 0;
        for (const auto &k : g.keys)
            total += int(g.groups.value(k).size());
        QCOMPARE(total, int(initials.size()));
        // Each group keeps the friends' order.
        if (initials.count("Z") == 2)
            QCOMPARE(ids(g.groups.value("Z")), (QList<qint64>{2, 3}));
    }

    // The edit of the grouped rows leads to the rows of the new grouping, and a next page is
    // only inserted: the shown rows stay (same row objects).
    void friendRowEdits_data()
    {
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<bool>("appended");
        QTest::newRow("first page") << QStringList{} << QStringList{"B", "A", ""} << false;
        QTest::newRow("page into known letters") << QStringList{"A", "C"} << QStringList{"C", "A"} << true;
        QTest::newRow("page with new letters between, before and after")
            << QStringList{"B", "D", ""} << QStringList{"A", "C", "E", "", "C"} << true;
        QTest::newRow("reload with one more") << QStringList{"A", "B"} << QStringList{"A"} << false;
    }
    void friendRowEdits()
    {
        QFETCH(QStringList, shown);
        QFETCH(QStringList, added);
        QFETCH(bool, appended);
        // Shown friends get ids from 1 and nicknames s0, s1 and so on; the added page gets ids
        // from 100 and nicknames p0, p1. The two sets cannot collide, and a failed comparison
        // tells at once where a row came from.
        QList<FriendItem> before;
        for (int i = 0; i < shown.size(); ++i)
            before << makeFriend(i + 1, QStringLiteral("s%1").arg(i), shown[i]);
        QList<FriendItem> page;
        for (int i = 0; i < added.size(); ++i)
            page << makeFriend(100 + i, QStringLiteral("p%1").arg(i), added[i]);
        // The first edit starts from no rows and yields the rows on show. Its result must be the
        // base of the second edit, because row identity and revision are compared against it.
        const auto first = FriendListBloc::editRows({}, FriendListBloc::groupFriends(before), before, false);
        // The grouping covers the old friends and the page together, while the third argument is
        // the page alone. The flag says whether the page continues the shown list or comes from a
        // reload.
        const auto u = FriendListBloc::editRows(first.after, FriendListBloc::groupFriends(before + page), page, appended);
        // An edit names the revision of the rows it was computed from, which ties its changes to
        // that exact set of rows.
        QCOMPARE(u.fromRevision, first.after.revision());
        // The expected rows: letter, its friends, next letter, ...
        const auto g = FriendListBloc::groupFriends(before + page);
        // For shown A, C and added C, A the friends are s0, s1 and p0, p1, so the expected list is
        // [A], s0, p1, [C], s1, p0: new friends go behind the old ones of their letter, not to the
        // end of the list.
        QStringList expected, got;
        for (const auto &k : g.keys) {
            expected << "[" + k + "]";
            for (const auto &f : g.groups.value(k))
                expected << f.nickname;
        }
        // A row is either a friend or a letter header; a header is recognised by having no
        // friendItem. Brackets around the letter keep it from being mistaken for a nickname.
        for (const auto &r : u.after)
            got << (r->friendItem ? r->friendItem->nickname : "[" + r->letter + "]");
        QCOMPARE(got, expected);
        // Removing a row and inserting an equal one would give the same texts, so the comparison
        // above cannot notice it. The kinds of change and the identity of the old rows are
        // therefore checked separately.
        if (appended && !shown.isEmpty()) {
            for (const auto &c : u.changes)
                QCOMPARE(int(c.kind), int(utils::RowChange<FriendRow>::Kind::Inserted));
            for (const auto &old : first.after)
                QVERIFY(std::any_of(u.after.begin(), u.after.end(), [&](const auto &r) { return r == old; }));
        }
    }

    void filtering_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("expected");
        // Friend 1 matches through its number, 913801, which contains 138 in the middle. Friend 2
        // matches through the nickname. The query need not be a prefix.
        QTest::newRow("digits match vanity and name") << "138" << QList<qint64>{1, 2};
        QTest::newRow("alias case-insensitive") << "ab" << QList<qint64>{3};
        // Friend 3 has the alias AB, and once an alias exists the nickname is no longer searched.
        QTest::newRow("nickname hidden by alias") << "hidden" << QList<qint64>{};
        QTest::newRow("trimmed") << "  AB " << QList<qint64>{3};
        // A query of blanks gives no result at all, not the whole list, so a caller has to show
        // the unfiltered friends itself in that case.
        QTest::newRow("blank") << "   " << QList<qint64>{};
    }
    void filtering()
    {
        QFETCH(QString, query);
        QFETCH(QList<qint64>, expected);
        const QList<FriendItem> friends{makeFriend(1, "x", "X", {}, 913801), makeFriend(2, "小138", "X"),
                                        makeFriend(3, "hidden", "H", "AB")};
        QCOMPARE(ids(FriendListBloc::filterFriends(friends, query)), expected);
    }

    // ---- FriendListBloc: loading

    void loadPagesAndUsers()
    {
        ContactFixture f;
        FriendListBloc bloc(f.services);
        // The first load takes this reply and the next page takes the one below, which lands 50 ms
        // after it is asked for. That delay keeps the page under way while the second
        // LoadMoreFriends arrives.
        f.contact.friendList.ok(friendPage(makeFriends(1, 30), true, "30"));
        f.contact.friendList.ok(friendPage(makeFriends(31, 5), false), 50);
        bloc.add(LoadFriends{});
        f.settle();
        QVERIFY(bloc.state().loaded);
        QCOMPARE(bloc.state().friends.size(), 30);
        QCOMPARE(bloc.state().cursor, std::optional<QString>("30"));
        bloc.add(LoadMoreFriends{});
        bloc.add(LoadMoreFriends{}); // ignored while the first runs
        QVERIFY(bloc.state().isLoadingMore);
        f.advance(50);
        QCOMPARE(f.contact.count("friends:30"), 1);
        QCOMPARE(bloc.state().friends.size(), 35);
        QVERIFY(!bloc.state().hasMore);
        QVERIFY(!bloc.state().cursor);
        bloc.add(LoadMoreFriends{}); // nothing more
        // "friends:" takes in the first page as well as the request for cursor 30, so 2 means that
        // neither the repeated event nor the one after the last page sent anything.
        QCOMPARE(f.contact.count("friends:"), 2);
        // The user records of every loaded friend are asked for in one batch.
        f.advance(1000);
        QVERIFY(f.backend.count("batch:") >= 1);
        // u35 belongs to the last friend of the second page, so finding it shows that the later
        // page's friends were asked for too and not just those of the first load.
        QVERIFY(f.backend.calls.join(',').contains("u35"));
    }

    void failedLoadKeepsFriends()
    {
        ContactFixture f;
        FriendListBloc bloc(f.services);
        f.contact.friendList.ok(friendPage(makeFriends(1, 3), false));
        f.contact.friendList.fail("网络错误");
        bloc.add(LoadFriends{});
        f.settle();
        bloc.add(LoadFriends{});
        f.settle();
        QCOMPARE(bloc.state().friends.size(), 3);
        QCOMPARE(bloc.state().error, std::optional<QString>("网络错误"));
        // loaded follows the latest load and not the list: it is false here although three friends
        // from the first load are still held. Code that wants to know whether there are friends
        // must look at the list.
        QVERIFY(!bloc.state().loaded);
        QVERIFY(!bloc.state().isLoading);
    }

    // A reload wins over an older first page and over a next page asked before it.
    void reloadDropsOlderReplies()
    {
        ContactFixture f;
        FriendListBloc bloc(f.services);
        f.contact.friendList.ok(friendPage(makeFriends(1, 30), true, "30"));
        bloc.add(LoadFriends{});
        f.settle();
        // Replies go out in the order of the events below: this one to the next page, the 300 ms
        // one to the first reload, the 10 ms one to the second. They land at 10, 100 and 300 ms,
        // so the newest arrives first. Accepting the next page would give 60 friends and cursor
        // 60; accepting the older reload would leave 2.
        f.contact.friendList.ok(friendPage(makeFriends(31, 30), true, "60"), 100); // next page, slow
        f.contact.friendList.ok(friendPage(makeFriends(1, 2), false), 300);       // older reload, slower
        f.contact.friendList.ok(friendPage(makeFriends(1, 30), true, "30"), 10);  // newest reload
        bloc.add(LoadMoreFriends{});
        bloc.add(LoadFriends{});
        bloc.add(LoadFriends{});
        f.advance(400);
        QCOMPARE(bloc.state().friends.size(), 30);
        QCOMPARE(bloc.state().cursor, std::optional<QString>("30"));
        // A next page is ignored while another is marked as running, so a dropped reply must not
        // leave this flag set, or paging would stop for good.
        QVERIFY(!bloc.state().isLoadingMore);
        QVERIFY(!bloc.state().isLoading);
    }

    void searchLoadsEveryFriendOnce()
    {
        ContactFixture f;
        FriendListBloc bloc(f.services);
        f.contact.friendList.ok(friendPage({makeFriend(1, "alpha", "A")}, true, "30"));
        bloc.add(LoadFriends{});
        f.settle();
        // The 100 ms delay lets all three queries arrive while the full list is still on its way,
        // so they have to share one request.
        f.contact.allFriends.ok({makeFriend(1, "alpha", "A"), makeFriend(2, "alps", "A"), makeFriend(3, "beta", "B")}, 100);
        bloc.add(SearchFriends{"a"});
        bloc.add(SearchFriends{"al"});
        bloc.add(SearchFriends{"alp"});
        f.settle();
        QVERIFY(bloc.state().isSearchMode);
        QCOMPARE(ids(bloc.state().filteredFriends), (QList<qint64>{1})); // the loaded friends so far
        f.advance(100);
        QCOMPARE(f.contact.count("allFriends"), 1);
        QCOMPARE(bloc.state().searchQuery, QStringLiteral("alp"));
        // The reply is filtered by the query current at its arrival, "alp", which matches alpha
        // and alps. The query that started the load, "a", would have let beta in as well.
        QCOMPARE(ids(bloc.state().filteredFriends), (QList<qint64>{1, 2}));
        QCOMPARE(bloc.state().friends.size(), 3);
        QVERIFY(!bloc.state().hasMore);
        // The complete list is now held and hasMore is false, so another query is answered from
        // memory.
        bloc.add(SearchFriends{"beta"});
        f.settle();
        QCOMPARE(f.contact.count("allFriends"), 1);
        QCOMPARE(ids(bloc.state().filteredFriends), (QList<qint64>{3}));
        bloc.add(SearchFriends{"   "});
        f.settle();
        QVERIFY(!bloc.state().isSearchMode);
        QVERIFY(bloc.state().filteredFriends.isEmpty());
        QCOMPARE(bloc.state().friends.size(), 3); // the full list stays
    }

    void failedFullLoadFiltersLoadedFriends()
    {
        ContactFixture f;
        FriendListBloc bloc(f.services);
        f.contact.friendList.ok(friendPage({makeFriend(1, "alpha", "A")}, true, "30"));
        bloc.add(LoadFriends{});
        f.settle();
        f.contact.allFriends.fail("超时");
        bloc.add(SearchFriends{"al"});
        f.settle();
        QCOMPARE(ids(bloc.state().filteredFriends), (QList<qint64>{1}));
        // The failed full load does not count as having everything: hasMore stays true, and the
        // result covers just the friends loaded so far.
        QVERIFY(bloc.state().hasMore);
    }

    void friendListChangeReloads()
    {
        ContactFixture f;
        FriendListBloc bloc(f.services);
        f.contact.friendList.ok(friendPage({makeFriend(1, "a", "A")}, false));
        f.contact.friendList.ok(friendPage({makeFriend(1, "a", "A"), makeFriend(2, "b", "B")}, false));
        bloc.add(LoadFriends{});
        f.settle();
        f.biz->notifyFriendListChanged();
        f.settle();
        QCOMPARE(f.contact.count("friends:-"), 2);
        QCOMPARE(bloc.state().friends.size(), 2);
        // Closing must end the bloc's listening to the friend list notice. The count of first-page
        // requests stays at 2 after the second notice; a bloc still listening would make it 3.
        bloc.close();
        f.biz->notifyFriendListChanged();
        f.settle();
        QCOMPARE(f.contact.count("friends:-"), 2);
    }

    // ---- FriendRequestBloc

    void requestPaging_data()
    {
        QTest::addColumn<int>("firstCount");
        QTest::addColumn<bool>("more");
        // The scripted page sets nothing but its items, so hasMore comes from their number: 20
        // counts as a full page with more to follow, 19 as the last one.
        QTest::newRow("full page") << 20 << true;
        QTest::newRow("short page") << 19 << false;
    }
    void requestPaging()
    {
        QFETCH(int, firstCount);
        QFETCH(bool, more);
        ContactFixture f;
        FriendRequestBloc bloc(f.services);
        f.contact.requests.ok(requestPage(1, firstCount));
        f.contact.requests.ok(requestPage(100, 20));
        bloc.add(LoadFriendRequests{});
        f.settle();
        QCOMPARE(bloc.state().hasMore, more);
        bloc.add(LoadMoreRequests{});
        f.settle();
        if (more) {
            QCOMPARE(bloc.state().currentPage, 2);
            QVERIFY(bloc.state().hasMore);
            QCOMPARE(bloc.state().requests.size(), firstCount + 20);
            QCOMPARE(f.contact.count("requests:2"), 1);
        } else {
            // After a short page the event is ignored, and the second scripted reply stays unused.
            QCOMPARE(f.contact.count("requests:2"), 0);
        }
    }

    void pushedCountReloads()
    {
        ContactFixture f;
        FriendRequestBloc bloc(f.services);
        f.contact.requests.fallback = Result<FriendRequestPage>::success(requestPage(1, 2));
        // The unread count comes from here when it is refreshed. No load event is added in this
        // test before the check: the pushed 2 by itself makes the bloc fetch the first page.
        f.backend.unread = [] { return Result<int>::success(2); };
        test_support::await(f.biz->refreshFriendRequestUnread());
        f.settle();
        QCOMPARE(bloc.state().unreadCount, 2);
        QCOMPARE(f.contact.count("requests:1"), 1);
        bloc.add(MarkRequestsSeen{});
        f.settle();
        QCOMPARE(bloc.state().unreadCount, 0);
        QCOMPARE(f.backend.count("markSeen"), 1);
        QCOMPARE(f.contact.count("requests:1"), 1); // a pushed 0 loads nothing
    }

    void acceptAndDelete()
    {
        ContactFixture f;
        FriendRequestBloc bloc(f.services);
        // The recorder must be attached before the accept, since it is there to catch the notice
        // that the accept gives.
        Recorder<Unit> friendChanges(f.biz->onFriendListChanged());
        f.contact.requests.fallback = Result<FriendRequestPage>::success(requestPage(1, 3));
        bloc.add(LoadFriendRequests{});
        f.settle();
        f.contact.handle.ok(Unit{});
        bloc.add(AcceptRequest{2});
        f.settle();
        // One request is the initial load and one the reload after the successful accept. The
        // failed accept further down leaves this at 2 and sends no further friend list notice that
        // the test expects.
        QCOMPARE(f.contact.count("requests:1"), 2);
        QCOMPARE(friendChanges.values.size(), 1);
        f.contact.handle.fail("该好友申请已处理");
        bloc.add(AcceptRequest{2});
        f.settle();
        QCOMPARE(f.contact.count("requests:1"), 2);
        QCOMPARE(bloc.state().actionError, std::optional<QString>("该好友申请已处理"));
        QCOMPARE(bloc.state().actionFailures, 1);
        f.contact.remove.ok(Unit{});
        bloc.add(DeleteRequest{3});
        f.settle();
        QCOMPARE(bloc.state().requests.size(), 2);
        // A failure with an empty message still has to show something, so the state carries a
        // general text in its place. The request stays in the list.
        f.contact.remove.push(Result<Unit>::failure(QString()));
        bloc.add(DeleteRequest{1});
        f.settle();
        QCOMPARE(bloc.state().requests.size(), 2);
        QCOMPARE(bloc.state().actionError, std::optional<QString>("操作失败"));
        QCOMPARE(f.contact.count("requests:1"), 2); // a delete reloads nothing
    }

    void requestFirstPageRace()
    {
        ContactFixture f;
        FriendRequestBloc bloc(f.services);
        f.contact.requests.ok(requestPage(1, 20));
        bloc.add(LoadFriendRequests{});
        f.settle();
        // Page 2 is asked for first but lands at 100 ms, after the reload at 10 ms. Were it still
        // applied, the list would hold 25 requests on page 2 instead of 5 on page 1.
        f.contact.requests.ok(requestPage(50, 20), 100); // page 2, slow
        f.contact.requests.ok(requestPage(1, 5), 10);    // reload
        bloc.add(LoadMoreRequests{});
        bloc.add(LoadFriendRequests{});
        f.advance(200);
        QCOMPARE(bloc.state().requests.size(), 5);
        QCOMPARE(bloc.state().currentPage, 1);
        QVERIFY(!bloc.state().isLoadingMore);
    }

    // ---- GroupListBloc

    void groupPaging_data()
    {
        QTest::addColumn<int>("firstCount");
        QTest::addColumn<bool>("more");
        QTest::newRow("30 is full") << 30 << true;
        QTest::newRow("29 ends") << 29 << false;
    }
    void groupPaging()
    {
        QFETCH(int, firstCount);
        QFETCH(bool, more);
        ContactFixture f;
        GroupListBloc bloc(f.services);
        f.contact.groups.ok(groupPage(0, firstCount));
        f.contact.groups.ok(QJsonArray{}, 50);
        bloc.add(LoadGroups{});
        f.settle();
        QCOMPARE(bloc.state().hasMore, more);
        bloc.add(LoadMoreGroups{});
        bloc.add(LoadMoreGroups{});
        f.advance(50);
        // The next request starts at the number of groups already held, here 30. Two events make
        // one request, and its empty page then ends the paging; with 29 groups nothing is asked
        // for.
        QCOMPARE(f.contact.count("groups:30"), more ? 1 : 0);
        QVERIFY(!bloc.state().hasMore);
        QCOMPARE(bloc.state().groups.size(), firstCount);
    }

    void groupFailures()
    {
        ContactFixture f;
        GroupListBloc bloc(f.services);
        f.contact.groups.ok(groupPage(0, 30));
        f.contact.groups.fail("超时");
        bloc.add(LoadGroups{});
        f.settle();
        bloc.add(LoadMoreGroups{});
        f.settle();
        QCOMPARE(bloc.state().groups.size(), 30);
        // A failed next page keeps the groups and hasMore, so the same page can be asked for
        // again.
        QVERIFY(bloc.state().hasMore);
        QVERIFY(!bloc.state().isLoadingMore);
        // A refresh starts from nothing; its failure leaves no groups.
        f.contact.groups.fail("服务不可用", 10);
        bloc.add(RefreshGroups{});
        // Checked before the clock moves: the reply is 10 ms away, so this is the state in
        // between, loading with the old 30 groups already gone.
        QVERIFY(bloc.state().isLoading);
        QVERIFY(bloc.state().groups.isEmpty());
        f.advance(10);
        QCOMPARE(bloc.state().error, std::optional<QString>("服务不可用"));
        QVERIFY(bloc.state().groups.isEmpty());
        QVERIFY(bloc.state().hasMore);
        // A malformed record fails the page instead of crashing.
        f.contact.groups.ok(QJsonArray{QJsonObject{{"tid", 5}}});
        bloc.add(LoadGroups{});
        f.settle();
        QVERIFY(bloc.state().error.has_value());
        // An omitted error clears it.
        QVERIFY(!bloc.state().copyWith({}).error);
    }

    // ---- TeamMemberBloc

    void teamOwnership_data()
    {
        QTest::addColumn<qint64>("ownerId");
        QTest::addColumn<bool>("withOwner");
        QTest::addColumn<bool>("owner");
        QTest::newRow("own team") << qint64(1) << true << true;
        QTest::newRow("member") << qint64(2) << true << false;
        // The first member still has user id 1, yet the result is not owner. Ownership is read
        // from the owner record and never inferred from the member list.
        QTest::newRow("no owner record") << qint64(1) << false << false;
    }
    void teamOwnership()
    {
        QFETCH(qint64, ownerId);
        QFETCH(bool, withOwner);
        QFETCH(bool, owner);
        ContactFixture f;
        TeamMemberBloc bloc(f.services);
        TeamInfo t = team(ownerId, 2);
        if (!withOwner)
            t.owner.reset();
        f.contact.teamInfo.ok(t);
        bloc.add(LoadTeamInfo{});
        f.settle();
        QCOMPARE(bloc.state().isOwner, owner);
        QVERIFY(bloc.state().team.has_value());
        f.contact.teamInfo.fail("x");
        bloc.add(LoadTeamInfo{});
        f.settle();
        QVERIFY(bloc.state().loadError);
        // Unlike the friend list, a failed reload gives up the team shown before, so the error
        // stands alone.
        QVERIFY(!bloc.state().team);
    }

    void searchSequence()
    {
        ContactFixture f;
        TeamMemberBloc bloc(f.services);
        const QJsonObject a{{"accid", "a"}, {"nickname", "A"}};
        const QJsonObject b{{"accid", "b"}, {"nickname", "B"}};
        // Query "1" gets this reply after 200 ms and query "2" the next after 50 ms. The late
        // answer to "1" comes in second and must not replace b.
        f.contact.merchants.ok({a}, 200);
        f.contact.merchants.ok({b}, 50);
        bloc.add(SearchMerchant{"1"});
        bloc.add(SearchMerchant{"2"});
        f.advance(300);
        QCOMPARE(bloc.state().searchResults.size(), 1);
        QCOMPARE(bloc.state().searchResults.first().value("accid").toString(), QStringLiteral("b"));
        QVERIFY(bloc.state().hasSearched);
        // Clearing before the reply keeps the results empty.
        f.contact.merchants.ok({a}, 100);
        bloc.add(SearchMerchant{"3"});
        // The reply for "3" is still 100 ms away, so clearing has to invalidate the running search
        // as well as empty the results.
        bloc.add(ClearSearch{});
        f.advance(100);
        QVERIFY(bloc.state().searchResults.isEmpty());
        QVERIFY(!bloc.state().hasSearched);
        QVERIFY(!bloc.state().isSearching);
        // An empty text clears without asking.
        const int asked = f.contact.count("merchants:");
        bloc.add(SearchMerchant{""});
        QCOMPARE(f.contact.count("merchants:"), asked);
        // A failed search looks like one without result.
        f.contact.merchants.fail("x");
        bloc.add(SearchMerchant{"4"});
        f.settle();
        QVERIFY(bloc.state().hasSearched);
        QVERIFY(bloc.state().searchResults.isEmpty());
        QVERIFY(!bloc.state().error);
    }

    void inviteRemoveLeave()
    {
        ContactFixture f;
        TeamMemberBloc bloc(f.services);
        // The fallback answers both the first load and the reload after the removal. Owner 1
        // matches the fixture's user, as in the "own team" row above, so isOwner is true from here
        // on.
        f.contact.teamInfo.fallback = Result<std::optional<TeamInfo>>::success(team(1, 3));
        bloc.add(LoadTeamInfo{});
        f.settle();
        f.contact.inviteTeam.ok(Unit{});
        bloc.add(InviteMember{"x"});
        f.settle();
        QCOMPARE(bloc.state().successMessage, std::optional<QString>("邀请已发送"));
        QVERIFY(bloc.state().invitedAccids.contains("x"));
        // A new search forgets the invited marks.
        f.contact.merchants.ok({});
        bloc.add(SearchMerchant{"9"});
        // Checked before settling: the marks go with the event itself, not with the search reply.
        QVERIFY(bloc.state().invitedAccids.isEmpty());
        f.settle();
        f.contact.inviteTeam.fail("该用户已加入其他团队");
        bloc.add(InviteMember{"y"});
        f.settle();
        QCOMPARE(bloc.state().error, std::optional<QString>("该用户已加入其他团队"));
        QVERIFY(!bloc.state().invitedAccids.contains("y"));

        // Removal: the notice's state first, then the reload.
        QList<TeamMemberState> states;
        // After settling, notice and reload are both over, and the final state cannot tell which
        // came first. The published states are recorded for that reason.
        auto sub = bloc.stream().listen([&](const TeamMemberState &s) { states << s; });
        f.contact.removeTeam.ok(Unit{});
        bloc.add(RemoveMember{"m1"});
        f.settle();
        QCOMPARE(f.contact.count("teamInfo"), 2);
        // noticeAt is the first state with the removal text, loadingAt the first loading state
        // from there on. A single state carrying both would make them equal and fail the strict
        // comparison, so the notice has to be published on its own.
        int noticeAt = -1, loadingAt = -1;
        for (int i = 0; i < states.size(); ++i) {
            if (noticeAt < 0 && states[i].successMessage == std::optional<QString>("已移出成员"))
                noticeAt = i;
            if (noticeAt >= 0 && loadingAt < 0 && states[i].isLoading)
                loadingAt = i;
        }
        QVERIFY(noticeAt >= 0);
        QVERIFY(loadingAt > noticeAt);

        f.contact.leaveTeam.ok(Unit{});
        bloc.add(LeaveTeam{});
        f.settle();
        QVERIFY(!bloc.state().team);
        // isOwner stays true without a team, so it means something only while team is set.
        QVERIFY(bloc.state().isOwner); // kept as it was
        QCOMPARE(bloc.state().successMessage, std::optional<QString>("已退出团队"));
    }
};

// The class with Q_OBJECT is declared in this source file, so the generated moc file must be
// included after it, or its meta-object would be undefined at link time.
PEXO_TEST_GUILESS_MAIN(TestContactBlocs)
#include "test_contact_blocs.moc"
