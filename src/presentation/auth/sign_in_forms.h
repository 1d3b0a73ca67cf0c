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

class RegisterForm : public SignInForm {
    Q_OBJECT
public:
    explicit RegisterForm(SignInPort &port, QWidget *parent = nullptr);
    void refresh() override;

private:
    LoginInput *m_phone;
    LoginInput *m_code;
    SendCodeButton *m_send;
    LoginInput *m_password;
    ObscureToggle *m_eye;
    LoginInput *m_confirm;
    ObscureToggle *m_confirmEye;
    AgreementCheckbox *m_agreement;
    AuthSubmitButton *m_submit;
};

class ForgotPasswordForm : public SignInForm {
    Q_OBJECT
public:
    explicit ForgotPasswordForm(SignInPort &port, QWidget *parent = nullptr);
    void refresh() override;

private:
    LoginInput *m_phone;
    LoginInput *m_code;
    SendCodeButton *m_send;
    LoginInput *m_password;
    ObscureToggle *m_eye;
    LoginInput *m_confirm;
    ObscureToggle *m_confirmEye;
    AuthSubmitButton *m_submit;
};
