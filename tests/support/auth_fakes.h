/*
 * Lets a test steer the timing and outcome of sign-in calls and then check their order across
 * backend, store and IM service. The calls that use the log write their entry before any delay, so
 * it shows the order in which calls began, not finished. Backend and IM answers are fixed before
 * the delay, while the store changes its data only after it. All three fakes hold a reference to a
 * Journal owned by the test, which must outlive them.
 */
#pragma once

// Fakes for the sign-in flows: a backend, a store and the IM SDK's sign-in that each
// answer after a delay on the shared clock and write what they did into one log.

#include "service/auth/auth_backend.h"
#include "scripted_nim_service.h"
#include "utils/clock.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

namespace auth_fakes {

// Only status, role and roleChanged can be chosen; the other values set here are fixed, so tests
// can compare against them.
inline User makeUser(int status = 1, UserRole role = UserRole::player, int roleChanged = 1)
{
    User u;
    u.id = 42;
    u.phone = QStringLiteral("13800000000");
    u.accid = QStringLiteral("acc42");
    u.nickname = QStringLiteral("小明");
    u.avatar = QStringLiteral("/uploads/a.png");
    u.role = role;
    u.status = status;
    u.roleChanged = roleChanged;
    u.nameInitial = QStringLiteral("X");
    return u;
}

struct Journal {
    QStringList entries;
    void add(const QString &e) { entries << e; }
};

class FakeBackend : public AuthBackend {
public:
    explicit FakeBackend(Journal &j) : journal(j) {}

    Journal &journal;
    qint64 delayMs = 100;
    qint64 profileDelayMs = 100;
    // An empty optional means success. signInFailure covers login, password login and
    // registration; plainFailure covers password reset, SMS and logout. getImToken has no such
    // switch and answers without a delay.
    std::optional<Failure> signInFailure;
    std::optional<Failure> profileFailure;
    std::optional<Failure> plainFailure;
    User user = makeUser();
    QString token = QStringLiteral("tok-1");
    int logoutCalls = 0;
    int profileCalls = 0;
    bool profileThrows = false;

    QCoro::Task<Result<SignInAnswer>> login(QString phone, QString code) override
    {
        journal.add(QStringLiteral("api login"));
        co_return co_await signInAnswer();
    }
    QCoro::Task<Result<SignInAnswer>> loginWithPassword(QString, QString) override
    {
        journal.add(QStringLiteral("api password"));
        co_return co_await signInAnswer();
    }
    QCoro::Task<Result<SignInAnswer>> registerUser(QString, QString, QString) override
    {
        journal.add(QStringLiteral("api register"));
        co_return co_await signInAnswer();
    }
    QCoro::Task<Result<Unit>> resetPassword(QString, QString, QString) override
    {
        journal.add(QStringLiteral("api reset"));
        co_return co_await plain();
    }
    QCoro::Task<Result<Unit>> sendSmsCode(QString, bool check) override
    {
        // The bool is formatted as a number, so the entry reads "api sms 1" or "api sms 0".
        journal.add(QStringLiteral("api sms %1").arg(check));
        co_return co_await plain();
    }
    QCoro::Task<Result<Unit>> logout() override
    {
        // Counted at the start of the call, so a logout that later answers with plainFailure is
        // counted too.
        ++logoutCalls;
        journal.add(QStringLiteral("api logout"));
        co_return co_await plain();
    }
    QCoro::Task<Result<User>> fetchUserProfile() override
    {
        ++profileCalls;
        journal.add(QStringLiteral("api me"));
        // Failure, user and throw flag are all copied before the delay, so a test may set up the
        // next answer while this one is still pending.
        const auto f = profileFailure;
        const User u = user;
        const bool fail = profileThrows;
        co_await utils::delay(profileDelayMs);
        // The throw takes precedence over profileFailure when both are set. It happens after the
        // delay, so the caller meets the exception when it awaits the task, not as a failed
        // Result.
        if (fail)
            throw std::runtime_error("socket closed");
        if (f)
            co_return Result<User>(*f);
        co_return Result<User>::success(u);
    }
    QCoro::Task<Result<QString>> getImToken() override
    {
        journal.add(QStringLiteral("api imtoken"));
        co_return Result<QString>::success(QStringLiteral("im-token"));
    }

private:
    QCoro::Task<Result<SignInAnswer>> signInAnswer()
    {
        // Token and user are copied along with the failure. If a test changes token from "tok-1"
        // during the 100 ms, this call still answers "tok-1".
        const auto f = signInFailure;
        SignInAnswer a{token, user};
        co_await utils::delay(delayMs);
        if (f)
            co_return Result<SignInAnswer>(*f);
        co_return Result<SignInAnswer>::success(a);
    }
    QCoro::Task<Result<Unit>> plain()
    {
        const auto f = plainFailure;
        co_await utils::delay(delayMs);
        if (f)
            co_return Result<Unit>(*f);
        co_return Result<Unit>::success({});
    }
};

class FakeStore : public AuthStore {
public:
    explicit FakeStore(Journal &j) : journal(j) {}
    Journal &journal;
    std::optional<QString> storedToken;
    std::optional<User> storedUser;
    qint64 delayMs = 10;

