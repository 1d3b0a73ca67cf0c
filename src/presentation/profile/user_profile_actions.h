#pragma once

// The working part of the profile card: the action row and its "更多" menu, the group
// membership that decides them, and the rows only staff see (registration time, a
// merchant's balance and its recharge). Part of the UserProfileDialog it is given, which
// outlives it.

#include "presentation/profile/profile_rules.h"
#include "utils/stream.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;
class UserProfileDialog;

class UserProfileActions {
public:
    explicit UserProfileActions(UserProfileDialog &dialog);
    UserProfileActions(const UserProfileActions &) = delete;
    UserProfileActions &operator=(const UserProfileActions &) = delete;

    bool friendRequested() const { return m_friendRequested; }
    std::optional<QString> myGroupRole() const;
    std::optional<QString> targetGroupRole() const;
    bool isTargetMember() const { return m_isTargetMember; }
    bool chatBanned() const { return m_chatBanned; }

    // What the action row holds now: its buttons and the "更多" menu entries.
    profile_rules::ActionRow actionRow() const;

    // The actions, callable from the row, its menu and tests.
    QCoro::Task<> runAction(profile_rules::ProfileAction action);
    QCoro::Task<> showRechargeDialog();

    // Parts of the card; none when the row would be empty.
    QWidget *buildActions();
    QWidget *buildRegistrationRow();
    QWidget *buildBalanceRow();

    // Starts following the group membership (a group member's profile only).
    void start();
    // Stops following it.
    void stop() { m_memberSub.cancel(); }

private:
    QCoro::Task<> loadGroupMemberState();
    QCoro::Task<> sendFriendRequest();
    QCoro::Task<> openChat();
    QCoro::Task<> setBanned(bool banned);
    QCoro::Task<> muteGroupMember();
    QCoro::Task<> kickGroupMember();
    QCoro::Task<> updateMemberRole(bool manager);
    QCoro::Task<> transferOwnership();
    void showMoreMenu(QWidget *anchor);
    QString shownName() const;

    UserProfileDialog &m_dialog;
    bool m_friendRequested = false;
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
    utils::Subscription m_memberSub;
};
