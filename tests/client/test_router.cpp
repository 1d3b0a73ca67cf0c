/*
 * Checks which page the client shows for a given sign-in state, first as a pure rule and then in a
 * running router. The rule, redirectFor, takes a path and a RouteInputs and answers with another
 * path or with nothing, which means stay. AppRouter gets its inputs from a callback and applies
 * the rule at construction, on go(), on refresh() and when a stream added to its refresh trigger
 * reports a change. The tests therefore update the shared inputs first and publish afterwards,
 * then let events settle before they look at the route.
 */
#include "test_main.h"
#include "presentation/router/app_router.h"
#include "presentation/router/route_rule.h"
#include "test_support.h"

#include <QLoggingCategory>
#include <QTest>

// Needed for AuthStatus as a table column. It stands at global scope because the macro specialises
// a Qt template.
Q_DECLARE_METATYPE(AuthStatus)

class TestRouter : public QObject {
    Q_OBJECT

private slots:
    // Silences debug output of the default category. Warnings and worse still show.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    // role and roleChanged are plain ints, so values outside the known range can be tested too. By
    // the row names, roles 0 to 4 are guest, player, merchant, service and admin.
    void redirect_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<AuthStatus>("status");
        QTest::addColumn<bool>("banned");
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("roleChanged");
        QTest::addColumn<QString>("target"); // "" = stay

