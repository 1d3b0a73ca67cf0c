#pragma once

// What the conversation screens and their state holders use of the layers below:
// the IM wrapper, the business data cache, the sign-in state and the backend calls
// of the settings panels, and the media loader of the pictures they show. The application
// graph owns the one the client runs with and hands it to the state holders; it outlives
// every screen, so a coroutine may still use it after its screen is gone.

#include "domain/entities/user.h"
#include "service/auth/auth_status.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class NimService;
class BizDataProvider;
class MediaLoader;

struct ConversationEnv {
    NimService *nim = nullptr;
    BizDataProvider *biz = nullptr;
    // None: avatars show the default asset and nothing is fetched.
    MediaLoader *media = nullptr;

    // Sign-in state: the IM login flag (replays, then changes only), the sign-in status
    // (replays) and the signed-in user now.
    std::function<utils::Stream<bool>()> imLoginState;
    std::function<utils::Stream<AuthStatus>()> authStatus;
    std::function<std::optional<User>()> currentUser;

    // Backend calls. updateGroup throws AppException with the server's message.
    std::function<QCoro::Task<>(QString tid, QString key, bool value)> updateGroupFlag;
    std::function<QCoro::Task<Result<Unit>>(QString accid)> blacklistAdd;
    std::function<QCoro::Task<Result<Unit>>(QString accid)> blacklistRemove;
    std::function<QCoro::Task<Result<Unit>>(QString accid)> deleteFriend;
    std::function<QCoro::Task<Result<Unit>>(QString tid, bool mute)> muteAll;
    std::function<QCoro::Task<Result<Unit>>(QString tid)> leaveGroup;
    std::function<QCoro::Task<Result<Unit>>(QString tid)> dismissGroup;

    QString ownAccountId() const
    {
        const auto u = currentUser ? currentUser() : std::nullopt;
        return u ? u->accid : QString();
    }
};
