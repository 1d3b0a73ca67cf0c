#pragma once

// One user's profile card in a modal dialog: the own profile (editable avatar, nickname
// and signature), another user reached from a one-to-one setting, or a group member. It
// shows the cached record at once, loads a fresh profile when needed and follows every
// later change of that record while open. The action row, the staff rows and the
// merchant balance live in user_profile_actions.cpp.

#include "presentation/profile/profile_context.h"
#include "presentation/profile/profile_rules.h"
#include "domain/entities/user.h"
#include "service/biz/biz_data_models.h"
#include "ui/base_dialog.h"
#include "utils/stream.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QVBoxLayout;
class QWidget;
struct ProfileServices;

class UserProfileDialog : public BaseDialog {
    Q_OBJECT
public:
    struct Params {
        std::optional<QString> accid;
        ProfileContext profileContext = ProfileContext::self;
        std::optional<QString> groupTid;
        std::optional<QString> myGroupRole;
        std::optional<QString> targetGroupRole;
        bool preloaded = false;
        bool statusChecked = false;
    };

    static constexpr int kWidth = 400;
    static constexpr qint64 kCopyNoticeGapMs = 30'000;

    UserProfileDialog(Params params, QWidget *parent);
    ~UserProfileDialog() override;

    // Shows the dialog modally over context's window; it deletes itself when closed.
    static UserProfileDialog *open(QWidget *context, Params params);
    // The signed-in user's own profile.
    static UserProfileDialog *openOwn(QWidget *context);

    const Params &params() const { return m_params; }
    const QString &resolvedAccid() const { return m_resolvedAccid; }
    bool isCurrentUser() const { return m_isCurrentUser; }
    // Closed by its button, a click beside it or an action; the steps still running stop.
    bool isClosed() const { return m_closed; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &errorText() const { return m_error; }
    std::shared_ptr<const MergedUserInfo> shownUser() const { return m_user; }
    bool isBusy() const { return m_busy; }
    bool friendRequested() const { return m_friendRequested; }
    bool signExpanded() const { return m_signExpanded; }
    std::optional<qint64> selfBalanceCents() const { return m_selfBalanceCents; }
    std::optional<QString> myGroupRole() const { return m_myGroupRole ? m_myGroupRole : m_params.myGroupRole; }
    std::optional<QString> targetGroupRole() const
    {
        return m_targetGroupRole ? m_targetGroupRole : m_params.targetGroupRole;
    }
    bool isTargetMember() const { return m_isTargetMember; }
    bool chatBanned() const { return m_chatBanned; }

    // What the action row holds now: its buttons and the "更多" menu entries.
    profile_rules::ActionRow actionRow() const;
    // Whether the signed-in user outranks the shown one.
    bool hasPlatformRole() const;

    // The actions, callable from the row, its menu and tests.
    QCoro::Task<> runAction(profile_rules::ProfileAction action);
    QCoro::Task<> copyVanityNumber();
    QCoro::Task<> showNicknameEditDialog();
    QCoro::Task<> showSignEditDialog();
    QCoro::Task<> pickAndUploadAvatar();
    QCoro::Task<> showVanityNumberEditDialog();
    QCoro::Task<> showRechargeDialog();

private:
    // Profile half.
    QCoro::Task<> initProfile();
    void subscribeUserOnlineStatus();
    QCoro::Task<> loadSelfWalletBalance();
    void putUser(std::shared_ptr<const MergedUserInfo> user, bool clearLoading);
    void render();
    QWidget *buildContent();
    QWidget *buildAvatar();
    QWidget *buildNicknameRow();
    QWidget *buildVanityNumber();
    QWidget *buildSignRow();
    QWidget *buildTags();
    QWidget *buildSelfBalanceRow();
    QCoro::Task<bool> confirmMonthlyLimit(QString fieldWord);

    // Actions half (user_profile_actions.cpp).
    void initGroupMemberState();
    QCoro::Task<> loadGroupMemberState();
    QWidget *buildActions();
    QWidget *buildRegistrationRow();
    QWidget *buildBalanceRow();
    QCoro::Task<> sendFriendRequest();
    QCoro::Task<> openChat();
    QCoro::Task<> setBanned(bool banned);
    QCoro::Task<> muteGroupMember();
    QCoro::Task<> kickGroupMember();
    QCoro::Task<> updateMemberRole(bool manager);
    QCoro::Task<> transferOwnership();
    void showMoreMenu(QWidget *anchor);
    QString shownName() const;
    // Where notices go: the window below the dialog, which outlives it.
    QWidget *noticeHost() const;

    ProfileServices &services() const;
    std::optional<User> signedInUser() const;
    std::optional<UserRole> signedInRole() const;

    Params m_params;
    QString m_resolvedAccid;
    bool m_isCurrentUser = false;
    bool m_closed = false;
    QPointer<QWidget> m_host;

    std::shared_ptr<const MergedUserInfo> m_user;
    bool m_loading = true;
    std::optional<QString> m_error;
    bool m_friendRequested = false;
    bool m_busy = false;
    bool m_signExpanded = false;
    std::optional<qint64> m_lastCopyAt;
    std::optional<qint64> m_selfBalanceCents;
    std::optional<QString> m_myGroupRole;
    std::optional<QString> m_targetGroupRole;
    bool m_isTargetMember = true;
    bool m_chatBanned = false;
    // The recharge not known to have arrived: asking again for the same account and amount
    // sends its key again, so an answer lost on the way cannot credit twice.
    struct PendingRecharge {
        qint64 userId = 0;
        qint64 cents = 0;
        QString key;
    };
    std::optional<PendingRecharge> m_pendingRecharge;

    utils::Subscription m_userSub;
    utils::Subscription m_authUserSub;
    utils::Subscription m_memberSub;

    QWidget *m_frame = nullptr;       // the body; its only child is the current picture
    QVBoxLayout *m_frameLayout = nullptr;
    QWidget *m_shown = nullptr;
    QPointer<QWidget> m_moreButton;
};
