/*
 * Runs the NIM service against scripted SDK answers and checks which SDK calls it makes, what its
 * streams publish and what its coroutines return. A case sets the hooks that answer for the SDK,
 * starts an operation through probe, and calls settle so that pending coroutines and queued
 * deliveries run before it looks at the outcome. SDK events are emitted by hand through sdk(), and
 * the outcome is read from the recorded calls or from variables that stream listeners fill. Cases
 * that emit message, conversation or data sync events log in first, while user status events are
 * shown to pass without a login.
 */
#include "test_main.h"
#include <QtTest>

#include "api/nim/nim_service.h"
#include "scripted_nim_service.h"
#include "test_support.h"
#include "utils/clock.h"

using test_support::settle;

namespace {

// Each case or data row builds its own service, so recorded calls and login state never carry
// over. Subscriptions declared after the fixture are destroyed before it, since locals go in
// reverse order.
struct Fixture {
    std::unique_ptr<ScriptedNimService> nim = std::make_unique<ScriptedNimService>();

    // A login that has produced no value once settle returns counts as false, so a login that
    // hangs or throws looks the same here as one that is refused.
    bool login(const QString &accid = QStringLiteral("a1"))
    {
        // The token callback is itself a coroutine. It captures nothing, so its body does not
        // depend on how long the lambda object lives.
        auto p = probe(nim->loginSDK(accid, []() -> QCoro::Task<QString> { co_return QStringLiteral("tok"); }));
        settle();
        return p->value.value_or(false);
    }
};

// Only the id is filled in, which is enough where a case just counts arrivals; a case that checks
// other fields sets them itself.
im::Message msg(const QString &id)
{
    im::Message m;
    m.messageClientId = id;
    return m;
}

} // namespace

// Qt Test runs each private slot as a case and calls the slot with the _data suffix first to get
// its rows. The names and types given to QFETCH must match the addColumn calls, or the case fails
// at run time.
class TestNimService : public QObject {
    Q_OBJECT
private slots:
    // The three codes follow the order of the sign-in: initialise, log in, query the status. The
    // two booleans are separate because they tell where it stopped: a 500 from initialising means
    // login is never called, while a 302 from login means it was called and still failed.
    void loginEdgeCases_data()
    {
        QTest::addColumn<QString>("accid");
        QTest::addColumn<int>("initCode");
        QTest::addColumn<int>("loginCode");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("loginCalled");

        const int in = int(im::LoginStatus::LoggedIn);
        // Three spaces are not an empty string, so this row fails if the service tests only for
        // emptiness.
        QTest::newRow("blank account") << "   " << 0 << 0 << 0 << in << false << false;
        QTest::newRow("success with 0") << "a1" << 0 << 0 << 0 << in << true << true;
        // Both 0 and 200 count as success at each of the three steps.
        QTest::newRow("success with 200") << "a1" << 200 << 200 << 200 << in << true << true;
        QTest::newRow("init fails") << "a1" << 500 << 0 << 0 << in << false << false;
        QTest::newRow("login refused") << "a1" << 0 << 302 << 0 << in << false << true;
        QTest::newRow("status query fails") << "a1" << 0 << 0 << 500 << in << false << true;
        // Every code is a success here, yet the result is false: the status value itself has to
        // say LoggedIn.
        QTest::newRow("status not logged in") << "a1" << 0 << 0 << 0 << int(im::LoginStatus::LoggingIn) << false << true;
    }

