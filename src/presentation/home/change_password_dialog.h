/*
 * Declares a dialog that resets the password in two steps, requesting a code and submitting it
 * with the new password. It knows no service itself: its creator passes the phone and both
 * requests in as Actions, and the visible state is held in subjects that apply turns into widget
 * state.
 */
#pragma once

// Sets a new password with an SMS code sent to the signed-in account's phone.

#include "ui/base_dialog.h"
#include "utils/clock.h"
#include "utils/stream.h"

#include <functional>

class LoginInput;
class ObscureToggle;
class QPushButton;
class QLabel;

class ChangePasswordDialog : public BaseDialog {
    Q_OBJECT
public:
    // A request reports failure by throwing; a normal return counts as success.
    struct Actions {
        QString phone; // the signed-in user's phone, or empty
        std::function<QCoro::Task<>(QString phone)> sendSmsCode;
        std::function<QCoro::Task<>(QString phone, QString code, QString password)> resetPassword;
    };

    // Lowered once a second, so a new code can be requested about a minute after the last one.
    static constexpr int kCountdownSeconds = 60;

    ChangePasswordDialog(Actions actions, QWidget *parent);
    ~ChangePasswordDialog() override;

    int countdown() const { return m_countdown.value(); }
    bool isLoading() const { return m_isLoading.value(); }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *submitButton() const { return m_submit; }

private:
    QCoro::Task<> sendCode();
    QCoro::Task<> submit();
    void startCountdown();
    void apply();

    Actions m_actions;
    // 0 means a code may be sent; 1 to kCountdownSeconds are the seconds still to wait.
    utils::ReplaySubject<int> m_countdown{0};
    utils::ReplaySubject<bool> m_isLoading{false};
    utils::ReplaySubject<bool> m_obscurePassword{true};
    utils::ReplaySubject<bool> m_obscureConfirm{true};
    utils::Timer m_countdownTimer;
    utils::SubscriptionBag m_subs;

    LoginInput *m_code;
    LoginInput *m_password;
    LoginInput *m_confirm;
    ObscureToggle *m_eye;
    ObscureToggle *m_confirmEye;
    QPushButton *m_send;
    // Must point to an AuthSubmitButton, as apply casts it down without a check.
    QPushButton *m_submit;
};
