// The order state holder against a fake order API whose answers the test releases.

#include "test_main.h"
#include "order_test_fakes.h"
#include "presentation/orders/order_bloc.h"
#include "test_support.h"
#include "utils/clock.h"

#include <QTest>

namespace {

// Drives the order state holder with events and answers its requests by hand. The fake logs each
// request and parks it behind a gate, so a test adds an event, checks the state while the request
// waits, then releases the gate and checks what was kept. Gates are stored in request order but
// can be released in any order, which is how late, stale answers are made. Delayed refreshes are
// reached by advancing the fake clock, and tests that publish cards or count emitted states call
// settle() so that stream deliveries have happened before they go on.
struct FakeOrders {
    QStringList calls;
    // One gate per getOrderByNo call, in call order: last() is the newest request, and tests with
    // two loads in flight pick by index.
    QList<Gate<Result<OrderDetail>>> fetches;
    // Shared by cancelling, requesting acceptance and handling acceptance, so an index counts
    // actions in the order they were sent, whatever their kind.
    QList<Gate<Result<OrderDetail>>> actions;
    // Kept apart from the other actions because a confirmation can succeed without carrying an
    // order.
    QList<Gate<Result<std::optional<OrderDetail>>>> confirms;
    QList<Gate<Result<Unit>>> reviews;
    // Read by cachedOrder and written by upsertOrder, so an order the holder stores is what a
    // later load of the same number finds.
    QHash<QString, OrderDetail> cache;
    // Keeps each write in order, repeats included, while the cache holds only the latest per
    // number. Its size shows whether a stale answer was written.
    QList<OrderDetail> upserts;
    QStringList invalidated;
    utils::PublishSubject<QString> orderCards;

    // The lambdas capture this, so the fake must stay at one address and outlive the holder built
    // from these ports.
    OrderBlocPorts ports()
    {
        OrderBlocPorts p;
        // Logs the call and appends the gate before waiting, so the test can release last() as
        // soon as add() returns.
        p.getOrderByNo = [this](QString no) {
            calls << "get:" + no;
            fetches << Gate<Result<OrderDetail>>();
            return waitFor(fetches.last());
        };
        // Builds the ports that need only an order number. The inner lambda copies the name
        // because the outer argument is gone by the time the port is called; "cancel" with order A
        // logs "cancel:A".
        const auto action = [this](const QString &name) {
            return [this, name](QString no) {
                calls << name + ":" + no;
                actions << Gate<Result<OrderDetail>>();
                return waitFor(actions.last());
            };
        };
        p.cancelOrder = action("cancel");
        p.requestAcceptance = action("request");
        // The flag is formatted as a number, so accepting order A logs "handle:A:1" and refusing
        // it logs "handle:A:0".
        p.handleAcceptance = [this](QString no, bool accept) {
            calls << QStringLiteral("handle:%1:%2").arg(no).arg(accept);
            actions << Gate<Result<OrderDetail>>();
            return waitFor(actions.last());
        };
        p.confirmModification = [this](QString no, bool accept) {
            calls << QStringLiteral("confirm:%1:%2").arg(no).arg(accept);
            confirms << Gate<Result<std::optional<OrderDetail>>>();
            return waitFor(confirms.last());
        };
        p.submitReview = [this](QString no, int stars) {
            calls << QStringLiteral("review:%1:%2").arg(no).arg(stars);
            reviews << Gate<Result<Unit>>();
            return waitFor(reviews.last());
        };
        // An unknown number must give nullopt: QHash::value would return a default-constructed
        // order, which the holder could not tell from a real cached one.
        p.cachedOrder = [this](QString no) -> std::optional<OrderDetail> {
            if (!cache.contains(no))
                return std::nullopt;
            return cache.value(no);
        };
        p.upsertOrder = [this](OrderDetail o) {
            upserts << o;
            cache.insert(o.orderNo, o);
        };
        // The subscription is returned to the caller, so the holder decides how long it listens
        // for cards.
        p.watchOrderCards = [this](std::function<void(QString)> onCard) {
            return orderCards.stream().listen(std::move(onCard));
        };
        p.markGroupMembershipInvalid = [this](QString tid) { invalidated << tid; };
        return p;
    }
};

Result<OrderDetail> ok(const OrderDetail &o)
{
    return Result<OrderDetail>::success(o);
}

// The code stays empty unless a test passes one, as the not-a-member test does.
Result<OrderDetail> failed(const QString &message, std::optional<int> code = std::nullopt)
{
    return Result<OrderDetail>::failure(message, code);
}

} // namespace