    std::optional<QString> token() const override { return storedToken; }
    // Both parameters are taken by value, so the coroutine keeps its own copies across the delay
    // whatever the caller does with the originals.
    QCoro::Task<> saveLoginData(QString token, User user) override
    {
        journal.add(QStringLiteral("store save"));
        co_await utils::delay(delayMs);
        // Until the delay has passed, token() returns the old value. With the default 10 ms, a
        // save begun at 0 lands at 10 and a clear begun at 5 lands at 15, leaving the store empty.
        storedToken = token;
        storedUser = user;
    }
    QCoro::Task<> clearLoginData() override
    {
        journal.add(QStringLiteral("store clear"));
        co_await utils::delay(delayMs);
        storedToken.reset();
        storedUser.reset();
    }
};

// NimService over a scripted SDK whose login and logout are written into the log: a login
// answers loginAnswer after loginDelayMs on the shared clock. The IM events are the SDK's own,
// emitted by kick(), connectStatus() and dataSync().
class FakeIm : public ScriptedNimService {
public:
    explicit FakeIm(Journal &j) : journal(j) {}
    Journal &journal;
    qint64 loginDelayMs = 200;
    bool loginAnswer = true;
    int logins = 0;
    int logouts = 0;
    QString lastAccid;
    // The provider is only kept, not called, so a login alone adds no "api imtoken" entry. A test
    // can call it to see what token it yields.
    SdkTokenProvider lastProvider;

    // The event goes out through the scripted SDK's login service, so it reaches whatever is
    // connected there in the same way as other SDK events.
    void kick() { emit sdk().loginService().kickedOffline(im::KickedOfflineDetail{}); }
    void connectStatus(im::ConnectStatus status) { emit sdk().loginService().connectStatusChanged(status); }
    void dataSync(im::DataSyncState state)
    {
        im::DataSyncDetail d;
        d.type = im::DataSyncType::Main;
        d.state = state;
        emit sdk().loginService().dataSync(d);
    }

protected:
    QCoro::Task<im::Result<>> login(QString accid, SdkTokenProvider provider) override
    {
        // Counted before the delay, so logins already includes an attempt that is still waiting
        // for its answer.
        ++logins;
        lastAccid = accid;
        lastProvider = provider;
        journal.add(QStringLiteral("im login"));
        // Fixing the answer here means that a change to loginAnswer during the 200 ms applies to
        // the next login only.
        const bool answer = loginAnswer;
        co_await utils::delay(loginDelayMs);
        co_return answer ? im::Result<>::ok() : im::Result<>::fail(302, QStringLiteral("refused"));
    }
    QCoro::Task<im::Result<>> logout() override
    {
        ++logouts;
        journal.add(QStringLiteral("im logout"));
        // Logout has no delay and does not cancel a pending login. A login begun earlier still
        // finishes after its own delay, with the answer it took at its start.
        co_return im::Result<>::ok();
    }
};

} // namespace auth_fakes