    void loginEdgeCases()
    {
        QFETCH(QString, accid);
        QFETCH(int, initCode);
        QFETCH(int, loginCode);
        QFETCH(int, statusCode);
        QFETCH(int, status);
        QFETCH(bool, expected);
        QFETCH(bool, loginCalled);

        Fixture f;
        // The row's code goes in through fail() even when it is 0 or 200, so the success rows show
        // that the code alone decides the outcome.
        f.nim->onInitialize = [=] { return im::Result<>::fail(initCode); };
        f.nim->onLogin = [=](QString) { return im::Result<>::fail(loginCode); };
        f.nim->onLoginStatus = [=] {
            auto r = im::Result<im::LoginStatus>::fail(statusCode);
            // The status is filled in even beside a failing code. With 500 and LoggedIn together,
            // a service that read the data without checking the code would wrongly report success.
            r.data = im::LoginStatus(status);
            return r;
        };
        QCOMPARE(f.login(accid), expected);
        // The returned value and the stored state must agree, so a failed attempt may not leave
        // the service believing it is logged in.
        QCOMPARE(f.nim->isLoggedIn(), expected);
        QCOMPARE(f.nim->count("login:"), loginCalled ? 1 : 0);
        if (loginCalled)
            QCOMPARE(f.nim->lastToken, QStringLiteral("tok"));
    }

    // Trimming serves only to recognise a blank account; the id goes to the SDK as given. The
    // second login answers true from the existing state, with no further initialise or login call.
    void loginKeepsAccountUntrimmedAndSecondLoginIsNoOp()
    {
        Fixture f;
        QVERIFY(f.login(" a1"));
        // The recorded text is "login:" followed by the account, so the space after the colon is
        // the account's own leading space.
        QCOMPARE(f.nim->calls.filter("login:"), QStringList{"login: a1"});
        QVERIFY(f.login(" a1"));
        QCOMPARE(f.nim->count("login:"), 1);
        QCOMPARE(f.nim->count("initialize"), 1);
    }

    // A failed initialisation must not be remembered as done. The first login stops at code 500,
    // the second initialises again and succeeds, which makes two calls.
    void failedInitIsRetriedByNextLogin()
    {
        Fixture f;
        f.nim->onInitialize = [] { return im::Result<>::fail(500); };
        QVERIFY(!f.login());
        QVERIFY(!f.nim->isInitialized());
        f.nim->onInitialize = [] { return im::Result<>::ok(); };
        QVERIFY(f.login());
        QCOMPARE(f.nim->count("initialize"), 2);
    }

    // The login starts while the earlier initialisation is still waiting out its delay. It has to
    // join that one rather than start its own, so the count stays at 1.
    void concurrentInitialisationIsShared()
    {
        // Declared before the fixture so that the fake clock is in force when the service is
        // created and is still there when it is destroyed.
        utils::ScopedFakeClock clock;
        Fixture f;
        f.nim->delayMs = 100;
        auto pre = probe(f.nim->preInitSDK());
        auto login = probe(f.nim->loginSDK("a1", []() -> QCoro::Task<QString> { co_return QString("t"); }));
        // Advancing and settling alternate because a wait that begins only after the first step
        // counts from the new time. A single jump of 200 ms could not end a wait that had not
        // started yet.
        clock.clock.advance(100);
        settle();
        clock.clock.advance(100);
        settle();
        QVERIFY(pre->done);
        QVERIFY(login->done);
        QVERIFY(*login->value);
        QCOMPARE(f.nim->count("initialize"), 1);
        // later calls do not initialise again
        probe(f.nim->preInitSDK());
        settle();
        QCOMPARE(f.nim->count("initialize"), 1);
    }

    // The whole call list must be empty, so a logout without a login may not even initialise the
    // SDK.
    void logoutBeforeLoginDoesNothing()
    {
        Fixture f;
        probe(f.nim->logoutSDK());
        settle();
        QVERIFY(f.nim->calls.isEmpty());
    }

    void eventsReachStreamsOnceAfterRelogin()
    {
        Fixture f;
        int added = 0;
        // The subscription is made before the first login and lasts through the logout: the stream
        // belongs to the service, and only its link to the SDK comes and goes.
        auto sub = f.nim->messageAdd().listen([&](const QList<im::Message> &) { ++added; });
        QVERIFY(f.login());
        probe(f.nim->logoutSDK());
        settle();
        emit f.nim->sdk().messageService().messagesReceived({msg("m0")});
        settle();
        QCOMPARE(added, 0); // logged out: no listeners registered
        QVERIFY(f.login());
        QVERIFY(f.login()); // already logged in: nothing re-registered
        emit f.nim->sdk().messageService().messagesReceived({msg("m1")});
        // The status of a sent message is published on the same stream as received ones, so m1 and
        // m2 give 2. Had the repeated logins registered the listeners twice, the count would be 4.
        emit f.nim->sdk().messageService().sendMessageStatus(msg("m2"));
        settle();
        QCOMPARE(added, 2);
    }

