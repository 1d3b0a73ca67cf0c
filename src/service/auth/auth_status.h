#pragma once

// The sign-in status and the IM states folded into the sign-in record.

#include <QString>

// The router branches on this order.
enum class AuthStatus { unknown, loading, authenticated, unauthenticated };

enum class NimConnectionState { disconnected, connecting, connected, waiting };

enum class SyncState { waiting, syncing, completed };

// "AuthStatus.loading" and so on, as log lines print them.
QString authStatusText(AuthStatus status);
QString nimConnectionStateText(NimConnectionState state);
QString syncStateText(SyncState state);

// IM connect status in the SDK's order: disconnected, connected, connecting, waiting (and later values).
NimConnectionState nimConnectionStateFromSdk(int sdkStatus);
// IM data-sync state in the SDK's order: waiting, syncing, completed (and later values).
SyncState syncStateFromSdk(int sdkState);
