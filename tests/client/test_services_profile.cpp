/*
 * Tests how a profile change travels: UserProfileService asks a backend made of lambdas, and an
 * accepted change then reaches the signed-in user of AuthService, the stored user or the cache
 * updater, depending on the field. A case usually signs in, sends one change through run(), and
 * compares the recorded backend calls, the user and the cache lines. init() builds the whole chain
 * anew on fakes without delays.
 */
#include "test_main.h"
#include "await_task.h"
#include "auth_fakes.h"
#include "service/auth/auth_service.h"
#include "service/biz/user_profile_service.h"
#include "test_support.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace auth_fakes;

class TestServicesProfile : public QObject {
    Q_OBJECT

    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<FakeStore> m_store;
    std::unique_ptr<FakeIm> m_im;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<UserProfileService> m_profile;
    // While set, role and profile changes are answered with this failure; avatar uploads succeed
    // regardless.
    std::optional<Failure> m_refuse;
    // Backend calls in the order they came, noted before the answer, so refused ones are listed
    // too.
    QStringList m_calls;
    QStringList m_cache;

    // Takes the failure by value, so the coroutine keeps its own copy whatever happens to m_refuse
    // later.
    static QCoro::Task<Result<Unit>> answer(std::optional<Failure> f)
    {
        if (f)
            co_return Result<Unit>(*f);
        co_return Result<Unit>::success({});
    }

    // The wrapper never throws, so the nested loop always ends.
    QString run(QCoro::Task<> task)
    {
        // Gives an empty string for success and the exception's text for an AppException, so one
        // comparison covers both outcomes. The task is moved in as a parameter because the
        // coroutine frame then owns it.
        auto wrapped = [](QCoro::Task<> t) -> QCoro::Task<QString> {
            try {
                co_await std::move(t);
                co_return QString();
            } catch (const AppException &e) {
                co_return e.toString();
            }
        }(std::move(task));
        return test_support::await(std::move(wrapped));
    }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void init()
    {
        m_journal = std::make_unique<Journal>();
        m_backend = std::make_unique<FakeBackend>(*m_journal);
        m_backend->delayMs = 0;
        // Starts as a guest, so a merchant role seen later must come from the change under test.
        m_backend->user = makeUser(1, UserRole::guest, 0);
        m_store = std::make_unique<FakeStore>(*m_journal);
        m_store->delayMs = 0;
        m_im = std::make_unique<FakeIm>(*m_journal);
        m_im->loginDelayMs = 0;
        m_auth = std::make_unique<AuthService>(*m_backend, *m_store, *m_im);
        m_refuse.reset();
        m_calls.clear();
        m_cache.clear();
        UserProfileService::Backend b;
        b.selectRole = [this](int role) {
            m_calls << QStringLiteral("role %1").arg(role);
            return answer(m_refuse);
        };
        b.updateProfile = [this](QString key, QString value) {
            m_calls << key + QStringLiteral("=") + value;
            return answer(m_refuse);
        };
        b.uploadAvatar = [this](QString path) -> QCoro::Task<Result<QString>> {
            m_calls << QStringLiteral("upload ") + path;
            // Keeps the last path segment: "/home/me/pics/face.png" becomes "/uploads/face.png".
            // The path is a parameter so that it lives in the coroutine frame.
            return [](QString p) -> QCoro::Task<Result<QString>> {
                co_return Result<QString>::success(QStringLiteral("/uploads/") + p.section(QLatin1Char('/'), -1));
            }(path);
        };
        m_profile = std::make_unique<UserProfileService>(*m_auth, b);
        m_profile->setCacheUpdater([this](const QString &accid, ProfileField f, const QString &v) {
            // The field is written as its number: a new nickname gives "acc42 0 新名字", a new sign
            // "acc42 1 你好".
            m_cache << QStringLiteral("%1 %2 %3").arg(accid).arg(int(f)).arg(v);
        });
    }

    void cleanup()
    {
        // The profile service was built on the AuthService and goes before it. The fakes stay
        // until the next init(), so they still exist while settle() runs.
        m_profile.reset();
        m_auth.reset();
        test_support::settle();
    }

    void signIn() { test_support::await(m_auth->loginWithPassword(QStringLiteral("1"), QStringLiteral("2"))); }

    void selectRoleMerchant()
    {
        signIn();
        QCOMPARE(run(m_profile->selectRole(UserRole::merchant)), QString());
        // The backend gets the role as a number, and merchant is 2.
        QCOMPARE(m_calls, QStringList{QStringLiteral("role 2")});
        QCOMPARE(m_auth->currentUser()->role, UserRole::merchant);
        QCOMPARE(m_auth->currentUser()->roleChanged, 1);
        // The new role must reach the stored user as well as the one in memory, while the profile
        // cache hears nothing of it.
        QCOMPARE(m_store->storedUser->role, UserRole::merchant);
        QVERIFY(m_cache.isEmpty());
    }

    void refusedChangeTouchesNothing()
    {
        signIn();
        m_refuse = Failure{QStringLiteral("昵称包含敏感词"), 1001};
        // The backend's message reaches the caller behind "Exception: ", without the code 1001.
        QCOMPARE(run(m_profile->updateNickname(QStringLiteral("坏名字"))), QStringLiteral("Exception: 昵称包含敏感词"));
        QCOMPARE(m_auth->currentUser()->nickname, makeUser().nickname);
        QVERIFY(m_cache.isEmpty());
    }

    void nicknameReachesUserAndCache()
    {
        signIn();
        QCOMPARE(run(m_profile->updateNickname(QStringLiteral("新名字"))), QString());
        QCOMPARE(m_auth->currentUser()->nickname, QStringLiteral("新名字"));
        QCOMPARE(m_cache, QStringList{QStringLiteral("acc42 0 新名字")});
    }

    void signChangesTheCacheOnly()
    {
        signIn();
        QCOMPARE(run(m_profile->updateSign(QStringLiteral("你好"))), QString());
        // An accepted sign goes to the cache alone; the signed-in user keeps the old one.
        QCOMPARE(m_auth->currentUser()->sign, makeUser().sign);
        QCOMPARE(m_cache, QStringList{QStringLiteral("acc42 1 你好")});
    }

    void avatarUploadUsesTheLastSegment()
    {
        signIn();
        QCOMPARE(run(m_profile->uploadAndUpdateAvatar(QStringLiteral("/home/me/pics/face.png"))), QString());
        // The order matters: the upload returns the server path, and that path, not the local one,
        // is then sent as the avatar.
        QCOMPARE(m_calls, (QStringList{QStringLiteral("upload /home/me/pics/face.png"),
                                       QStringLiteral("avatar=/uploads/face.png")}));
        QCOMPARE(m_auth->currentUser()->avatar, std::optional<QString>(QStringLiteral("/uploads/face.png")));
    }

    void acceptedWithoutSignedInUserAppliesNothing()
    {
        // No signIn() here. The backend accepts the change, so there is no error, but there is no
        // user to apply it to.
        QCOMPARE(run(m_profile->selectRole(UserRole::player)), QString());
        QVERIFY(!m_auth->currentUser());
        QCOMPARE(run(m_profile->updateNickname(QStringLiteral("x"))), QString());
        QVERIFY(m_cache.isEmpty());
    }
};

PEXO_TEST_GUILESS_MAIN(TestServicesProfile)
#include "test_services_profile.moc"
