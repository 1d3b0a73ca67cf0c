/*
 * Tests AuthService on its own, with a fake backend, store and IM and a clock that moves only when
 * told to. run() starts a coroutine and returns at its first wait; advance() then moves time and
 * lets pending work continue, so a test can look at the state in the middle of a sign-in. The
 * fakes and the cache hooks write to one journal, which is how the order of steps across them is
 * checked. Tests that care about sign-out alone clear the journal after signing in.
 */
#include "test_main.h"
#include "auth_fakes.h"
#include "service/auth/auth_service.h"
#include "test_support.h"
#include "utils/clock.h"
#include "utils/result.h"

#include <QtTest>

using namespace auth_fakes;

namespace {
// The delay runs on the fake clock, so it ends only through advance(). Hooks return this task and
// are not coroutines themselves, so their captures are not needed once the call has returned.
QCoro::Task<> pause(qint64 ms) { co_await utils::delay(ms); }
} // namespace

class TestAuthService : public QObject {
    Q_OBJECT

    std::unique_ptr<utils::ScopedFakeClock> m_clock;
    // Shared by the fakes and the sign-out hooks, so its entries form one sequence and not one per
    // object.
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<FakeStore> m_store;
    std::unique_ptr<FakeIm> m_im;
    std::unique_ptr<AuthService> m_auth;
    // Counts calls of the init hook. One fixture object serves all tests, so init() sets both
    // counters back to zero.
    int m_cacheInits = 0;
    int m_seeds = 0;

    void advance(qint64 ms)
    {
        // Step through so that chained delays all run.
        for (qint64 done = 0; done < ms; done += 10) {
            // Steps are at most 10 ms and the last one is cut to fit: advance(25) moves 10, 10 and
            // 5.
            m_clock->clock.advance(std::min<qint64>(10, ms - done));
            // Lets a coroutine woken by this step start its next delay now. With one jump of 1000
            // ms, a second delay would only begin at 1000 and still be pending at the end.
            test_support::settle(1);
        }
        test_support::settle();
    }

    // The result is dropped and the coroutine goes on after this returns. A caller that passes
    // error must keep that variable alive until the task has ended, which is why tests advance the
    // clock before reading it.
    template <class T>
    static void run(QCoro::Task<T> task, std::exception_ptr *error = nullptr)
    {
        // Starts the task; the fake clock drives it to the end.
        [](QCoro::Task<T> t, std::exception_ptr *err) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                // Without a place to store it the exception is discarded, and the test has to
                // judge by the state instead.
                if (err)
                    *err = std::current_exception();
            }
        }(std::move(task), error);
    }

    const AuthSessionState &state() const { return m_auth->currentState(); }

    // Whether the service still follows the IM session: with the IM logged in (again, when the
    // sign-out ended it), a change of its connection reaches the sign-in state only through a
    // listener of the service.
    bool followsIm()
    {
        // A fake IM that is logged out is logged in directly, bypassing the service. This
        // overwrites its answer and delay settings, so call this helper after the checks that
        // depend on them.
        if (!m_im->isLoggedIn()) {
            m_im->loginAnswer = true;
            m_im->loginDelayMs = 0;
            run(m_im->loginSDK(QStringLiteral("acc42"), {}));
            advance(10);
            if (!m_im->isLoggedIn())
                return false;
        }
        const NimConnectionState before = state().imConnectState;
        // Picks a status that maps to something other than the present one, so a delivered event
        // must show. After a sign-out the state is disconnected: Connecting is sent, and if it
        // stays disconnected nobody is listening.
        const auto next = before == NimConnectionState::connecting ? im::ConnectStatus::Waiting : im::ConnectStatus::Connecting;
        m_im->connectStatus(next);
        test_support::settle();
        return state().imConnectState != before;
    }

    void signInInteractively()
    {
        run(m_auth->loginWithPassword(QStringLiteral("13800000000"), QStringLiteral("secret1")));
        // One second covers the fakes' default delays. A slower IM login does not hold this up,
        // because the status becomes authenticated without waiting for it.
        advance(1000);
        QCOMPARE(state().status, AuthStatus::authenticated);
    }

