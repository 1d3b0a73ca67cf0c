#pragma once

// The one holder of the client's sign-in state, and the flows that move it:
// automatic sign-in, the interactive sign-ins, the IM login that follows, and
// the ways out (sign-out, forced sign-out, kicked off by the IM service).

#include "service/auth/auth_actions.h"
#include "service/auth/auth_backend.h"
#include "service/auth/auth_session_state.h"
#include "domain/entities/user.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/stream.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class NimService;

// What the business data cache does at sign-in and sign-out. Each member may be
// left empty; every one must tolerate being called twice or overlapping.
struct AuthCacheHooks {
    std::function<QCoro::Task<>()> clearAllOnlineStatusSubscription;
    std::function<QCoro::Task<>()> clear;
    std::function<void(const User &)> seedCurrentUser;
    std::function<void()> init;
};

class AuthService {
public:
    static constexpr qint64 kAutoLoginTimeoutMs = 10'000;

    // The process-wide instance, over AuthApi, StorageService and NimService.
    static AuthService &instance();

    // A service over other parts (tests).
    AuthService(AuthBackend &backend, AuthStore &store, NimService &nim);
    ~AuthService();
    AuthService(const AuthService &) = delete;
    AuthService &operator=(const AuthService &) = delete;

    void setCacheHooks(AuthCacheHooks hooks) { m_cache = std::move(hooks); }

    // Streams: each replays the current value, then only its changes.
    utils::Stream<AuthStatus> authStatus() const;
    utils::Stream<std::optional<User>> user() const;
    utils::Stream<std::optional<UserRole>> role() const;
    utils::Stream<std::optional<int>> roleChanged() const;
    utils::Stream<std::optional<QString>> avatar() const;
    utils::Stream<std::optional<QString>> nameInitial() const;
    utils::Stream<bool> bannedStream() const;
    utils::Stream<bool> imLoginStateStream() const;

    const AuthSessionState &currentState() const { return m_state.value(); }
    const std::optional<User> &currentUser() const { return currentState().user; }
    AuthStatus currentAuthStatus() const { return currentState().status; }

    // Replaces the signed-in user; stores it with the token when one is held.
    QCoro::Task<> updateUser(User user);

    // Never fails.
    QCoro::Task<> autoLogin();
    // Each throws AppException with the backend's message on failure.
    QCoro::Task<User> login(QString phone, QString code);
    QCoro::Task<User> loginWithPassword(QString phone, QString password);
    QCoro::Task<User> registerUser(QString phone, QString code, QString password);
    QCoro::Task<> resetPassword(QString phone, QString code, QString newPassword);
    QCoro::Task<> sendSmsCode(QString phone, bool check = false);
    // The IM login token, or "" on failure.
    QCoro::Task<QString> getImToken();
    QCoro::Task<> logout();
    QCoro::Task<> forceLogoutWithBan();

    // Starts logout() without waiting (the HTTP client's sign-out handler).
    void logoutDetached();

private:
    void publish(const AuthSessionPatch &patch);
    void publishState(const AuthSessionState &s);

    QCoro::Task<> setUser(std::optional<User> user, std::optional<QString> token);
    QCoro::Task<Result<SignInAnswer>> guardedCall(QCoro::Task<Result<SignInAnswer>> call);
    QCoro::Task<User> signIn(Result<SignInAnswer> answer, const QString &logPrefix);
    QCoro::Task<> loginToNimAsync(User user, quint64 generation);
    void subscribeNimEvents();
    QCoro::Task<> logoutFromNim();

    AuthBackend &m_backend;
    AuthStore &m_store;
    NimService &m_nim;
    AuthCacheHooks m_cache;
    utils::ReplaySubject<AuthSessionState> m_state;
    utils::SubscriptionBag m_nimSubscriptions;
    // Raised by every sign-out so an IM login that ends afterwards is undone.
    quint64 m_sessionGeneration = 0;
    utils::Lifetime m_alive;
};
