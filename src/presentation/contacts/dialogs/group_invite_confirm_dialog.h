#pragma once

// Answers a "group_invite" card: the user asks to join the group.

#include "presentation/contacts/dialogs/invite_confirm_dialog.h"

class GroupInviteConfirmDialog : public InviteConfirmDialog {
    Q_OBJECT
public:
    GroupInviteConfirmDialog(QString tid, QString groupName, QString groupAvatar, int memberCount,
                             QString inviterName, QWidget *parent);

    // Shown modally, not awaited; it deletes itself when closed.
    static GroupInviteConfirmDialog *open(QWidget *context, QString tid, QString groupName, QString groupAvatar,
                                          int memberCount, QString inviterName);

    BusyButton *joinButton() const { return m_button; }

    QCoro::Task<> apply();

private:
    void rebuild() override;

    QString m_tid;
    BusyButton *m_button = nullptr;
};
