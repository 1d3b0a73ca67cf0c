#pragma once

// Answers a "merchant_team" invitation card: the invited merchant joins or refuses.

#include "ui/base_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class BusyButton;
class DotLoading;
class QLabel;
class QPushButton;

class TeamInviteConfirmDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kButtonHeight = 44;
    static constexpr int kJoined = 1;
    static constexpr int kRefused = 2;

    // The status request starts at once.
    TeamInviteConfirmDialog(qint64 inviteId, QString teamName, QString ownerName, QWidget *parent);

    // Shown modally, not awaited; it deletes itself when closed.
    static TeamInviteConfirmDialog *open(QWidget *context, qint64 inviteId, QString teamName, QString ownerName);

    bool isChecking() const { return m_checking; }
    bool isSubmitting() const { return m_submitting; }
    std::optional<int> inviteStatus() const { return m_inviteStatus; }
    std::optional<QString> resultText() const { return m_resultText; }
    bool resultIsError() const { return m_resultIsError; }
    // The line shown in place of the buttons, or empty while the buttons or the indicator show.
    QString outcomeText() const;
    bool showsButtons() const;
    QPushButton *refuseButton() const;
    BusyButton *joinButton() const { return m_join; }

    QCoro::Task<> handle(bool accept);

private:
    QCoro::Task<> checkStatus();
    void rebuild();

    qint64 m_inviteId;
    QLabel *m_outcome = nullptr;
    DotLoading *m_spinner = nullptr;
    QWidget *m_buttons = nullptr;
    QPushButton *m_refuse = nullptr;
    BusyButton *m_join = nullptr;
    bool m_submitting = false;
    bool m_checking = true;
    std::optional<int> m_inviteStatus;
    std::optional<QString> m_resultText;
    bool m_resultIsError = false;
};