    // The two streams treat an empty list differently: an empty batch of received messages is
    // dropped, while an empty batch of modified ones is passed on.
    void emptyListsAndDeferredDelivery()
    {
        Fixture f;
        QVERIFY(f.login());
        int added = 0, updated = 0;
        auto s1 = f.nim->messageAdd().listen([&](const QList<im::Message> &) { ++added; });
        auto s2 = f.nim->messageUpdate().listen([&](const QList<im::Message> &) { ++updated; });
        emit f.nim->sdk().messageService().messagesReceived({});
        emit f.nim->sdk().messageService().receiveMessagesModified({});
        QCOMPARE(updated, 0); // never inside the publishing call
        settle();
        QCOMPARE(added, 0);
        QCOMPARE(updated, 1);
    }

    // Only the two member types are filtered out; a missing or unknown type passes like Main. An
    // event without a state has nothing to publish, even for Main.
    void dataSyncFilter_data()
    {
        QTest::addColumn<int>("type"); // -1 = no type
        QTest::addColumn<bool>("hasState");
        QTest::addColumn<bool>("published");
        QTest::newRow("no type") << -1 << true << true;
        QTest::newRow("main") << int(im::DataSyncType::Main) << true << true;
        QTest::newRow("unknown") << int(im::DataSyncType::Unknown) << true << true;
        QTest::newRow("team member") << int(im::DataSyncType::TeamMember) << true << false;
        QTest::newRow("super team member") << int(im::DataSyncType::SuperTeamMember) << true << false;
        QTest::newRow("main without state") << int(im::DataSyncType::Main) << false << false;
    }

    void dataSyncFilter()
    {
        QFETCH(int, type);
        QFETCH(bool, hasState);
        QFETCH(bool, published);
        Fixture f;
        QVERIFY(f.login());
        QList<im::DataSyncState> got;
        auto sub = f.nim->onDataSyncState().listen([&](const im::DataSyncState &s) { got << s; });
        im::DataSyncDetail d;
        // Type and state stay as constructed unless the row sets them, which is how the "no type"
        // and "without state" rows are made.
        if (type >= 0)
            d.type = im::DataSyncType(type);
        if (hasState)
            d.state = im::DataSyncState::Completed;
        emit f.nim->sdk().loginService().dataSync(d);
        settle();
        QCOMPARE(got.size(), published ? 1 : 0);
    }

    // Only a JSON object whose type is the text app_update counts. The same object inside a list,
    // a numeric type, or the bare word that is not JSON does not.
    void broadcastParsing_data()
    {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<int>("checks");
        QTest::newRow("app_update") << QStringList{R"({"type":"app_update"})"} << 1;
        QTest::newRow("other type") << QStringList{R"({"type":"promo"})"} << 0;
        QTest::newRow("list") << QStringList{R"([{"type":"app_update"}])"} << 0;
        // All three texts arrive in one batch. The two unreadable ones are skipped without ending
        // the loop, so the last still gives one check.
        QTest::newRow("not json then app_update") << QStringList{"app_update", "", R"({"type":"app_update"})"} << 1;
        QTest::newRow("empty") << QStringList{""} << 0;
        QTest::newRow("type not text") << QStringList{R"({"type":1})"} << 0;
    }

