#pragma once

// Answers a "merchant_team" invitation card: the invited merchant joins or refuses.

#include "presentation/contacts/dialogs/invite_confirm_dialog.h"

class DotLoading;
class QPushButton;

class TeamInviteConfirmDialog : public InviteConfirmDialog {
    Q_OBJECT
public:
    static constexpr int kJoined = 1;
    static constexpr int kRefused = 2;

    // The status request starts at once.
    TeamInviteConfirmDialog(qint64 inviteId, QString teamName, QString ownerName, QWidget *parent);

    // Shown modally, not awaited; it deletes itself when closed.
    static TeamInviteConfirmDialog *open(QWidget *context, qint64 inviteId, QString teamName, QString ownerName);

    bool isChecking() const { return m_checking; }
    std::optional<int> inviteStatus() const { return m_inviteStatus; }
    // The line shown in place of the buttons, or empty while the buttons or the indicator show.
    QString outcomeText() const;
    bool showsButtons() const;
    QPushButton *refuseButton() const;
    BusyButton *joinButton() const { return m_join; }

    QCoro::Task<> handle(bool accept);

private:
    QCoro::Task<> checkStatus();
    void rebuild() override;

    qint64 m_inviteId;
    DotLoading *m_spinner = nullptr;
    QWidget *m_buttons = nullptr;
    QPushButton *m_refuse = nullptr;
    BusyButton *m_join = nullptr;
    bool m_checking = true;
    std::optional<int> m_inviteStatus;
};
