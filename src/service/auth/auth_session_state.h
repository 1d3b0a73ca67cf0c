#pragma once

// The one sign-in record. It has no value equality: every change publishes a
// new record, and the derived streams drop values equal to the previous one.

#include "service/auth/auth_status.h"
#include "domain/entities/user.h"

#include <QString>

#include <optional>

// Changes for AuthSessionState::copyWith. An absent member keeps the field; the
// outer optional of user and token says whether to change it, the inner one is
// the new value (which may be none).
struct AuthSessionPatch {
    std::optional<AuthStatus> status{};
    std::optional<std::optional<User>> user{};
    std::optional<std::optional<QString>> token{};
    std::optional<bool> banned{};
    std::optional<bool> imLoggedIn{};
    std::optional<NimConnectionState> imConnectState{};
    std::optional<SyncState> dataSyncState{};
};

struct AuthSessionState {
    AuthStatus status = AuthStatus::unknown;
    std::optional<User> user{};
    std::optional<QString> token{};
    // The account of the last sign-in attempt is banned (status 0).
    bool banned = false;
    bool imLoggedIn = false;
    NimConnectionState imConnectState = NimConnectionState::disconnected;
    SyncState dataSyncState = SyncState::completed;

    static AuthSessionState initial() { return {}; }
    static AuthSessionState signedOut()
    {
        AuthSessionState s;
        s.status = AuthStatus::unauthenticated;
        return s;
    }

    AuthSessionState copyWith(const AuthSessionPatch &p) const
    {
        AuthSessionState s = *this;
        if (p.status)
            s.status = *p.status;
        if (p.user)
            s.user = *p.user;
        if (p.token)
            s.token = *p.token;
        if (p.banned)
            s.banned = *p.banned;
        if (p.imLoggedIn)
            s.imLoggedIn = *p.imLoggedIn;
        if (p.imConnectState)
            s.imConnectState = *p.imConnectState;
        if (p.dataSyncState)
            s.dataSyncState = *p.dataSyncState;
        return s;
    }
};
