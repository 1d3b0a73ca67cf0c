#pragma once

// The sign-in status and the IM states folded into the sign-in record.

#include <im_enums.h>

#include <QString>

// The router branches on this order.
enum class AuthStatus { unknown, loading, authenticated, unauthenticated };

enum class NimConnectionState { disconnected, connecting, connected, waiting };

enum class SyncState { waiting, syncing, completed };

// "AuthStatus.loading" and so on, as log lines print them.
QString authStatusText(AuthStatus status);
QString nimConnectionStateText(NimConnectionState state);
QString syncStateText(SyncState state);

// The SDK's connect status (a value past waiting counts as waiting).
NimConnectionState nimConnectionStateFromSdk(im::ConnectStatus sdkStatus);
// The SDK's data-sync state (a value past completed counts as completed).
SyncState syncStateFromSdk(im::DataSyncState sdkState);