        using S = AuthStatus;
        // Waiting states never move, unless banned.
        QTest::newRow("unknown stays") << "/" << S::unknown << false << false << 0 << 2 << "";
        QTest::newRow("unknown banned") << "/" << S::unknown << true << false << 0 << 2 << "/banned";
        QTest::newRow("loading stays on home") << "/" << S::loading << false << false << 0 << 2 << "";
        QTest::newRow("loading banned") << "/login" << S::loading << true << false << 0 << 2 << "/banned";
        // A redirect to the page already shown has to come back as "stay", otherwise the rule
        // would not settle.
        QTest::newRow("loading banned already there") << "/banned" << S::loading << true << false << 0 << 2 << "";
        // Authenticated.
        QTest::newRow("no user yet") << "/login" << S::authenticated << false << false << 0 << 0 << "";
        // A guest with roleChanged 0 is the one combination sent to the role page. With 1 or 2 the
        // guest is locked.
        QTest::newRow("guest rc0 -> role") << "/login" << S::authenticated << false << true << 0 << 0 << "/role_select";
        QTest::newRow("guest rc0 on role") << "/role_select" << S::authenticated << false << true << 0 << 0 << "";
        QTest::newRow("guest rc1 locked") << "/login" << S::authenticated << false << true << 0 << 1 << "/locked";
        QTest::newRow("guest rc2 locked") << "/" << S::authenticated << false << true << 0 << 2 << "/locked";
        // Player and merchant are the reverse of the guest: 0 locks them, while 1 or 2 lets them
        // in, as the home rows further down show.
        QTest::newRow("player rc0 locked") << "/login" << S::authenticated << false << true << 1 << 0 << "/locked";
        QTest::newRow("merchant rc0 locked") << "/" << S::authenticated << false << true << 2 << 0 << "/locked";
        QTest::newRow("merchant rc0 on locked") << "/locked" << S::authenticated << false << true << 2 << 0 << "";
        QTest::newRow("player rc1 home") << "/login" << S::authenticated << false << true << 1 << 1 << "/";
        QTest::newRow("merchant rc2 home") << "/login" << S::authenticated << false << true << 2 << 2 << "/";
        QTest::newRow("merchant from role page") << "/role_select" << S::authenticated << false << true << 2 << 1 << "/";
        // Staff roles are not held to that: service gets in with 0, and admin with 0 or 2.
        QTest::newRow("service rc0 home") << "/login" << S::authenticated << false << true << 3 << 0 << "/";
        QTest::newRow("admin rc2 home") << "/login" << S::authenticated << false << true << 4 << 2 << "/";
        QTest::newRow("admin stays home") << "/" << S::authenticated << false << true << 4 << 0 << "";
        // Service would get in with 0, so it is the 3 that locks: a roleChanged outside 0 to 2 is
        // refused whatever the role allows.
        QTest::newRow("rc3 locked") << "/" << S::authenticated << false << true << 3 << 3 << "/locked";
        QTest::newRow("rc-1 locked") << "/login" << S::authenticated << false << true << 1 << -1 << "/locked";
        // A roleChanged of 1 would do for a player, so here the unknown role is what locks.
        QTest::newRow("role 7 locked") << "/login" << S::authenticated << false << true << 7 << 1 << "/locked";
        // The locked page is not left by itself once the user is valid, unlike the login and role
        // pages, from which the same kind of user goes home.
        QTest::newRow("valid on locked stays") << "/locked" << S::authenticated << false << true << 1 << 1 << "";
        QTest::newRow("authenticated banned") << "/" << S::authenticated << true << true << 1 << 1 << "/banned";
        // Unauthenticated.
        QTest::newRow("signed out home") << "/" << S::unauthenticated << false << false << 0 << 2 << "/login";
        QTest::newRow("signed out locked") << "/locked" << S::unauthenticated << false << false << 0 << 2 << "/login";
        QTest::newRow("signed out on login") << "/login" << S::unauthenticated << false << false << 0 << 2 << "";
        // The banned page stays open to someone signed out, even with the banned flag off.
        QTest::newRow("signed out on banned") << "/banned" << S::unauthenticated << false << false << 0 << 2 << "";
        QTest::newRow("signed out banned") << "/login" << S::unauthenticated << true << false << 0 << 2 << "/banned";
    }

    void redirect()
    {
        QFETCH(QString, path);
        QFETCH(AuthStatus, status);
        QFETCH(bool, banned);
        QFETCH(bool, hasUser);
        QFETCH(int, role);
        QFETCH(int, roleChanged);
        QFETCH(QString, target);

        // Filled by position, so the order must match the struct. Swapping the two bools or the
        // two ints would compile without a word.
        const RouteInputs in{status, banned, hasUser, role, roleChanged};
        const auto result = redirectFor(path, in);
        // No redirect becomes an empty string and so matches the "" in the table.
        QCOMPARE(result.value_or(QString()), target);
        // One hop settles: the rule at the target stays.
        if (result)
            QVERIFY(!redirectFor(*result, in).has_value());
    }

    void pathsRoundTrip()
    {
        for (AppRoute r : {AppRoute::login, AppRoute::roleSelect, AppRoute::locked, AppRoute::banned, AppRoute::home})
            QCOMPARE(routeFromPath(routePath(r)), std::optional<AppRoute>(r));
        // An unknown path gives no route instead of falling back to a default page.
        QVERIFY(!routeFromPath(QStringLiteral("/nowhere")));
    }

    // The router starts at "/" and follows the sign-in state through its triggers.
    void routerFollowsTriggers()
    {
        // Fields not named here take their defaults. With the status loading and no ban, the rule
        // leaves the router at home.
        RouteInputs inputs{AuthStatus::loading};
        utils::ReplaySubject<AuthStatus> status(AuthStatus::loading);
        utils::ReplaySubject<bool> banned(false);
        // inputs is captured by reference, so later changes reach the router without being passed
        // in. It is declared before the router and thus outlives it.
        AppRouter router([&] { return inputs; });
        QCOMPARE(router.currentRoute(), AppRoute::home);

        int refreshes = 0;
        std::vector<AppRoute> routes;
        auto sub = router.routeStream().listen([&](AppRoute r) { routes.push_back(r); });
        // A separate refresh stream with its own callback. It counts triggers directly, which the
        // routes cannot show because a refresh may leave the route unchanged.
        RouterRefreshStream counter([&] { ++refreshes; });
        counter.add(status.stream());
        router.refreshTrigger().add(status.stream());
        router.refreshTrigger().add(banned.stream());
        test_support::settle();
        // The listener has received the starting route, and the first refresh, which ended at the
        // same route, added no second entry.
        QCOMPARE(routes, std::vector<AppRoute>{AppRoute::home});
        // Nothing was published yet: the subject's initial value alone accounts for this one
        // refresh.
        QCOMPARE(refreshes, 1);

        // The token proved invalid.
        inputs = RouteInputs{AuthStatus::unauthenticated};
        // Published after inputs was replaced. The router takes its state from the callback, so a
        // refresh that ran first would still see loading and stay at home.
        status.publish(AuthStatus::unauthenticated);
        test_support::settle();
        QCOMPARE(router.currentRoute(), AppRoute::login);
        QCOMPARE(refreshes, 2);

        // The same status again does not refresh.
        status.publish(AuthStatus::unauthenticated);
        test_support::settle();
        QCOMPARE(refreshes, 2);

        // A guest signs in, then picks a role.
        inputs = RouteInputs{AuthStatus::authenticated, false, true, 0, 0};
        status.publish(AuthStatus::authenticated);
        test_support::settle();
        QCOMPARE(router.currentRoute(), AppRoute::roleSelect);
        inputs.role = 2;
        inputs.roleChanged = 1;
        // The role changes while the status stays authenticated, so no stream reports it and the
        // refresh is called by hand. It acts at once, hence no settle before the check.
        router.refresh();
        QCOMPARE(router.currentRoute(), AppRoute::home);

        // A ban wins from anywhere.
        inputs.banned = true;
        // Feeds the router's own trigger. The counting stream above was never given this subject.
        banned.publish(true);
        test_support::settle();
        QCOMPARE(router.currentRoute(), AppRoute::banned);
        // Home appears twice because the list records changes in order, not distinct pages. The
        // outer parentheses keep the macro from taking the commas inside the braces as argument
        // separators.
        QCOMPARE(routes, (std::vector<AppRoute>{AppRoute::home, AppRoute::login, AppRoute::roleSelect, AppRoute::home,
                                                AppRoute::banned}));
    }

    void goAppliesTheRule()
    {
        RouteInputs inputs{AuthStatus::unauthenticated};
        AppRouter router([&] { return inputs; });
        // No trigger and no go() so far: construction alone has already applied the rule and left
        // home for login.
        QCOMPARE(router.currentRoute(), AppRoute::login);
        router.go(AppRoute::home);
        QCOMPARE(router.currentRoute(), AppRoute::login);
        // Works without a ban, because a signed-out user may stay on the banned page, as in the
        // redirect table. go() asks the rule about the requested page and refuses only what the
        // rule moves away from.
        router.go(AppRoute::banned);
        QCOMPARE(router.currentRoute(), AppRoute::banned);
    }
};

PEXO_TEST_GUILESS_MAIN(TestRouter)
#include "test_router.moc"
