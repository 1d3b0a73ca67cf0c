/*
 * Stands in for the backend behind the profile dialogs, so a test can script answers and check
 * which calls were made. The constructor fills a ProfileServices with lambdas that refer back to
 * this fixture and installs it globally; the destructor removes it again. Most backend calls go
 * through answer, which logs the call, waits and returns the scripted result. A test sets the
 * answers, seeds records, opens a dialog on the host window and then inspects calls. As the
 * services are global, only one fixture can be in force at a time.
 */
#pragma once

// The profile dialogs over a BizDataProvider fixture and scripted backend calls: every
// call is recorded as "name:args" and answered by a replaceable result, after an optional
// delay on the fake clock. A shown host window receives the dialogs and notices.

#include "biz_fixture.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/user_profile_dialog.h"
#include "ui/notice.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <vector>

struct ProfileFixture : BizFixture {
    QWidget window;
    QStringList calls;
    // Read as each call begins its wait, so a change affects later calls and not those already
    // pending.
    qint64 callDelayMs = -1;   // -1: answer at once
    Result<Unit> unitAnswer = Result<Unit>::success(Unit{});
    Result<QString> friendAnswer = Result<QString>::success(QStringLiteral("好友申请已发送"));
    Result<UserProfileData> profileAnswer = Result<UserProfileData>::failure(QStringLiteral("用户不存在"));
    Result<Wallet> walletAnswer = Result<Wallet>::success(Wallet{12.5});
    Result<double> rechargeAnswer = Result<double>::success(100);
    QStringList rechargeKeys;   // the idempotency key of each recharge call
    Result<int> inviteStatus = Result<int>::success(0);
    // While this is empty, picking a file looks like a cancelled choice; croppedFile does the same
    // for cropping.
    std::optional<QString> pickedFile;
    std::optional<QString> croppedFile;
    QString nicknameError;     // thrown by updateNickname when set
    utils::ReplaySubject<std::optional<User>> userSubject;

    ProfileFixture()
    {
        window.resize(900, 700);
        window.show();
        // Published before the services are installed, so the stream has a user by the time a
        // dialog can subscribe.
        userSubject.publish(me);
        ProfileServices s;
        s.biz = [this]() -> BizDataProvider & { return *biz; };
        s.nim = [this]() -> NimService & { return nim; };
        s.currentUser = [this] { return me; };
        s.userStream = [this] { return userSubject.stream(); };
        s.getUserProfile = [this](QString a) { return answer(QStringLiteral("profile:") + a, profileAnswer); };
        s.getWalletInfo = [this] { return answer(QStringLiteral("wallet"), walletAnswer); };
        s.sendFriendRequest = [this](QString a) { return answer(QStringLiteral("friend:") + a, friendAnswer); };
        s.banUser = [this](QString a) { return answer(QStringLiteral("ban:") + a, unitAnswer); };
        s.unbanUser = [this](QString a) { return answer(QStringLiteral("unban:") + a, unitAnswer); };
        // The flag is written as a number: muting u2 in team T1 is logged as mute:T1:u2:1, and
        // unmuting ends in 0.
        s.muteMember = [this](QString t, QString a, bool m) {
            return answer(QStringLiteral("mute:%1:%2:%3").arg(t, a).arg(m), unitAnswer);
        };
        s.kickMember = [this](QString t, QString a) { return answer("kick:" + t + ":" + a, unitAnswer); };
        s.addAdmin = [this](QString t, QString a) { return answer("addAdmin:" + t + ":" + a, unitAnswer); };
        s.removeAdmin = [this](QString t, QString a) { return answer("removeAdmin:" + t + ":" + a, unitAnswer); };
        s.transferOwner = [this](QString t, QString a) { return answer("transfer:" + t + ":" + a, unitAnswer); };
        // The key is kept out of the logged text, so a test can match recharge:7:500 exactly and
        // compare the keys of repeated attempts separately.
        s.adminRecharge = [this](qint64 id, qint64 cents, QString key) {
            rechargeKeys << key;
            return answer(QStringLiteral("recharge:%1:%2").arg(id).arg(cents), rechargeAnswer);
        };
        s.updateVanityNumber = [this](qint64 id, qint64 n) {
            return answer(QStringLiteral("vanity:%1:%2").arg(id).arg(n), unitAnswer);
        };
        s.applyToJoin = [this](QString t) { return answer("apply:" + t, unitAnswer); };
        s.getTeamInviteStatus = [this](qint64 id) { return answer(QStringLiteral("inviteStatus:%1").arg(id), inviteStatus); };
        s.handleTeamInvite = [this](qint64 id, bool a) {
            return answer(QStringLiteral("inviteHandle:%1:%2").arg(id).arg(a), unitAnswer);
        };
        s.updateNickname = [this](QString v) -> QCoro::Task<> {
            calls << "nickname:" + v;
            co_await utils::delay(callDelayMs);
            // Checked after the delay, so a test can still set the error while the call is
            // pending. On an error the cached nickname stays unchanged.
            if (!nicknameError.isEmpty())
                throw AppException(nicknameError);
            biz->updateUserField(me->accid, v);
        };
        s.updateSign = [this](QString v) -> QCoro::Task<> {
            calls << "sign:" + v;
            co_await utils::delay(callDelayMs);
            biz->updateUserField(me->accid, std::nullopt, std::nullopt, v);
        };
        // Unlike the nickname and sign calls, this one leaves the cached user alone; only the log
        // entry and the delay can be observed.
        s.uploadAndUpdateAvatar = [this](QString p) -> QCoro::Task<> {
            calls << "avatar:" + p;
            co_await utils::delay(callDelayMs);
        };
        s.jumpToConversation = [this](QWidget *, QString id) -> QCoro::Task<> {
            calls << "jump:" + id;
            co_return;
        };
        s.pickAvatarFile = [this](QWidget *) {
            calls << QStringLiteral("pick");
            return pickedFile;
        };
        s.cropAvatar = [this](QWidget *, QString f) -> QCoro::Task<std::optional<QString>> {
            calls << "crop:" + f;
            co_return croppedFile;
        };
        ProfileServices::install(std::move(s));
    }

