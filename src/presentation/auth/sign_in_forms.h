#pragma once

// The four sign-in forms. Each checks its inputs, shows the first failing
// check's message as a notice and otherwise adds one event to the state holder.

#include "presentation/auth/link_text.h"
#include "presentation/auth/sign_in_port.h"
#include "ui/login_input.h"

#include <QPointer>
#include <QWidget>

class AgreementCheckbox;
class QLabel;

class SignInForm : public QWidget {
    Q_OBJECT
public:
    SignInForm(SignInPort &port, QWidget *parent);
    // Follows the state holder's flags (visibility, countdown, loading, agreement).
    virtual void refresh() = 0;
    // The first input takes the keyboard.
    void focusFirstInput();

protected:
    // The Tab stops of the form, top to bottom, in this order.
    void chainTabStops(const QList<QWidget *> &stops);
    bool fail(const std::optional<QString> &message);
    LoginInput *phoneInput();
    LoginInput *codeInput();
    // Sends the code to the phone typed in `phone`, once that passes its check.
    SendCodeButton *sendCodeButton(LoginInput *phone);
    QWidget *codeRow(LoginInput *code, SendCodeButton *send);
    LoginInput *passwordInput(const QString &hint, int field, ObscureToggle **toggle);
    QWidget *linksRow(QList<QWidget *> *stops);
    QWidget *divider();

    SignInPort &m_port;
    QPointer<QWidget> m_first;
};

class PasswordLoginForm : public SignInForm {
    Q_OBJECT
public:
    explicit PasswordLoginForm(SignInPort &port, QWidget *parent = nullptr);
    void refresh() override;

private:
    LoginInput *m_phone;
    LoginInput *m_password;
    ObscureToggle *m_eye;
    AgreementCheckbox *m_agreement;
    AuthSubmitButton *m_submit;
};

class SmsLoginForm : public SignInForm {
    Q_OBJECT
public:
    explicit SmsLoginForm(SignInPort &port, QWidget *parent = nullptr);
    void refresh() override;

private:
    LoginInput *m_phone;
    LoginInput *m_code;
    SendCodeButton *m_send;
    AgreementCheckbox *m_agreement;
    AuthSubmitButton *m_submit;
};

// Registration and the password reset: a phone, its SMS code and the new password typed
// twice, the submit button, and under the divider the way back to signing in.
class NewPasswordForm : public SignInForm {
    Q_OBJECT
public:
    void refresh() override;

protected:
    struct Texts {
        const char *objectName;
        QString password; // the hints of the two password fields
        QString confirm;
        QString submit;
        QString backLead; // grey text before the way back, none when empty
        QString back;
        SignInScreen backTo;
    };
    // With `agreement` the agreement line stands above the submit button.
    NewPasswordForm(SignInPort &port, const Texts &texts, bool agreement, QWidget *parent);
    // The first failing check's message, or none; then what the submit button sends.
    virtual std::optional<QString> check() const = 0;
    virtual void submit() = 0;

    LoginInput *m_phone;
    LoginInput *m_code;
    SendCodeButton *m_send;
    LoginInput *m_password;
    ObscureToggle *m_eye;
    LoginInput *m_confirm;
    ObscureToggle *m_confirmEye;
    AgreementCheckbox *m_agreement = nullptr;
    AuthSubmitButton *m_submit;
};

class RegisterForm : public NewPasswordForm {
    Q_OBJECT
public:
    explicit RegisterForm(SignInPort &port, QWidget *parent = nullptr);

private:
    std::optional<QString> check() const override;
    void submit() override;
};

class ForgotPasswordForm : public NewPasswordForm {
    Q_OBJECT
public:
    explicit ForgotPasswordForm(SignInPort &port, QWidget *parent = nullptr);

private:
    std::optional<QString> check() const override;
    void submit() override;
};