    void broadcastParsing()
    {
        QFETCH(QStringList, contents);
        QFETCH(int, checks);
        Fixture f;
        int handled = 0, streamed = 0;
        // The handler and the stream are two outlets for the same event, and each must fire
        // exactly once per accepted broadcast.
        f.nim->setAppUpdateHandler([&] { ++handled; });
        auto sub = f.nim->appUpdateBroadcast().listen([&](const bool &) { ++streamed; });
        QVERIFY(f.login());
        QList<im::BroadcastNotification> batch;
        for (const auto &c : contents)
            batch << im::BroadcastNotification{1, "sys", c, 0};
        emit f.nim->sdk().notificationService().broadcastNotificationsReceived(batch);
        settle();
        QCOMPARE(handled, checks);
        QCOMPARE(streamed, checks);
    }

    // Asked of the SDK on every change of the total, whatever it is: the SDK reads the open one
    // on the device and tells the service once per burst.
    void totalUnreadClearsOnlyAnOpenConversation_data()
    {
        // None and an empty id are different inputs: "-" becomes an empty optional, while ""
        // becomes an optional holding an empty string.
        QTest::addColumn<QString>("current"); // "-" = none
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("none") << "-" << true << 7 << false;
        // An empty id still counts as open for openConversationId(), yet no clear request is sent
        // for it.
        QTest::newRow("empty id") << "" << true << 7 << false;
        QTest::newRow("open and visible") << "a1|1|b" << true << 7 << true;
        QTest::newRow("window hidden") << "a1|1|b" << false << 7 << false;
        // The request does not depend on the count being positive: a total that drops to 0 asks as
        // well.
        QTest::newRow("nothing unread any more") << "a1|1|b" << true << 0 << true;
    }

    void totalUnreadClearsOnlyAnOpenConversation()
    {
        QFETCH(QString, current);
        QFETCH(bool, visible);
        QFETCH(int, count);
        QFETCH(bool, cleared);
        Fixture f;
        QVERIFY(f.login());
        f.nim->setCurrentConversation(current == "-" ? std::optional<QString>() : std::optional<QString>(current));
        f.nim->setWindowVisible(visible);
        // No row uses -1 as a count, so it shows that the listener has not run yet.
        int total = -1;
        auto sub = f.nim->totalUnreadCountStream().listen([&](const int &n) { total = n; });
        emit f.nim->sdk().conversationService().totalUnreadCountChanged(count);
        // Asked within the change, before any listener has seen the new total.
        QCOMPARE(f.nim->count("clearUnread:"), cleared ? 1 : 0);
        QCOMPARE(total, -1);
        settle();
        QCOMPARE(total, count);
        // The same count as before settle, so delivering the total to listeners does not cause a
        // second request.
        QCOMPARE(f.nim->count("clearUnread:"), cleared ? 1 : 0);
        QCOMPARE(f.nim->openConversationId().has_value(), visible && current != "-");
        // Each change asks again.
        emit f.nim->sdk().conversationService().totalUnreadCountChanged(count + 1);
        QCOMPARE(f.nim->count("clearUnread:"), cleared ? 2 : 0);
    }

    // An unread change that arrives while the window is hidden is not lost: nothing is cleared
    // then, and showing the window makes the request without waiting for another change.
    void showingTheWindowReadsTheOpenConversation()
    {
        Fixture f;
        QVERIFY(f.login());
        f.nim->setCurrentConversation(QStringLiteral("a1|2|t"));
        f.nim->setWindowVisible(false);
        emit f.nim->sdk().conversationService().totalUnreadCountChanged(3);
        settle();
        QCOMPARE(f.nim->count("clearUnread:"), 0);
        f.nim->setWindowVisible(true);
        settle();
        // Comparing the whole filtered list checks both the id and that there was exactly one
        // request.
        QCOMPARE(f.nim->calls.filter("clearUnread:"), QStringList{"clearUnread:a1|2|t"});
    }

    // A new listener first gets the current value and not the history. The early one starts with
    // no conversation, and the late one sees only "x", never the earlier empty value.
    void currentConversationReplaysLatest()
    {
        Fixture f;
        QList<std::optional<QString>> got;
        auto s1 = f.nim->currentConversationIdChanged().listen([&](const std::optional<QString> &v) { got << v; });
        settle();
        QCOMPARE(got, (QList<std::optional<QString>>{std::nullopt}));
        f.nim->setCurrentConversation(QStringLiteral("x"));
        settle();
        QList<std::optional<QString>> late;
        auto s2 = f.nim->currentConversationIdChanged().listen([&](const std::optional<QString> &v) { late << v; });
        settle();
        QCOMPARE(late, (QList<std::optional<QString>>{QStringLiteral("x")}));
    }