    // The dialogs must go while the members they use still exist. The window is declared first and
    // so is destroyed last of this struct's members; dialogs left to it would outlive userSubject.
    // The services are reset after that, as their lambdas hold this fixture's address.
    ~ProfileFixture()
    {
        // A dialog goes with the one it was opened from, so some are gone by their turn.
        std::vector<QPointer<QDialog>> dialogs;
        // QPointer becomes null when its dialog is deleted along with a parent, and deleting null
        // does nothing.
        for (auto *d : window.findChildren<QDialog *>())
            dialogs.emplace_back(d);
        for (auto &d : dialogs)
            delete d.data();
        ProfileServices::reset();
    }

    // Both arguments are taken by value, because the coroutine needs them after the wait. The
    // result is therefore fixed when the call is made: replacing unitAnswer during the delay does
    // not alter a pending call.
    template <class T>
    QCoro::Task<T> answer(QString call, T result)
    {
        calls << call;
        co_await utils::delay(callDelayMs);
        co_return result;
    }

    // Matches from the start of the entry, so ban: does not count unban:u1, but mute:T1 also
    // counts calls for T10. End the prefix with a colon to match one id.
    int called(const QString &prefix) const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // A cached record with a backend profile.
    UserProfileData profile(const QString &accid, UserRole role, const QString &nickname = {})
    {
        UserProfileData p;
        // Gives 1 to 100000, so never zero, and the same id for the same accid. Two accids can in
        // principle share an id.
        p.id = qHash(accid) % 100000 + 1;
        p.accid = accid;
        p.nickname = nickname.isEmpty() ? QStringLiteral("N-") + accid : nickname;
        p.role = role;
        p.vanityNumber = 12345;
        p.status = 1;
        return p;
    }
    void seed(const UserProfileData &p)
    {
        biz->updateUserFromBiz(p.accid, p);
        settle();
    }
    // Changes me and publishes it, so currentUser and userStream agree. It needs a signed-in user,
    // since me is dereferenced.
    void setMyRole(UserRole role)
    {
        me->role = role;
        userSubject.publish(me);
    }

    UserProfileDialog *open(UserProfileDialog::Params params)
    {
        auto *d = UserProfileDialog::open(&window, std::move(params));
        settle();
        return d;
    }

    // The visible dialog of that object name on top, or null.
    QDialog *topDialog(const char *name)
    {
        // Hidden dialogs are skipped and the last visible match wins, so a dialog opened from
        // another of the same name is preferred to its parent.
        QDialog *found = nullptr;
        for (auto *d : window.findChildren<QDialog *>(QString::fromLatin1(name)))
            if (d->isVisible())
                found = d;
        return found;
    }
};
