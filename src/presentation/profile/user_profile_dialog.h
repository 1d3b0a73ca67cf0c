#pragma once

// One user's profile card in a modal dialog: the own profile (editable avatar, nickname
// and signature), another user reached from a one-to-one setting, or a group member. It
// shows the cached record at once, loads a fresh profile when needed and follows every
// later change of that record while open. What the user can do from it lives in two
// parts it owns: UserProfileEdits (copying and editing the own profile) and
// UserProfileActions (the action row and the staff rows).

#include "presentation/profile/profile_context.h"
#include "presentation/profile/profile_rules.h"
#include "domain/entities/user.h"
#include "service/biz/biz_data_models.h"
#include "ui/base_dialog.h"
#include "utils/lifetime.h"
#include "utils/stream.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QVBoxLayout;
class QWidget;
class UserProfileActions;
class UserProfileEdits;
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
    bool isClosed() const { return !m_open.guard(); }
    // True while the dialog is open: false once it is closed or gone.
    utils::LifetimeGuard guard() const { return m_open.guard(); }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &errorText() const { return m_error; }
    std::shared_ptr<const MergedUserInfo> shownUser() const { return m_user; }
    // An action or an edit is running: the others wait.
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }
    bool signExpanded() const { return m_signExpanded; }
    std::optional<qint64> selfBalanceCents() const { return m_selfBalanceCents; }

    UserProfileEdits &edits() const { return *m_edits; }
    UserProfileActions &actions() const { return *m_actions; }

    // Whether the signed-in user outranks the shown one.
    bool hasPlatformRole() const;
    std::optional<User> signedInUser() const;
    std::optional<UserRole> signedInRole() const;
    // Where notices go: the window below the dialog, which outlives it.
    QWidget *noticeHost() const;
    // Builds the picture again from the current state.
    void refresh() { render(); }

private:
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

    ProfileServices &services() const;

    Params m_params;
    QString m_resolvedAccid;
    bool m_isCurrentUser = false;
    // Ends when the dialog finishes.
    utils::Lifetime m_open;
    QPointer<QWidget> m_host;

    std::shared_ptr<const MergedUserInfo> m_user;
    bool m_loading = true;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_signExpanded = false;
    std::optional<qint64> m_selfBalanceCents;

    std::unique_ptr<UserProfileEdits> m_edits;
    std::unique_ptr<UserProfileActions> m_actions;

    utils::Subscription m_userSub;
    utils::Subscription m_authUserSub;

    QWidget *m_frame = nullptr;       // the body; its only child is the current picture
    QVBoxLayout *m_frameLayout = nullptr;
    QWidget *m_shown = nullptr;
};