    void deletedConversationsBecomePlaceholders()
    {
        Fixture f;
        QVERIFY(f.login());
        QList<ConversationListUpdatedEvent> got;
        auto sub = f.nim->conversationUpdatesStream().listen([&](const ConversationListUpdatedEvent &e) { got << e; });
        // The empty deletion and the empty change publish nothing, so the single event expected
        // below comes from the third signal alone.
        emit f.nim->sdk().conversationService().conversationDeleted({});
        emit f.nim->sdk().conversationService().conversationChanged({});
        emit f.nim->sdk().conversationService().conversationDeleted({"a|1|b", "a|2|t"});
        settle();
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].type == ConversationListUpdatedType::remove);
        QCOMPARE(got[0].conversations.size(), 2);
        QCOMPARE(got[0].conversations[1].conversationId, QStringLiteral("a|2|t"));
        // The SDK gives only ids for a deletion, so the other fields are filler. The type is
        // Unknown even though the id "a|2|t" has a middle part, and mute and stickTop are both
        // set. Whoever handles a removal should go by the id.
        QCOMPARE(got[0].conversations[1].type, im::ConversationType::Unknown);
        QVERIFY(got[0].conversations[1].mute && got[0].conversations[1].stickTop);
        // The text ends in "delete" although the enumerator is called remove, so it cannot be
        // derived from the enumerator's name.
        QCOMPARE(conversationListUpdatedTypeText(ConversationListUpdatedType::remove), QStringLiteral("ConversationListUpdatedType.delete"));
    }

    // Because the status outlives the session, finished does not mean that the service is still
    // logged in.
    void conversationSyncStatusIsKeptAcrossLogout()
    {
        Fixture f;
        QVERIFY(f.login());
        emit f.nim->sdk().conversationService().syncFinished();
        settle();
        QVERIFY(f.nim->conversationSyncStatus() == ConversationSyncStatus::finished);
        probe(f.nim->logoutSDK());
        settle();
        QVERIFY(f.nim->conversationSyncStatus() == ConversationSyncStatus::finished);
    }

    // No login is made here: the link for user status does not depend on it, unlike the one for
    // messages, which is silent after a logout.
    void presencePassesThroughWithoutLogin()
    {
        Fixture f;
        int got = 0;
        auto sub = f.nim->onUserStatusChanged().listen([&](const QList<im::UserStatus> &) { ++got; });
        emit f.nim->sdk().subscriptionService().userStatusChanged({im::UserStatus{"b", 1}});
        settle();
        QCOMPARE(got, 1);
    }

    // A failing page ends the read but keeps what came before: failing on page 3 leaves 200
    // records marked incomplete. An empty page that does not claim to be the last also ends it,
    // and counts as complete; otherwise the read could go on asking forever.
    void conversationPaging_data()
    {
        QTest::addColumn<int>("failOnPage"); // 0 = none
        QTest::addColumn<bool>("emptyThird");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("complete");
        QTest::newRow("250 in three pages") << 0 << false << 3 << 250 << true;
        QTest::newRow("first page fails") << 1 << false << 1 << 0 << false;
        QTest::newRow("third page fails") << 3 << false << 3 << 200 << false;
        QTest::newRow("empty unfinished page ends") << 0 << true << 3 << 200 << true;
    }

    void conversationPaging()
    {
        QFETCH(int, failOnPage);
        QFETCH(bool, emptyThird);
        QFETCH(int, requests);
        QFETCH(int, total);
        QFETCH(bool, complete);
        Fixture f;
        f.nim->onConversationPage = [=](int offset) {
            // Offset 200 gives page 3. Pages start at 1, so a failOnPage of 0 matches none of
            // them.
            const int page = offset / 100 + 1;
            if (page == failOnPage)
                return im::Result<im::ConversationListResult>::fail(500, "boom");
            im::ConversationListResult r;
            // With 250 records in all, offsets 0, 100 and 200 give 100, 100 and 50.
            const int n = emptyThird && page == 3 ? 0 : std::min(100, 250 - offset);
            for (int i = 0; i < n; ++i)
                r.conversationList << im::Conversation{QString("a|1|u%1").arg(offset + i)};
            // This is the offset the next request has to carry. After the short third page it is
            // 300, past the real end, which does no harm because finished stops the read.
            r.offset = offset + 100;
            r.finished = !emptyThird && offset + n >= 250;
            return im::Result<im::ConversationListResult>::ok(r);
        };
        auto p = probe(f.nim->getConversationListResult());
        settle();
        QCOMPARE(f.nim->count("getConversationList:"), requests);
        QCOMPARE(p->value->conversations.size(), total);
        QCOMPARE(p->value->complete, complete);
        // The plain list returns the same records, partial ones included, but cannot say whether
        // the read was complete. Callers to whom that matters need getConversationListResult().
        auto plain = probe(f.nim->getConversationList());
        settle();
        QCOMPARE(plain->value->size(), total);
    }

    // The list read gives the loop a turn once the current one has run its budget (pages that
    // take long), and after 1,500 records however quick they were; the records come whole and
    // in order either way.
    void conversationReadGivesTheLoopTurns_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("msPerPage");
        QTest::addColumn<int>("pagesInFirstTurn");
        QTest::newRow("quick pages, one turn") << 10 << 0 << 10;
        // Pages hold 100 records, so the cap of 1,500 is reached after 15 of the 20 pages even
        // though no time has passed.
        QTest::newRow("quick pages past the record cap") << 20 << 0 << 15;
        // Three pages bring the clock to 6 ms and two only to 4 ms, so the budget must run out
        // after 4 ms and by 6 ms at the latest.
        QTest::newRow("pages of 2 ms") << 10 << 2 << 3;
        // The budget is checked after a page and not before it, so even a 9 ms page is read and
        // each turn makes progress.
        QTest::newRow("a page longer than the budget") << 4 << 9 << 1;
    }
    void conversationReadGivesTheLoopTurns()
    {
        QFETCH(int, pages);
        QFETCH(int, msPerPage);
        QFETCH(int, pagesInFirstTurn);
        utils::ScopedFakeClock clock;
        Fixture f;
        f.nim->onConversationPage = [&, pages, msPerPage](int offset) {
            // Only this call moves the time during a read, so the number of pages per turn does
            // not depend on the speed of the machine.
            clock.clock.advance(msPerPage);
            im::ConversationListResult r;
            for (int i = 0; i < 100; ++i)
                r.conversationList << im::Conversation{QString("a|1|u%1").arg(offset + i)};
            r.offset = offset + 100;
            r.finished = r.offset >= pages * 100;
            return im::Result<im::ConversationListResult>::ok(r);
        };
        settle(1); // a turn of the loop starts on the fake clock
        // The coroutine runs inside this call until it first gives way. With no settle in between,
        // the count below is exactly what the first turn read.
        auto p = probe(f.nim->getConversationListResult());
        QCOMPARE(f.nim->count("getConversationList:"), pagesInFirstTurn);
        QCOMPARE(p->value.has_value(), pagesInFirstTurn == pages);
        // One page per turn is the slowest progress allowed, so the limit is the number of pages.
        // A read that stalls then fails the check below instead of looping forever.
        for (int turn = 0; turn < pages && !p->value; ++turn)
            settle(1);
        QVERIFY(p->value);
        QCOMPARE(f.nim->count("getConversationList:"), pages);
        const auto &list = p->value->conversations;
        QCOMPARE(list.size(), pages * 100);
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(list.at(i).conversationId, QString("a|1|u%1").arg(i));
        QVERIFY(p->value->complete);
    }

    // A change between two pages moves a record of the first page into the second (the
    // service's order changed): the list holds it once, as read last, in its first place.
    void conversationMovedBetweenPagesIsKeptOnce()
    {
        Fixture f;
        f.nim->onConversationPage = [](int offset) {
            im::ConversationListResult r;
            for (int i = 0; i < 100; ++i)
                r.conversationList << im::Conversation{QString("a|1|u%1").arg(offset + i)};
            // Index 50 of the second page would be u150; it becomes u5, which the first page
            // already held. The 200 records sent therefore hold 199 distinct ids.
            if (offset == 100) {
                im::Conversation moved{QStringLiteral("a|1|u5")};
                moved.unreadCount = 3;
                r.conversationList[50] = moved;
            }
            r.offset = offset + 100;
            r.finished = offset >= 100;
            return im::Result<im::ConversationListResult>::ok(r);
        };
        auto p = probe(f.nim->getConversationListResult());
        settle();
        const auto &list = p->value->conversations;
        QSet<QString> ids;
        for (const auto &c : list)
            ids.insert(c.conversationId);
        QCOMPARE(list.size(), 199);
        // The list size shows that one record was dropped, and the set size shows that those left
        // are all different.
        QCOMPARE(ids.size(), 199);
        QCOMPARE(list.at(5).conversationId, QStringLiteral("a|1|u5"));
        // The place comes from the first read and the contents from the second: index 5 holds the
        // unread count of 3 that only the second page carried.
        QCOMPARE(list.at(5).unreadCount, 3);
        QVERIFY(p->value->complete);
    }

    // The code and the presence of a message vary separately because both are needed: code 0
    // without a message is still an error, and its text then reports 0.
    void customMessages_data()
    {
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("uploadOk");
        QTest::addColumn<int>("createCode");
        QTest::addColumn<bool>("createCarriesMessage");
        QTest::addColumn<QString>("error"); // "" = sent
        QTest::newRow("image sent") << true << true << 0 << true << "";
        QTest::newRow("doc sent") << false << true << 200 << true << "";
        QTest::newRow("image upload fails") << true << false << 0 << true << "NimServiceException: upload image error";
        QTest::newRow("doc upload fails") << false << false << 0 << true << "NimServiceException: upload file error";
        QTest::newRow("creation refused") << true << true << 414 << false << "NimServiceException: createCustomMessage error, 414, bad";
        QTest::newRow("creation without message") << false << true << 0 << false
                                                  << "NimServiceException: createCustomMessage error, 0, bad";
    }

    void customMessages()
    {
        QFETCH(bool, image);
        QFETCH(bool, uploadOk);
        QFETCH(int, createCode);
        QFETCH(bool, createCarriesMessage);
        QFETCH(QString, error);
        Fixture f;
        auto up = [uploadOk](QString path) -> QCoro::Task<std::optional<NimUploadedFile>> {
            if (!uploadOk)
                co_return std::nullopt;
            // The quotes and the space in the path force the service to escape it when it builds
            // the JSON. The name is the last part of the local path, so "/tmp/x/pic.png" gives
            // "pic.png".
            co_return NimUploadedFile{QStringLiteral("uploads/a \"b\".png"), path.section('/', -1), 640, 480, "m5", 1234};
        };
        // The same function serves both uploader slots, so differences between the image and file
        // results come from the service alone.
        f.nim->setUploader({up, up});
        f.nim->onCreateCustom = [=](QString text, QString raw) {
            im::Result<im::Message> r;
            r.code = createCode;
            r.errorDetails = "bad";
            if (createCarriesMessage) {
                // The hook puts the text and raw attachment it was given into the message, so the
                // message sent later shows what the service built.
                im::Message m;
                m.text = text;
                m.attachment.raw = raw;
                r.data = m;
            }
            return r;
        };
        auto p = probe(image ? f.nim->sendCustomImageMessage("a|1|b", "/tmp/x/pic.png")
                             : f.nim->sendCustomFileMessage("a|1|b", "/tmp/x/doc.pdf"));
        settle();
        QVERIFY(p->done);
        // A failure comes out as an exception from the coroutine, and nothing may have been sent.
        // The case ends here because there is no sent message to inspect.
        if (!error.isEmpty()) {
            QCOMPARE(p->errorText(), error);
            QCOMPARE(f.nim->count("sendMessage:"), 0);
            return;
        }
        QVERIFY(!p->error);
        QCOMPARE(f.nim->count("sendMessage:a|1|b"), 1);
        const auto &sent = f.nim->lastSent;
        if (image) {
            QCOMPARE(sent.text, QStringLiteral("[图片]"));
            // The attachment is compared as exact text, so key order, the lack of spaces and the
            // escaped quotes all matter, not just the parsed values.
            QCOMPARE(sent.attachment.raw,
                     QStringLiteral("{\"type\":\"image\",\"action\":\"image\",\"url\":\"uploads/a \\\"b\\\".png\",\"name\":\"pic.png\",\"width\":640,\"height\":480,\"md5\":\"m5\",\"size\":1234}"));
        } else {
            QCOMPARE(sent.text, QStringLiteral("[文件]"));
            // The uploader returned 640 by 480 here too, but a file message leaves width and
            // height out.
            QCOMPARE(sent.attachment.raw,
                     QStringLiteral("{\"type\":\"doc\",\"action\":\"doc\",\"url\":\"uploads/a \\\"b\\\".png\",\"name\":\"doc.pdf\",\"md5\":\"m5\",\"size\":1234}"));
        }
    }

    // What the sign-in folds into its state comes as the SDK said it, in order.
    void signInStreamsCarryTheSdkValues()
    {
        Fixture f;
        QList<im::DataSyncState> sync;
        QList<im::ConnectStatus> connect;
        QList<im::Message> added;
        auto s1 = f.nim->onDataSyncState().listen([&](const im::DataSyncState &v) { sync << v; });
        auto s2 = f.nim->onConnectStatus().listen([&](const im::ConnectStatus &v) { connect << v; });
        // This listener keeps only the latest batch, while the other two collect every value so
        // that their order can be checked.
        auto s3 = f.nim->messageAdd().listen([&](const QList<im::Message> &v) { added = v; });
        QVERIFY(f.login());
        im::DataSyncDetail d;
        d.type = im::DataSyncType::Main;
        // One detail object is changed and emitted three times before any delivery. Three
        // different states in the result show that each was taken at the time of its signal.
        for (auto st : {im::DataSyncState::Waiting, im::DataSyncState::Syncing, im::DataSyncState::Completed}) {
            d.state = st;
            emit f.nim->sdk().loginService().dataSync(d);
        }
        emit f.nim->sdk().loginService().connectStatusChanged(im::ConnectStatus::Connecting);
        im::Message m = msg("m");
        m.senderId = "b";
        m.conversationId = "a1|1|b";
        emit f.nim->sdk().messageService().messagesReceived({m});
        settle();
        QCOMPARE(sync, (QList<im::DataSyncState>{im::DataSyncState::Waiting, im::DataSyncState::Syncing,
                                                 im::DataSyncState::Completed}));
        QCOMPARE(connect, QList<im::ConnectStatus>{im::ConnectStatus::Connecting});
        QCOMPARE(added.size(), 1);
        QCOMPARE(added[0].conversationId, QStringLiteral("a1|1|b"));
    }

    // Neither call needs a login. Comparing the whole list also shows that no initialise or login
    // call slips in and that the requests keep the order in which they were started.
    void fixedCallOptions()
    {
        Fixture f;
        probe(f.nim->subscribeUserStatus({"b"}));
        probe(f.nim->clearConversationUnreadCount("a|1|b"));
        settle();
        QCOMPARE(f.nim->calls, (QStringList{"subscribe:b", "clearUnread:a|1|b"}));
    }
};

PEXO_TEST_GUILESS_MAIN(TestNimService)
#include "test_nim_service.moc"
