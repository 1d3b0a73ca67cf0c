/*
 * Turns the sign-in and IM states into log text, and folds the SDK's enums into the client's own
 * before they reach the sign-in record. The text functions list every enumerator and leave out a
 * default; the two SDK converters have one, so an SDK value with no case of its own still gets a
 * defined state. Nothing here keeps state, so the calls need no order.
 */
#include "service/auth/auth_status.h"

QString authStatusText(AuthStatus status)
{
    switch (status) {
    case AuthStatus::unknown:
        return QStringLiteral("AuthStatus.unknown");
    case AuthStatus::loading:
        return QStringLiteral("AuthStatus.loading");
    case AuthStatus::authenticated:
        return QStringLiteral("AuthStatus.authenticated");
    case AuthStatus::unauthenticated:
        return QStringLiteral("AuthStatus.unauthenticated");
    }
    // Reached only by a value cast from outside the enumerators; the answer matches the state a
    // new AuthSessionState starts with.
    return QStringLiteral("AuthStatus.unknown");
}

QString nimConnectionStateText(NimConnectionState state)
{
    switch (state) {
    case NimConnectionState::disconnected:
        return QStringLiteral("NimConnectionState.disconnected");
    case NimConnectionState::connecting:
        return QStringLiteral("NimConnectionState.connecting");
    case NimConnectionState::connected:
        return QStringLiteral("NimConnectionState.connected");
    case NimConnectionState::waiting:
        return QStringLiteral("NimConnectionState.waiting");
    }
    return QStringLiteral("NimConnectionState.disconnected");
}

QString syncStateText(SyncState state)
{
    switch (state) {
    case SyncState::waiting:
        return QStringLiteral("SyncState.waiting");
    case SyncState::syncing:
        return QStringLiteral("SyncState.syncing");
    case SyncState::completed:
        return QStringLiteral("SyncState.completed");
    }
    return QStringLiteral("SyncState.completed");
}

// Mapped case by case, not by a cast, so neither enum depends on the numeric order of the other.
NimConnectionState nimConnectionStateFromSdk(im::ConnectStatus sdkStatus)
{
    switch (sdkStatus) {
    case im::ConnectStatus::Disconnected:
        return NimConnectionState::disconnected;
    case im::ConnectStatus::Connected:
        return NimConnectionState::connected;
    case im::ConnectStatus::Connecting:
        return NimConnectionState::connecting;
    default:
        return NimConnectionState::waiting;
    }
}

SyncState syncStateFromSdk(im::DataSyncState sdkState)
{
    switch (sdkState) {
    case im::DataSyncState::Waiting:
        return SyncState::waiting;
    case im::DataSyncState::Syncing:
        return SyncState::syncing;
    // A finished sync lands here too, so an unlisted value cannot leave the record showing a sync
    // in progress.
    default:
        return SyncState::completed;
    }
}