private slots:
    // Debug output stays off except in thrownProfileFetchIsAnAutoLoginException(), which turns it
    // on to match a message and then sets this rule again.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void init()
    {
        // The clock comes first so that everything built after it already runs on fake time.
        m_clock = std::make_unique<utils::ScopedFakeClock>();
        m_journal = std::make_unique<Journal>();
        m_backend = std::make_unique<FakeBackend>(*m_journal);
        m_store = std::make_unique<FakeStore>(*m_journal);
        m_im = std::make_unique<FakeIm>(*m_journal);
        m_auth = std::make_unique<AuthService>(*m_backend, *m_store, *m_im);
        m_cacheInits = m_seeds = 0;
        // The hooks hold this raw pointer. That works because cleanup() destroys the service, and
        // the hooks with it, before the journal.
        Journal *j = m_journal.get();
        // The two sign-out hooks log at the call and then wait 5 ms, which gives overlapping
        // sign-outs a point at which to interleave. The seed and init hooks only count, so they do
        // not appear in the journal lists that tests compare.
        m_auth->setCacheHooks({
            .clearAllOnlineStatusSubscription = [j]() -> QCoro::Task<> {
                j->add(QStringLiteral("cache presence"));
                return pause(5);
            },
            .clear = [j]() -> QCoro::Task<> {
                j->add(QStringLiteral("cache clear"));
                return pause(5);
            },
            .seedCurrentUser = [this](const User &) { ++m_seeds; },
            .init = [this] { ++m_cacheInits; },
        });
    }

    // The service goes first and its leftover work runs while the fakes still exist. The clock
    // goes last because that work may still be waiting on it.
    void cleanup()
    {
        m_auth.reset();
        test_support::settle();
        m_im.reset();
        m_store.reset();
        m_backend.reset();
        m_journal.reset();
        m_clock.reset();
    }

    void startsUnknown()
    {
        QCOMPARE(state().status, AuthStatus::unknown);
        QVERIFY(!state().user && !state().token && !state().banned && !state().imLoggedIn);
        QCOMPARE(state().imConnectState, NimConnectionState::disconnected);
        // Completed is the resting value, not waiting; a sign-out returns to it as well, as
        // logoutOrder() checks.
        QCOMPARE(state().dataSyncState, SyncState::completed);
    }

    // A missing token and an empty one are different values of the optional but must behave alike.
    void autoLoginWithoutToken_data()
    {
        QTest::addColumn<bool>("emptyToken");
        QTest::newRow("none") << false;
        QTest::newRow("empty") << true;
    }

    void autoLoginWithoutToken()
    {
        QFETCH(bool, emptyToken);
        if (emptyToken)
            m_store->storedToken = QString();
        run(m_auth->autoLogin());
        advance(100);
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QCOMPARE(m_backend->profileCalls, 0);
        // With no token there is nothing to undo, so not even the local clean-up of store and
        // caches runs.
        QVERIFY(m_journal->entries.isEmpty());
    }

    void restartWithStoredToken()
    {
        m_store->storedToken = QStringLiteral("stored");
        run(m_auth->autoLogin());
        // No time has passed yet: the stored token is in the state before the profile has been
        // fetched.
        QCOMPARE(state().status, AuthStatus::loading);
        QCOMPARE(state().token, std::optional<QString>(QStringLiteral("stored")));
        advance(1000);
        QCOMPARE(state().status, AuthStatus::authenticated);
        QCOMPARE(state().user, std::optional<User>(makeUser()));
        QVERIFY(state().imLoggedIn);
        QCOMPARE(m_im->lastAccid, QStringLiteral("acc42"));
        QCOMPARE(m_cacheInits, 1);
        QCOMPARE(m_seeds, 1);
        // The user is saved only after the backend has confirmed the token, and the IM login comes
        // after that.
        QCOMPARE(m_journal->entries,
                 (QStringList{"api me", "store save", "im login"}));
        QCOMPARE(m_store->storedToken, std::optional<QString>(QStringLiteral("stored")));
        QVERIFY(followsIm());
    }

    void tokenProviderAsksTheBackend()
    {
        signInInteractively();
        QVERIFY(m_im->lastProvider);
        QString token;
        // The provider is passed by value so that it lives in the coroutine frame until the answer
        // arrives. The IM gets this function at login and not a fixed token, so it can ask for one
        // when needed.
        [](NimService::SdkTokenProvider p, QString *out) -> QCoro::Task<> { *out = co_await p(QStringLiteral("acc42")); }(
            m_im->lastProvider, &token);
        test_support::settle();
        QCOMPARE(token, QStringLiteral("im-token"));
    }

    void rejectedStoredToken()
    {
        m_store->storedToken = QStringLiteral("stale");
        // The backend answers with a failure here, whereas the next test makes the call throw.
        // Both must end signed out with the token erased.
        m_backend->profileFailure = Failure{QStringLiteral("登录已过期"), 1015};
        run(m_auth->autoLogin());
        advance(1000);
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!m_store->storedToken);
        QVERIFY(!state().token);
        QCOMPARE(m_im->logins, 0);
        // The IM was never signed in: its logout has nothing to end at the SDK.
        QCOMPARE(m_journal->entries, (QStringList{"api me", "cache presence", "store clear", "cache clear"}));
    }

    void thrownProfileFetchIsAnAutoLoginException()
    {
        m_store->storedToken = QStringLiteral("tok");
        m_backend->profileThrows = true;
        // A message filtered out by category never reaches the test's handler, and ignoreMessage()
        // fails a test whose message does not appear. Debug output therefore has to be on during
        // the run.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, "[AuthService] 自动登录异常: socket closed");
        run(m_auth->autoLogin());
        advance(1000);
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!m_store->storedToken);
    }

    void autoLoginTimeLimit()
    {
        m_store->storedToken = QStringLiteral("slow");
        // The answer would come at 11,000 ms. At 9,990 the service still waits, and by 10,090 it
        // has given up, so the limit lies between the two.
        m_backend->profileDelayMs = 11'000;
        run(m_auth->autoLogin());
        advance(9'990);
        QCOMPARE(state().status, AuthStatus::loading);
        advance(100);
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!m_store->storedToken);
        // The late answer changes nothing.
        advance(2'000);
        // The clock now stands at 12,090, past the late answer. Accepting it would sign the user
        // in after the token was already erased.
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!state().user);
        QCOMPARE(m_im->logins, 0);
    }

    void bannedAtStartup()
    {
        m_store->storedToken = QStringLiteral("stored");
        // A user with status 0 is treated as banned. The session then stays in loading with only
        // the flag set: the user is not published or saved, and the IM is not contacted.
        m_backend->user = makeUser(0);
        run(m_auth->autoLogin());
        advance(1000);
        QCOMPARE(state().status, AuthStatus::loading);
        QVERIFY(state().banned);
        QVERIFY(!state().user);
        QCOMPARE(m_im->logins, 0);
        QVERIFY(!m_journal->entries.contains(QStringLiteral("store save")));
    }

    void interactiveSignIn_data()
    {
        QTest::addColumn<int>("variant"); // 0 sms, 1 password, 2 register
        QTest::newRow("sms") << 0;
        QTest::newRow("password") << 1;
        QTest::newRow("register") << 2;
    }

    void interactiveSignIn()
    {
        QFETCH(int, variant);
        std::optional<User> result;
        // A plain function that returns the task, not a coroutine, so the switch runs at once and
        // its captures by reference are not used later.
        auto call = [&]() -> QCoro::Task<User> {
            switch (variant) {
            case 0:
                return m_auth->login(QStringLiteral("1"), QStringLiteral("123456"));
            case 1:
                return m_auth->loginWithPassword(QStringLiteral("1"), QStringLiteral("pw"));
            default:
                return m_auth->registerUser(QStringLiteral("1"), QStringLiteral("123456"), QStringLiteral("pw"));
            }
        };
        [](QCoro::Task<User> t, std::optional<User> *out) -> QCoro::Task<> { *out = co_await std::move(t); }(call(),
                                                                                                          &result);
        // Loading is set before the first wait, so it is visible although the clock has not moved.
        QCOMPARE(state().status, AuthStatus::loading);
        advance(1000);
        QCOMPARE(result, std::optional<User>(makeUser()));
        QCOMPARE(state().status, AuthStatus::authenticated);
        QCOMPARE(state().token, std::optional<QString>(QStringLiteral("tok-1")));
        QCOMPARE(m_store->storedToken, std::optional<QString>(QStringLiteral("tok-1")));
        QVERIFY(state().imLoggedIn);
    }

    void failedSignInThrowsTheMessage()
    {
        m_backend->signInFailure = Failure{QStringLiteral("密码错误"), 1001};
        std::exception_ptr error;
        run(m_auth->loginWithPassword(QStringLiteral("1"), QStringLiteral("x")), &error);
        advance(1000);
        // Rethrowing a null exception pointer is undefined, so the test has to stop here if
        // nothing was thrown.
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const AppException &e) {
            // message() is the bare server text meant for display, while toString() puts
            // "Exception: " in front of it.
            QCOMPARE(e.message(), QStringLiteral("密码错误"));
            QCOMPARE(e.toString(), QStringLiteral("Exception: 密码错误"));
        }
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!m_store->storedToken);
    }

    void banAtSignIn()
    {
        m_backend->user = makeUser(0);
        std::exception_ptr error;
        run(m_auth->login(QStringLiteral("1"), QStringLiteral("2")), &error);
        advance(1000);
        // A ban is not reported as an error: the task ends normally, and callers learn of it from
        // the banned flag.
        QVERIFY(!error);
        QCOMPARE(state().status, AuthStatus::loading);
        QVERIFY(state().banned);
        QVERIFY(!m_store->storedToken);
        QCOMPARE(m_im->logins, 0);
    }

    void resetAndSmsNeverSignIn()
    {
        run(m_auth->resetPassword(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")));
        run(m_auth->sendSmsCode(QStringLiteral("1"), true));
        advance(1000);
        QCOMPARE(state().status, AuthStatus::unknown);
        // Neither call leaves a trace in the store or at the IM, and the status is still the
        // initial one.
        QCOMPARE(m_journal->entries, (QStringList{"api reset", "api sms 1"}));

        // This failure also applies to the backend's logout, as failedBackendLogoutStillSignsOut()
        // uses it. It carries no code here, and the call must throw all the same.
        m_backend->plainFailure = Failure{QStringLiteral("验证码错误"), std::nullopt};
        std::exception_ptr error;
        run(m_auth->resetPassword(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")), &error);
        advance(1000);
        QVERIFY(error);
    }

    void imKickSignsOutLocally()
    {
        signInInteractively();
        m_journal->entries.clear();
        m_im->kick();
        advance(500);
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QCOMPARE(m_backend->logoutCalls, 0);
        // The same steps as in logoutOrder() without the backend call: a kick ends the sign-in on
        // this device only.
        QCOMPARE(m_journal->entries, (QStringList{"cache presence", "store clear", "im logout", "cache clear"}));
        QVERIFY(!followsIm());
    }

    void logoutOrder()
    {
        signInInteractively();
        m_journal->entries.clear();
        run(m_auth->logout());
        advance(1000);
        // The backend is told first, while the token is still held; without a token that call is
        // skipped, as logoutWithoutToken() shows. The IM logout comes between clearing the store
        // and clearing the cache.
        QCOMPARE(m_journal->entries,
                 (QStringList{"api logout", "cache presence", "store clear", "im logout", "cache clear"}));
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!state().user && !state().token && !state().imLoggedIn && !state().banned);
        QCOMPARE(state().imConnectState, NimConnectionState::disconnected);
        QCOMPARE(state().dataSyncState, SyncState::completed);
    }

    void failedBackendLogoutStillSignsOut()
    {
        signInInteractively();
        // The refusal must not stop the local steps, or a server error would keep the user signed
        // in.
        m_backend->plainFailure = Failure{QStringLiteral("服务器错误"), 500};
        run(m_auth->logout());
        advance(1000);
        QCOMPARE(state().status, AuthStatus::unauthenticated);
    }

    void logoutWithoutToken()
    {
        run(m_auth->logout());
        advance(100);
        QCOMPARE(m_backend->logoutCalls, 0);
        // From unknown the local sign-out runs and ends signed out.
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        // Once signed out, further sign-outs do nothing.
        m_journal->entries.clear();
        run(m_auth->logout());
        // Both ways out check the status first, so a repeated sign-out does not clear the store or
        // caches again.
        run(m_auth->forceLogoutWithBan());
        advance(100);
        QVERIFY(m_journal->entries.isEmpty());
    }

    void overlappingSignOuts()
    {
        signInInteractively();
        m_journal->entries.clear();
        // A forced sign-out (401) while the dialog's logout runs, plus a kick.
        run(m_auth->logout());
        m_auth->logoutDetached();
        run(m_auth->forceLogoutWithBan());
        m_im->kick();
        advance(2000);
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!m_store->storedToken);
        QVERIFY(!state().imLoggedIn);
        QVERIFY(!followsIm());
        // Overlapping sign-outs are not merged. The status is not yet unauthenticated when the
        // later ones start, so they clear the store again, and clearing twice has to be harmless.
        QVERIFY(m_journal->entries.count(QStringLiteral("store clear")) >= 2);
    }

    void signOutWhileImLoginRuns()
    {
        // Must be set before the sign-in, which starts the IM login. The sign-out begins at 1,000
        // ms with that login still pending, and the last advance ends at 7,000, after it has
        // completed.
        m_im->loginDelayMs = 5000;
        signInInteractively();
        QVERIFY(!state().imLoggedIn);
        run(m_auth->logout());
        advance(1000);
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        advance(5000);
        // The late IM login is undone; nothing listens any more.
        QVERIFY(!state().imLoggedIn);
        QVERIFY(!m_im->isLoggedIn());
        QVERIFY(!followsIm());
    }

    void failedImLoginKeepsSignIn()
    {
        // A refused IM login does not undo the sign-in; the account stays authenticated without
        // IM, and the service must not keep listening to it.
        m_im->loginAnswer = false;
        signInInteractively();
        QCOMPARE(state().status, AuthStatus::authenticated);
        QVERIFY(!state().imLoggedIn);
        QVERIFY(!followsIm());
    }

    void imEventsFoldIntoTheState_data()
    {
        QTest::addColumn<int>("connect");
        QTest::addColumn<NimConnectionState>("mapped");
        QTest::newRow("disconnected") << 0 << NimConnectionState::disconnected;
        QTest::newRow("connected") << 1 << NimConnectionState::connected;
        QTest::newRow("connecting") << 2 << NimConnectionState::connecting;
        QTest::newRow("waiting") << 3 << NimConnectionState::waiting;
        // A number outside the four known ones counts as waiting, so an unexpected status is not
        // taken for a working connection.
        QTest::newRow("later") << 9 << NimConnectionState::waiting;
    }

    void imEventsFoldIntoTheState()
    {
        QFETCH(int, connect);
        QFETCH(NimConnectionState, mapped);
        signInInteractively();
        int statusEvents = 0;
        auto sub = m_auth->authStatus().listen([&](AuthStatus) { ++statusEvents; });
        test_support::settle();
        m_im->connectStatus(im::ConnectStatus(connect));
        m_im->dataSync(im::DataSyncState::Syncing);
        test_support::settle();
        QCOMPARE(state().imConnectState, mapped);
        QCOMPARE(state().dataSyncState, SyncState::syncing);
        // Only the replayed value: IM states reach no stream.
        QCOMPARE(statusEvents, 1);
    }

    void syncMapping()
    {
        QCOMPARE(syncStateFromSdk(im::DataSyncState::Waiting), SyncState::waiting);
        QCOMPARE(syncStateFromSdk(im::DataSyncState::Syncing), SyncState::syncing);
        QCOMPARE(syncStateFromSdk(im::DataSyncState::Completed), SyncState::completed);
        // An unknown sync value falls back to completed, unlike an unknown connection status,
        // which becomes waiting.
        QCOMPARE(syncStateFromSdk(im::DataSyncState(5)), SyncState::completed);
        QCOMPARE(authStatusText(AuthStatus::loading), QStringLiteral("AuthStatus.loading"));
    }

    void streamsReplayThenChange()
    {
        std::vector<AuthStatus> statuses;
        std::vector<std::optional<QString>> avatars;
        int users = 0;
        auto s1 = m_auth->authStatus().listen([&](AuthStatus s) { statuses.push_back(s); });
        auto s2 = m_auth->avatar().listen([&](const std::optional<QString> &a) { avatars.push_back(a); });
        auto s3 = m_auth->user().listen([&](const std::optional<User> &) { ++users; });
        test_support::settle();
        QCOMPARE(statuses, std::vector<AuthStatus>{AuthStatus::unknown});
        signInInteractively();
        // One event is the replayed empty user, the other the signed-in user.
        QCOMPARE(users, 2);
        // The same user again: the record is new, the user streams stay silent.
        run(m_auth->updateUser(makeUser()));
        advance(100);
        QCOMPARE(users, 2);
        QCOMPARE(avatars.size(), std::size_t(2));
        run(m_auth->logout());
        advance(1000);
        // The first entry is the replay, and each later status appears once. The sign-out also
        // sends an empty user, which brings users to 3, and an empty avatar.
        QCOMPARE(statuses, (std::vector<AuthStatus>{AuthStatus::unknown, AuthStatus::loading,
                                                    AuthStatus::authenticated, AuthStatus::unauthenticated}));
        QCOMPARE(avatars.back(), std::optional<QString>());
        QCOMPARE(users, 3);
    }

    void updateUserStoresOnlyWithToken()
    {
        run(m_auth->updateUser(makeUser()));
        advance(100);
        // Without a token the user changes in memory only. Saving it would leave a stored user
        // with no sign-in behind it.
        QCOMPARE(state().user, std::optional<User>(makeUser()));
        QVERIFY(m_journal->entries.isEmpty());

        signInInteractively();
        m_journal->entries.clear();
        User::Changes rename;
        rename.nickname = QStringLiteral("新名字");
        const User changed = makeUser().copyWith(rename);
        run(m_auth->updateUser(changed));
        advance(100);
        // With a token the changed user is saved once, with no backend call and no new IM login.
        QCOMPARE(m_journal->entries, QStringList{"store save"});
        QCOMPARE(m_store->storedUser, std::optional<User>(changed));
        QCOMPARE(state().status, AuthStatus::authenticated);
    }
};

PEXO_TEST_GUILESS_MAIN(TestAuthService)
#include "test_auth_service.moc"