// QTest runs init and cleanup around each test function and each data row, so logs, gates and
// cache start empty every time.
class TestOrderBloc : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order of declaration, so even without cleanup the holder
    // would go before the fake and the clock it uses.
    std::unique_ptr<utils::ScopedFakeClock> clock;
    std::unique_ptr<FakeOrders> api;
    std::unique_ptr<OrderBloc> bloc;

    // Brings the holder to a loaded order through the normal event path. It leaves one "get:"
    // entry in calls, one fetch gate and one upsert behind, which later counts must include or
    // clear first.
    void loaded(const OrderDetail &o)
    {
        bloc->add(LoadOrder{o.orderNo});
        api->fetches.last().release(ok(o));
    }

private slots:
    void init()
    {
        // The clock comes first so that it is already in place for whatever the holder schedules.
        clock = std::make_unique<utils::ScopedFakeClock>();
        api = std::make_unique<FakeOrders>();
        bloc = std::make_unique<OrderBloc>(api->ports());
    }
    void cleanup()
    {
        // The holder goes first because its ports point into the fake. Tests that already
        // destroyed it are fine, since resetting an empty unique_ptr does nothing.
        bloc.reset();
        api.reset();
        clock.reset();
    }

    // The cached copy must be in the state as soon as add() returns, with the loading flag still
    // set until the fetch answers. The two orders differ in remark and status, so the checks can
    // tell them apart.
    void loadShowsTheCachedCopyThenTheFetchedOrder()
    {
        OrderDetail cached = makeOrder("A", 1);
        cached.remark = "cached";
        api->cache.insert("A", cached);
        bloc->add(LoadOrder{"A"});
        QCOMPARE(bloc->state().order->remark, QStringLiteral("cached"));
        QVERIFY(bloc->state().isLoading);
        OrderDetail fresh = makeOrder("A", 3);
        api->fetches.last().release(ok(fresh));
        QCOMPARE(bloc->state().order, std::optional<OrderDetail>(fresh));
        QVERIFY(!bloc->state().isLoading);
        // The test filled the cache directly, bypassing upsertOrder, so the single upsert is the
        // fetched order.
        QCOMPARE(api->upserts.size(), 1);
    }

    // With nothing cached for B, order A stays in the state while B loads, so the view has
    // something to show until the answer replaces it.
    void loadOfAnUncachedNumberKeepsThePreviousOrder()
    {
        loaded(makeOrder("A", 1));
        bloc->add(LoadOrder{"B"});
        QCOMPARE(bloc->state().order->orderNo, QStringLiteral("A"));
        QVERIFY(bloc->state().isLoading);
        api->fetches.last().release(ok(makeOrder("B", 2)));
        QCOMPARE(bloc->state().order->orderNo, QStringLiteral("B"));
    }

    // Two loads are in flight and the newer one wins, even though the older answer arrives last.
    void staleLoadIsDiscarded()
    {
        bloc->add(LoadOrder{"A"});
        bloc->add(LoadOrder{"B"});
        api->fetches[1].release(ok(makeOrder("B", 1)));
        // Must be set up before the release that triggers the message. QTest fails the test if an
        // announced message never comes, so this also proves that the stale branch ran.
        QTest::ignoreMessage(QtDebugMsg, "[OrderBloc] Discarding stale response for orderNo=A");
        api->fetches[0].release(ok(makeOrder("A", 1)));
        QCOMPARE(bloc->state().order->orderNo, QStringLiteral("B"));
        // Only B was written: a stale answer to a load stays out of the cache as well as out of
        // the state.
        QCOMPARE(api->upserts.size(), 1);
    }

    // 1003 marks the team of the order asked for, never a previous conversation's.
    void notMemberMarksOnlyTheCurrentTeam_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("marked");
        // The team to mark is taken from the cached copy of B, hence TB.
        QTest::newRow("cached copy of that order") << true << false << 1003 << QStringList{"TB"};
        // Order A with team TA is still held, but the refusal is about B, whose team is unknown,
        // so nothing may be marked.
        QTest::newRow("previous order only") << false << true << 1003 << QStringList{};
        QTest::newRow("nothing shown") << false << false << 1003 << QStringList{};
        QTest::newRow("other code") << true << false << 500 << QStringList{};
    }
    void notMemberMarksOnlyTheCurrentTeam()
    {
        QFETCH(bool, cached);
        QFETCH(bool, previous);
        QFETCH(int, code);
        // This load has to finish before B is requested, because it releases the newest fetch
        // gate.
        if (previous)
            loaded(makeOrder("A", 1, "TA"));
        if (cached)
            api->cache.insert("B", makeOrder("B", 1, "TB"));
        bloc->add(LoadOrder{"B"});
        QTest::ignoreMessage(QtDebugMsg, "[OrderBloc] loadOrder error: 不是成员");
        api->fetches.last().release(failed("不是成员", code));
        QTEST(api->invalidated, "marked");
        QVERIFY(!bloc->state().isLoading);
        // A failed load ends the loading state and writes a debug line, but sets no error in the
        // state.
        QVERIFY(!bloc->state().error);
    }

    // The second request restarts the delay instead of adding a fetch. With requests at 0 and 100
    // ms the fetch is due at 400 ms: nothing has been sent at 399, exactly one call at 400.
    void refreshesWithin300msFetchOnce()
    {
        loaded(makeOrder("A", 1));
        // Drops the "get:A" left by loading, so whatever appears from here on comes from the
        // refresh.
        api->calls.clear();
        bloc->add(RefreshOrder{});
        clock->clock.advance(100);
        bloc->add(RefreshOrder{});
        clock->clock.advance(299);
        QVERIFY(api->calls.isEmpty());
        clock->clock.advance(1);
        QCOMPARE(api->calls, QStringList{"get:A"});
        OrderDetail changed = makeOrder("A", 3);
        api->fetches.last().release(ok(changed));
        QCOMPARE(bloc->state().order->status, 3);
    }

    // An order card for the held order's team refreshes it whatever its status: both ratings
    // arrive with status 6, and the header must show what the server holds.
    void orderCardsRefreshTheHeldOrder_data()
    {
        QTest::addColumn<QString>("conversationId");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("card for the held order") << "me|2|T1" << true;
        QTest::newRow("card for another team") << "me|2|T2" << false;
        // "XT1" ends in "T1", so comparing only the end of the conversation id would refresh the
        // wrong order.
        QTest::newRow("team id as a suffix of another") << "me|2|XT1" << false;
    }
    void orderCardsRefreshTheHeldOrder()
    {
        QFETCH(QString, conversationId);
        QFETCH(bool, refreshes);
        const OrderDetail unrated = makeOrder("A", 6);
        loaded(unrated);
        api->calls.clear();
        api->orderCards.publish(conversationId);
        // The card has to reach the holder before the clock moves; a delay that starts after the
        // advance would not have run out.
        test_support::settle();
        clock->clock.advance(OrderBloc::kRefreshDelayMs);
        if (!refreshes) {
            QVERIFY(api->calls.isEmpty());
            return;
        }
        QCOMPARE(api->calls, QStringList{"get:A"});
        // Status stays 6 and only the ratings change, so an update judged by status alone would
        // miss it.
        OrderDetail rated = unrated;
        rated.merchantRating = 4;
        rated.playerRating = 5;
        api->fetches.last().release(ok(rated));
        QCOMPARE(bloc->state().order, std::optional<OrderDetail>(rated));
    }

    // Without a held order there is no number to fetch. The clock goes well past the 300 ms delay
    // to show that nothing was scheduled.
    void refreshWithoutOrderDoesNothing()
    {
        bloc->add(RefreshOrder{});
        clock->clock.advance(1000);
        QVERIFY(api->calls.isEmpty());
    }

    // Each action: its endpoint, and the texts of its success and failure.
    void actions_data()
    {
        // Codes: 0 cancel, 1 request acceptance, 2 pass, 3 fail, 4 agree to a change, 5 reject it,
        // 6 rate. The status column is both the status put in a successful answer and the one
        // expected afterwards; failing rows use 1, the loaded status, because a failure must leave
        // the order alone.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("succeed");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        // An empty text means no notice at all: a successful cancel changes the order silently.
        QTest::newRow("cancel ok") << 0 << "cancel:A" << true << "" << "" << 4;
        QTest::newRow("cancel fails") << 0 << "cancel:A" << false << "" << "取消失败" << 1;
        QTest::newRow("request ok") << 1 << "request:A" << true << "已申请验收" << "" << 3;
        QTest::newRow("request fails") << 1 << "request:A" << false << "" << "申请验收失败" << 1;
        QTest::newRow("pass ok") << 2 << "handle:A:1" << true << "验收通过" << "" << 5;
        QTest::newRow("fail ok") << 3 << "handle:A:0" << true << "验收不通过，进入仲裁" << "" << 4;
        QTest::newRow("handle fails") << 2 << "handle:A:1" << false << "" << "操作失败" << 1;
        QTest::newRow("agree ok") << 4 << "confirm:A:1" << true << "已同意修改" << "" << 1;
        QTest::newRow("reject ok") << 5 << "confirm:A:0" << true << "已拒绝修改" << "" << 4;
        QTest::newRow("confirm fails") << 4 << "confirm:A:1" << false << "" << "操作失败" << 1;
        // The rating passes on the server's own text, while the other failing rows are answered
        // with "x" and expect a fixed text.
        QTest::newRow("rating fails") << 6 << "review:A:3" << false << "" << "服务器说不行" << 1;
    }
    void actions()
    {
        QFETCH(int, action);
        QFETCH(bool, succeed);
        QFETCH(int, status);
        loaded(makeOrder("A", 1));
        api->calls.clear();
        switch (action) {
        case 0: bloc->add(CancelOrder{}); break;
        case 1: bloc->add(RequestAcceptance{}); break;
        case 2: bloc->add(HandleAcceptance{true}); break;
        case 3: bloc->add(HandleAcceptance{false}); break;
        case 4: bloc->add(ConfirmModification{true}); break;
        case 5: bloc->add(ConfirmModification{false}); break;
        default: bloc->add(SubmitRating{3}); break;
        }
        // The flag must be set by the time add() returns, before any answer is released.
        QVERIFY(bloc->state().isActing);
        // value(0) yields an empty string when nothing was sent, so a missing call shows up as a
        // failed comparison instead of an out-of-range access.
        QTEST(api->calls.value(0), "call");
        const OrderDetail next = makeOrder("A", status);
        // Confirmations and ratings have their own result types, so their gates sit in separate
        // lists.
        if (action == 4 || action == 5)
            api->confirms.last().release(succeed ? Result<std::optional<OrderDetail>>::success(next)
                                                 : Result<std::optional<OrderDetail>>::failure("x"));
        else if (action == 6)
            api->reviews.last().release(Result<Unit>::failure("服务器说不行"));
        else
            api->actions.last().release(succeed ? ok(next) : failed("x"));
        QVERIFY(!bloc->state().isActing);
        QTEST(bloc->state().success.value_or(QString()), "success");
        QTEST(bloc->state().error.value_or(QString()), "error");
        QCOMPARE(bloc->state().order->status, status);
    }

    // The backend posts an action's card before it answers: the card's refresh makes the answer
    // stale, and the answer's order (older than the refreshed one) is dropped, but the user still
    // hears how the action went, whether the refresh has already answered or not.
    void actionAnsweredAfterItsCardStillTellsItsOutcome_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("succeed");
        // Chooses which answer lands first, the refresh or the action; the outcome text must be
        // the same either way.
        QTest::addColumn<bool>("refreshedFirst");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("staleLine");
        // Each line names its action, so the expected message also checks which handler dropped
        // the answer.
        const char *request = "[OrderBloc] Discarding stale requestAcceptance response for orderNo=A";
        const char *handle = "[OrderBloc] Discarding stale handleAcceptance response for orderNo=A";
        const char *confirm = "[OrderBloc] Discarding stale confirmModification response for orderNo=A";
        const char *rating = "[OrderBloc] Discarding stale submitRating response for orderNo=A";
        const char *cancel = "[OrderBloc] Discarding stale cancel response for orderNo=A";
        QTest::newRow("request, refreshed first") << 1 << true << true << "已申请验收" << "" << request;
        QTest::newRow("request, refresh pending") << 1 << true << false << "已申请验收" << "" << request;
        QTest::newRow("fail acceptance") << 3 << true << true << "验收不通过，进入仲裁" << "" << handle;
        QTest::newRow("agree") << 4 << true << true << "已同意修改" << "" << confirm;
        QTest::newRow("rating") << 6 << true << true << "评价已提交" << "" << rating;
        QTest::newRow("cancel refused") << 0 << false << true << "" << "取消失败" << cancel;
        QTest::newRow("cancel refused, refresh pending") << 0 << false << false << "" << "取消失败" << cancel;
    }
    void actionAnsweredAfterItsCardStillTellsItsOutcome()
    {
        QFETCH(int, action);
        QFETCH(bool, succeed);
        QFETCH(bool, refreshedFirst);
        QFETCH(QString, staleLine);
        loaded(makeOrder("A", 1));
        switch (action) {
        case 0: bloc->add(CancelOrder{}); break;
        case 1: bloc->add(RequestAcceptance{}); break;
        case 3: bloc->add(HandleAcceptance{false}); break;
        case 4: bloc->add(ConfirmModification{true}); break;
        default: bloc->add(SubmitRating{3}); break;
        }
        // The card for the held team arrives while the action is still waiting. Scheduling the
        // refresh is enough to make the action's answer stale: the rows with a pending refresh
        // expect the stale line although no fetch has been sent.
        api->orderCards.publish(QStringLiteral("me|2|T1"));
        test_support::settle();
        // Status 1 is the loaded order, 7 the refreshed one and 3 the action's answer, so the held
        // status tells which of them won.
        const OrderDetail refreshed = makeOrder("A", 7);
        if (refreshedFirst) {
            clock->clock.advance(OrderBloc::kRefreshDelayMs);
            api->fetches.last().release(ok(refreshed));
            QCOMPARE(bloc->state().order, std::optional<OrderDetail>(refreshed));
        }
        QTest::ignoreMessage(QtDebugMsg, qPrintable(staleLine));
        const OrderDetail answered = makeOrder("A", 3);
        if (action == 4)
            api->confirms.last().release(Result<std::optional<OrderDetail>>::success(answered));
        else if (action == 6)
            api->reviews.last().release(Result<Unit>::success({}));
        else
            api->actions.last().release(succeed ? ok(answered) : failed("x"));
        QVERIFY(!bloc->state().isActing);
        QTEST(bloc->state().success.value_or(QString()), "success");
        QTEST(bloc->state().error.value_or(QString()), "error");
        // The answer's 3 must not show up: the holder has 7 if the refresh landed, otherwise still
        // 1.
        QCOMPARE(bloc->state().order->status, refreshedFirst ? 7 : 1);
        // Dropping the stale answer must not cancel the pending refresh, which still has to fetch
        // and apply status 7.
        if (!refreshedFirst) {
            clock->clock.advance(OrderBloc::kRefreshDelayMs);
            api->fetches.last().release(ok(refreshed));
            QCOMPARE(bloc->state().order, std::optional<OrderDetail>(refreshed));
        }
        // The dropped order must not reach the cache either, where a later load would show it.
        QVERIFY(!api->upserts.contains(answered));
    }

    // Success without an order leaves the held one at status 2 and schedules a fetch, which then
    // brings status 1.
    void confirmWithoutOrderRefreshesAfter300ms()
    {
        loaded(makeOrder("A", 2));
        bloc->add(ConfirmModification{true});
        api->confirms.last().release(Result<std::optional<OrderDetail>>::success(std::nullopt));
        QCOMPARE(bloc->state().success, std::optional<QString>("已同意修改"));
        QCOMPARE(bloc->state().order->status, 2);
        const int fetches = int(api->fetches.size());
        clock->clock.advance(300);
        QCOMPARE(int(api->fetches.size()), fetches + 1);
        api->fetches.last().release(ok(makeOrder("A", 1)));
        QCOMPARE(bloc->state().order->status, 1);
        // The notice belongs to the state that announced it and must not be carried into the
        // refreshed one.
        QVERIFY(!bloc->state().success);
    }

    // A rating's answer carries no order, so the holder keeps the one it has and fetches it again
    // after the delay.
    void ratingRefreshesAndKeepsTheOrder()
    {
        loaded(makeOrder("A", 6));
        bloc->add(SubmitRating{5});
        api->reviews.last().release(Result<Unit>::success({}));
        QCOMPARE(bloc->state().success, std::optional<QString>("评价已提交"));
        clock->clock.advance(300);
        QCOMPARE(api->calls.last(), QStringLiteral("get:A"));
    }

    void actionWithoutOrderEmitsNothing()
    {
        // Flushes deliveries still due from setting up, so the counter sees only what the two
        // actions cause.
        test_support::settle();
        int emitted = 0;
        // Declared after the counter it captures by reference, so the subscription ends before the
        // counter does.
        const auto sub = bloc->stream().listen([&](const OrderState &) { ++emitted; });
        bloc->add(CancelOrder{});
        bloc->add(SubmitRating{3});
        test_support::settle();
        QCOMPARE(emitted, 0);
        QVERIFY(api->calls.isEmpty());
    }

    // A load during an action makes the action's answer stale; the new header is usable at once.
    void staleActionDoesNotLeaveTheHolderActing()
    {
        loaded(makeOrder("A", 1));
        bloc->add(CancelOrder{});
        QVERIFY(bloc->state().isActing);
        bloc->add(LoadOrder{"B"});
        // Loading another order clears the flag at once, before either answer is in; the late
        // answer for A must then change neither the order nor the flag.
        QVERIFY(!bloc->state().isActing);
        api->fetches.last().release(ok(makeOrder("B", 1)));
        QTest::ignoreMessage(QtDebugMsg, "[OrderBloc] Discarding stale cancel response for orderNo=A");
        api->actions.last().release(ok(makeOrder("A", 4)));
        QCOMPARE(bloc->state().order->orderNo, QStringLiteral("B"));
        QVERIFY(!bloc->state().isActing);
    }

    // A refresh that fails leaves nobody to clear the flag but the stale answer itself.
    void staleActionAfterAFailedRefreshClearsActing()
    {
        // The refresh makes the pending request stale and then fails, so the flag is still set.
        // The stale answer clears it, but its status 3 is dropped and the order stays at 1.
        loaded(makeOrder("A", 1));
        bloc->add(RequestAcceptance{});
        bloc->add(RefreshOrder{});
        clock->clock.advance(300);
        api->fetches.last().release(failed("down"));
        QVERIFY(bloc->state().isActing);
        QTest::ignoreMessage(QtDebugMsg, "[OrderBloc] Discarding stale requestAcceptance response for orderNo=A");
        api->actions.last().release(ok(makeOrder("A", 3)));
        QVERIFY(!bloc->state().isActing);
        QCOMPARE(bloc->state().order->status, 1);
    }

    // The status bar shows a notice for every published state that carries one: an action's
    // outcome is in exactly one of them, whatever lands after it.
    void anOutcomeIsPublishedOnce_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("text");
        QTest::newRow("a load lands after a stale success") << "load" << "已申请验收";
        QTest::newRow("a failed load lands after a stale error") << "failedLoad" << "申请验收失败";
        QTest::newRow("a second action answers after an error") << "action" << "申请验收失败";
    }
    void anOutcomeIsPublishedOnce()
    {
        QFETCH(QString, after);
        QFETCH(QString, text);
        loaded(makeOrder("A", 1));
        test_support::settle();
        int carrying = 0;
        // Counts the states that carry the text as success or as error; a state copied from its
        // predecessor with the notice still in it would raise the count to 2.
        const auto sub = bloc->stream().listen([&](const OrderState &s) {
            if (s.success.value_or(QString()) == text || s.error.value_or(QString()) == text)
                ++carrying;
        });
        const bool fails = text == QStringLiteral("申请验收失败");
        bloc->add(RequestAcceptance{});
        if (after == QLatin1String("action")) {
            bloc->add(CancelOrder{});
            api->actions[0].release(failed("x"));
            // Lets the listener see the first outcome before the second answer changes the state.
            test_support::settle();
            // The new status forces another published state, which must not repeat the error of
            // the first action.
            api->actions[1].release(ok(makeOrder("A", 8)));
        } else {
            // Loading the same number again is enough to make the pending action stale.
            bloc->add(LoadOrder{"A"});
            QTest::ignoreMessage(QtDebugMsg, "[OrderBloc] Discarding stale requestAcceptance response for orderNo=A");
            api->actions.last().release(fails ? failed("x") : ok(makeOrder("A", 3)));
            test_support::settle();
            if (after == QLatin1String("failedLoad"))
                QTest::ignoreMessage(QtDebugMsg, "[OrderBloc] loadOrder error: down");
            api->fetches.last().release(after == QLatin1String("load") ? ok(makeOrder("A", 3)) : failed("down"));
        }
        test_support::settle();
        QCOMPARE(carrying, 1);
    }

    // Two actions in flight do not make each other stale. Answers apply in the order they arrive,
    // so the cancel's 4 is replaced by the request's 3, although the request was sent first.
    void twoActionsBothApply()
    {
        loaded(makeOrder("A", 6));
        bloc->add(RequestAcceptance{});
        bloc->add(CancelOrder{});
        api->actions[1].release(ok(makeOrder("A", 4)));
        api->actions[0].release(ok(makeOrder("A", 3)));
        QCOMPARE(bloc->state().order->status, 3);
        // One upsert from loading plus one for each action.
        QCOMPARE(api->upserts.size(), 3);
    }

    void setAndClear()
    {
        loaded(makeOrder("A", 1));
        test_support::settle();
        int emitted = 0;
        const auto sub = bloc->stream().listen([&](const OrderState &) { ++emitted; });
        // An order equal to the held one publishes nothing. The two emissions counted at the end
        // are the change to status 2 and the clear.
        bloc->add(SetOrder{makeOrder("A", 1)});
        test_support::settle();
        QCOMPARE(emitted, 0);
        bloc->add(SetOrder{makeOrder("A", 2)});
        QCOMPARE(bloc->state().order->status, 2);
        QCOMPARE(api->upserts.last().status, 2);
        bloc->add(ClearOrder{});
        QVERIFY(!bloc->state().order);
        test_support::settle();
        QCOMPARE(emitted, 2);
    }

    // A clear flag beats a value given in the same change, and a change with nothing set keeps the
    // fields as they were.
    void copyWithFlagsWin()
    {
        OrderState s;
        s.order = makeOrder("A", 1);
        s.error = "e";
        OrderState::Changes c;
        c.error = "new";
        c.clearError = true;
        QVERIFY(!s.copyWith(c).error);
        OrderState::Changes none;
        QVERIFY(s.copyWith(none).order);
        OrderState::Changes clear;
        clear.order = makeOrder("B", 1);
        clear.clearOrder = true;
        QVERIFY(!s.copyWith(clear).order);
    }

    // Closed while waiting: the answer still reaches the cache, no state is published.
    void answersAfterCloseOnlyReachTheCache()
    {
        // Closing does not cancel the request: its order is still stored, while the state stays
        // empty. Destroying the closed holder afterwards must work too.
        bloc->add(LoadOrder{"A"});
        bloc->close();
        api->fetches.last().release(ok(makeOrder("A", 1)));
        QCOMPARE(api->upserts.size(), 1);
        QVERIFY(!bloc->state().order);
        bloc.reset();
    }

    // The request outlives the holder. When it is answered it must still write status 4 through
    // its ports without touching the destroyed object.
    void answersAfterDestructionAreSafe()
    {
        loaded(makeOrder("A", 1));
        bloc->add(CancelOrder{});
        bloc.reset();
        api->actions.last().release(ok(makeOrder("A", 4)));
        QCOMPARE(api->upserts.last().status, 4);
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a source file
// instead of a header.
PEXO_TEST_GUILESS_MAIN(TestOrderBloc)
#include "test_order_bloc.moc"
