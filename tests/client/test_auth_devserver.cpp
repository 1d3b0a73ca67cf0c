/*
 * Runs AuthService over HTTP against a server inside the test process, with the real
 * StorageService on a temporary file and a fake IM. Each test starts from a fresh server,
 * directory and service, built in init() and released in cleanup(). Tests wait for a sign-in task
 * through attempt() or attemptVoid(), which turn exceptions into text, and then compare the
 * session state, the stored token and sometimes the server's own answer. HttpClient has to point
 * at the new server before the service is used.
 */
#include "test_main.h"
#include "await_task.h"
#include "app/nim_service_defaults.h"
#include "api/api_config.h"
#include "api/http_client.h"
#include "auth_fakes.h"
#include "devserver_fixture.h"
#include "secret_store_fakes.h"
#include "presentation/router/route_rule.h"
#include "service/auth/auth_service.h"
#include "service/storage_service.h"
#include "service/token_protector.h"
#include "service/biz/user_profile_service.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace auth_fakes;

// The sign-in flows against the in-process devserver, through the real endpoints.
class TestAuthDevserver : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::DevServerFixture> m_server;
    // The fake IM is constructed on this journal, so the journal has to outlive it.
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeIm> m_im;
    // Constructed on *m_im and declared last, so it is also destroyed first if the fixture goes
    // away without cleanup().
    std::unique_ptr<AuthService> m_auth;

    // Waits for a task; a thrown AppException becomes its message. (The wrapper
    // never throws, so the nested loop always ends.)
    template <class T>
    static std::pair<std::optional<T>, QString> attempt(QCoro::Task<T> task)
    {
        // The task is a parameter and not a capture: parameters are kept in the coroutine frame,
        // while captures would die with the temporary lambda at the end of this statement, before
        // the coroutine resumes. Success gives {value, ""}, failure gives {nullopt, message}.
        auto wrapped = [](QCoro::Task<T> t) -> QCoro::Task<std::pair<std::optional<T>, QString>> {
            try {
                co_return std::pair<std::optional<T>, QString>{co_await std::move(t), QString()};
            } catch (const AppException &e) {
                co_return std::pair<std::optional<T>, QString>{std::nullopt, e.message()};
            } catch (const std::exception &e) {
                co_return std::pair<std::optional<T>, QString>{std::nullopt, QString::fromUtf8(e.what())};
            }
        }(std::move(task));
        return test_support::await(std::move(wrapped));
    }

    // An empty string means success. Callers compare with QString(), so a failing test prints the
    // message that came back.
    static QString attemptVoid(QCoro::Task<> task)
    {
        auto wrapped = [](QCoro::Task<> t) -> QCoro::Task<QString> {
            try {
                co_await std::move(t);
                co_return QString();
            } catch (const AppException &e) {
                co_return e.message();
            } catch (const std::exception &e) {
                co_return QString::fromUtf8(e.what());
            }
        }(std::move(task));
        return test_support::await(std::move(wrapped));
    }

    // Reads through m_auth each time, so it still gives the right state after a test has replaced
    // the service.
    const AuthSessionState &state() const { return m_auth->currentState(); }
    static std::optional<QString> storedToken() { return StorageService::instance().getToken(); }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void init()
    {
        m_server = std::make_unique<test_support::DevServerFixture>();
        QVERIFY(m_server->started());
        ApiConfig config = ApiConfig::fromBuildSettings();
        // The address is known only once the server runs, hence the check on started() first.
        // Settings not overwritten here keep their build values.
        config.baseUrl = m_server->apiBaseUrl();
        config.timeoutMs = 5000;
        HttpClient::reset(config);
        m_journal = std::make_unique<Journal>();
        m_dir = std::make_unique<QTemporaryDir>();
        StorageService &storage = StorageService::instance();
        storage.close();
        configureBackendAccess();
        // The protector is put in while the store is closed, before initAt() opens it.
        // twoHomesOnOneSessionSignInAsThemselves follows the same order with another one.
        storage.setTokenProtector(std::make_unique<MemoryOnlyTokenProtector>());
        test_support::await(storage.initAt(m_dir->filePath(QStringLiteral("prefs.ini"))));
        m_im = std::make_unique<FakeIm>(*m_journal);
        // No fake clock runs here, so any delay in the fake IM would be real waiting time.
        m_im->loginDelayMs = 0;
        m_auth = std::make_unique<AuthService>(AuthBackend::api(), AuthStore::storage(), *m_im);
    }

    // The service goes first, and settle() lets leftover coroutines finish while the IM, the store
    // and the server still exist. Only then are those released.
    void cleanup()
    {
        m_auth.reset();
        test_support::settle();
        m_im.reset();
        StorageService::instance().close();
        m_dir.reset();
        m_journal.reset();
        m_server.reset();
    }

    // The account has to exist before the code is requested, because sendSmsCode() with true
    // refuses an unregistered phone, as unknownPhoneWithCheck() shows.
    void signInWithSmsCode()
    {
        const auto created = m_server->createUser(QStringLiteral("13800000001"), QStringLiteral("阿明"), 1);
        QCOMPARE(attemptVoid(m_auth->sendSmsCode(QStringLiteral("13800000001"), true)), QString());
        const auto code = m_server->dev("GET", QStringLiteral("/sms/last?phone=13800000001")).data();
        Q_UNUSED(code);
        auto [user, error] = attempt(m_auth->login(QStringLiteral("13800000001"), QStringLiteral("123456")));
        QVERIFY2(user, qPrintable(error));
        QCOMPARE(user->accid, created.accid);
        QCOMPARE(state().status, AuthStatus::authenticated);
        QVERIFY(storedToken() && !storedToken()->isEmpty());
        // The login task can complete before the IM login does, so this polls the event loop
        // instead of checking once.
        QTRY_VERIFY(state().imLoggedIn);
        QCOMPARE(m_im->lastAccid, created.accid);
    }

    void wrongPasswordShowsTheServerMessage()
    {
        m_server->createUser(QStringLiteral("13800000002"), QStringLiteral("b"), 1, QStringLiteral("right-pw"));
        auto [user, error] = attempt(m_auth->loginWithPassword(QStringLiteral("13800000002"), QStringLiteral("wrong")));
        QVERIFY(!user);
        // The wording belongs to the server, so only its presence is checked. The state must end
        // signed out, not stuck in loading.
        QVERIFY(!error.isEmpty());
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        QVERIFY(!storedToken());
    }

    void restartWithStoredToken()
    {
        const auto created = m_server->createUser(QStringLiteral("13800000003"), QStringLiteral("c"), 2);
        // Writing the token straight to storage gives what an earlier run would leave behind. The
        // user is not stored, so the accid checked below has to come from the server.
        test_support::await(StorageService::instance().setToken(created.token));
        test_support::await(m_auth->autoLogin());
        QCOMPARE(state().status, AuthStatus::authenticated);
        QCOMPARE(state().user->accid, created.accid);
        QCOMPARE(state().token, std::optional<QString>(created.token));
    }

    void rejectedStoredToken()
    {
        test_support::await(StorageService::instance().setToken(QStringLiteral("not-a-session")));
        test_support::await(m_auth->autoLogin());
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        // A refused token has to be erased, or the next start would try it again. The IM is not
        // contacted, since no user was confirmed.
        QVERIFY(!storedToken());
        QCOMPARE(m_im->logins, 0);
    }

    void banAtSignIn()
    {
        const auto created =
            m_server->createUser(QStringLiteral("13800000004"), QStringLiteral("d"), 1, QStringLiteral("pw123456"));
        // The ban comes after the account is made and before the sign-in, so the password is right
        // and the ban alone decides the outcome.
        QCOMPARE(m_server->dev("POST", QStringLiteral("/users/ban"), {{"accid", created.accid}}).code(), 0);
        auto [user, error] =
            attempt(m_auth->loginWithPassword(QStringLiteral("13800000004"), QStringLiteral("pw123456")));
        // Either server behaviour is accepted. If the user comes back, it carries status 0, the
        // session stays in loading with the banned flag set, and no token is kept.
        if (user) {
            QCOMPARE(user->status, 0);
            QCOMPARE(state().status, AuthStatus::loading);
            QVERIFY(state().banned);
            QVERIFY(!storedToken());
            const RouteInputs in{state().status, state().banned, false, 0, 2};
            // The banned flag decides the route even though the status is still loading.
            QCOMPARE(decideRoute(AppRoute::login, in), AppRoute::banned);
        } else {
            // A backend that refuses banned accounts outright leaves the user signed out.
            QCOMPARE(state().status, AuthStatus::unauthenticated);
        }
    }

    void logoutEndsTheSession()
    {
        const auto created = m_server->createUser(QStringLiteral("13800000005"), QStringLiteral("e"), 1);
        test_support::await(StorageService::instance().setToken(created.token));
        test_support::await(m_auth->autoLogin());
        QCOMPARE(state().status, AuthStatus::authenticated);
        test_support::await(m_auth->logout());
        QCOMPARE(state().status, AuthStatus::unauthenticated);
        // The backend ended the session: the old token is refused now.
        test_support::RequestOptions withOld;
        // The token is taken from the created account, because neither the session state nor the
        // store holds it after sign-out.
        withOld.token = created.token;
        QCOMPARE(m_server->get(QStringLiteral("/user/me"), withOld).status, 401);
        QVERIFY(!storedToken());
        // A lower bound, as the test does not depend on how often the IM is told to log out.
        QVERIFY(m_im->logouts >= 1);
    }

    // Two homes on one desktop session (the demo's second client): each start signs in as the
    // account of its own home, and one home's sign-out leaves the other's stored sign-in alone.
    void twoHomesOnOneSessionSignInAsThemselves()
    {
        const auto merchant = m_server->createUser(QStringLiteral("13800000011"), QStringLiteral("商家"), 2,
                                                   QStringLiteral("pw-merchant1"));
        const auto player = m_server->createUser(QStringLiteral("13800000012"), QStringLiteral("打手"), 1,
                                                 QStringLiteral("pw-player1"));
        // Both homes share this one secret store, while prefs.ini and the device id are separate.
        // The token entries therefore have to be kept apart per home, or the second sign-in would
        // replace the first.
        test_support::FakeSecretStore session;
        QTemporaryDir homes;
        // A start of the client in that home: its store opened, its device id made, a new AuthService.
        const auto start = [&](const QString &home) {
            // The old service is gone and its pending work has run before the store it uses is
            // closed and reopened elsewhere.
            m_auth.reset();
            test_support::settle();
            StorageService &storage = StorageService::instance();
            storage.close();
            storage.setTokenProtector(makeSecretServiceTokenProtector([&session] { return &session; }));
            test_support::await(storage.initAt(homes.filePath(home + QStringLiteral("/prefs.ini"))));
            test_support::await(storage.getOrCreateDeviceId());
            // The fake IM is reused across starts, so its counters add up over the whole test.
            m_auth = std::make_unique<AuthService>(AuthBackend::api(), AuthStore::storage(), *m_im);
        };
        start(QStringLiteral("merchant"));
        QVERIFY(attempt(m_auth->loginWithPassword(QStringLiteral("13800000011"), QStringLiteral("pw-merchant1"))).first);
        start(QStringLiteral("player"));
        QVERIFY(attempt(m_auth->loginWithPassword(QStringLiteral("13800000012"), QStringLiteral("pw-player1"))).first);

        // If the homes shared an entry, this start would load the player's token and the accid
        // check would fail.
        start(QStringLiteral("merchant"));
        test_support::await(m_auth->autoLogin());
        QCOMPARE(state().status, AuthStatus::authenticated);
        QCOMPARE(state().user->accid, merchant.accid);

        start(QStringLiteral("player"));
        test_support::await(m_auth->autoLogin());
        QCOMPARE(state().user->accid, player.accid);
        // Signs out the player only. The next merchant start must still find its token, and the
        // last player start must find none.
        test_support::await(m_auth->logout());
        QCOMPARE(state().status, AuthStatus::unauthenticated);

        start(QStringLiteral("merchant"));
        test_support::await(m_auth->autoLogin());
        QCOMPARE(state().status, AuthStatus::authenticated);
        QCOMPARE(state().user->accid, merchant.accid);
        start(QStringLiteral("player"));
        test_support::await(m_auth->autoLogin());
        QCOMPARE(state().status, AuthStatus::unauthenticated);
    }

    void registerThenChooseRole()
    {
        // Passes false because the phone is not registered yet; with true the request would be
        // refused.
        QCOMPARE(attemptVoid(m_auth->sendSmsCode(QStringLiteral("13800000006"), false)), QString());
        auto [user, error] = attempt(m_auth->registerUser(QStringLiteral("13800000006"), QStringLiteral("123456"),
                                                          QStringLiteral("pw123456")));
        QVERIFY2(user, qPrintable(error));
        QCOMPARE(state().status, AuthStatus::authenticated);
        QCOMPARE(user->role, UserRole::guest);
        // A new account is a guest whose role has not been changed, and the route check below
        // expects such a session to go from login to role selection.
        QCOMPARE(user->roleChanged, 0);
        RouteInputs in{state().status, false, true, 0, 0};
        QCOMPARE(decideRoute(AppRoute::login, in), AppRoute::roleSelect);
    }

    void resetPasswordNeverSignsIn()
    {
        m_server->createUser(QStringLiteral("13800000007"), QStringLiteral("g"), 1, QStringLiteral("old-pw-1"));
        QCOMPARE(attemptVoid(m_auth->sendSmsCode(QStringLiteral("13800000007"), true)), QString());
        QCOMPARE(attemptVoid(m_auth->resetPassword(QStringLiteral("13800000007"), QStringLiteral("123456"),
                                                   QStringLiteral("new-pw-1"))),
                 QString());
        // Neither the code request nor the reset touches the session, so the status is still the
        // initial one. The sign-in that follows proves that the server took the new password.
        QCOMPARE(state().status, AuthStatus::unknown);
        auto [user, error] = attempt(m_auth->loginWithPassword(QStringLiteral("13800000007"), QStringLiteral("new-pw-1")));
        QVERIFY2(user, qPrintable(error));
    }

    void unknownPhoneWithCheck()
    {
        // True asks for a check that the phone is registered. The server's text must arrive
        // unchanged, since it is compared in full.
        const QString error = attemptVoid(m_auth->sendSmsCode(QStringLiteral("13800000999"), true));
        QCOMPARE(error, QStringLiteral("该手机号未注册"));
    }
};

PEXO_TEST_GUILESS_MAIN(TestAuthDevserver)
#include "test_auth_devserver.moc"
