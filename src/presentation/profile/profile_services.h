#pragma once

// What the profile and invitation dialogs use of the layers below, as one set of
// replaceable calls. The application graph installs the real ones; tests install their own.

#include "domain/entities/user.h"
#include "domain/entities/user_profile_data.h"
#include "domain/entities/wallet.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class BizDataProvider;
class NimService;
class QWidget;

struct ProfileServices {
    std::function<BizDataProvider &()> biz;
    std::function<NimService &()> nim;

    std::function<std::optional<User>()> currentUser;
    // Delivers the current value at once, then every change.
    std::function<utils::Stream<std::optional<User>>()> userStream;

    std::function<QCoro::Task<Result<UserProfileData>>(QString accid)> getUserProfile;
    std::function<QCoro::Task<Result<Wallet>>()> getWalletInfo;
    std::function<QCoro::Task<Result<QString>>(QString accid)> sendFriendRequest;
    std::function<QCoro::Task<Result<Unit>>(QString accid)> banUser;
    std::function<QCoro::Task<Result<Unit>>(QString accid)> unbanUser;
    std::function<QCoro::Task<Result<Unit>>(QString tid, QString accid, bool mute)> muteMember;
    std::function<QCoro::Task<Result<Unit>>(QString tid, QString accid)> kickMember;
    std::function<QCoro::Task<Result<Unit>>(QString tid, QString accid)> addAdmin;
    std::function<QCoro::Task<Result<Unit>>(QString tid, QString accid)> removeAdmin;
    std::function<QCoro::Task<Result<Unit>>(QString tid, QString accid)> transferOwner;
    // The new balance.
    // The key stays the same for every retry of one recharge.
    std::function<QCoro::Task<Result<double>>(qint64 userId, qint64 amountCents, QString idempotencyKey)> adminRecharge;
    std::function<QCoro::Task<Result<Unit>>(qint64 userId, qint64 vanityNumber)> updateVanityNumber;
    std::function<QCoro::Task<Result<Unit>>(QString tid)> applyToJoin;
    std::function<QCoro::Task<Result<int>>(qint64 inviteId)> getTeamInviteStatus;
    std::function<QCoro::Task<Result<Unit>>(qint64 inviteId, bool accept)> handleTeamInvite;

    // Own profile edits; each throws with the backend's message when refused.
    std::function<QCoro::Task<>(QString nickname)> updateNickname;
    std::function<QCoro::Task<>(QString sign)> updateSign;
    std::function<QCoro::Task<>(QString filePath)> uploadAndUpdateAvatar;

    std::function<QCoro::Task<>(QWidget *context, QString conversationId)> jumpToConversation;
    // The system's open-file dialog for one avatar picture; none when nothing was chosen.
    std::function<std::optional<QString>(QWidget *parent)> pickAvatarFile;
    // The cropped avatar file; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString imageFile)> cropAvatar;

    // The installed set; an empty one (every call unset) before anything was installed.
    static ProfileServices &current();
    static void install(ProfileServices services);
    // Drops the installed set.
    static void reset();
};
