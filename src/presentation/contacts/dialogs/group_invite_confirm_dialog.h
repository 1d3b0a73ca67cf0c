#pragma once

// Answers a "group_invite" card: the user asks to join the group.

#include "ui/base_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class BusyButton;
class InviteBadge;
class QLabel;

class GroupInviteConfirmDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kButtonHeight = 44;

    GroupInviteConfirmDialog(QString tid, QString groupName, QString groupAvatar, int memberCount,
                             QString inviterName, QWidget *parent);

    // Shown modally, not awaited; it deletes itself when closed.
    static GroupInviteConfirmDialog *open(QWidget *context, QString tid, QString groupName, QString groupAvatar,
                                          int memberCount, QString inviterName);

    bool isSubmitting() const { return m_submitting; }
    std::optional<QString> resultText() const { return m_resultText; }
    bool resultIsError() const { return m_resultIsError; }
    BusyButton *joinButton() const { return m_button; }
    InviteBadge *badge() const { return m_badge; }

    QCoro::Task<> apply();

private:
    void rebuild();

    QString m_tid;
    InviteBadge *m_badge = nullptr;
    QLabel *m_result = nullptr;
    BusyButton *m_button = nullptr;
    bool m_submitting = false;
    std::optional<QString> m_resultText;
    bool m_resultIsError = false;
};
