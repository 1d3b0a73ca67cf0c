#pragma once

// The sign-in page: logo, slogan and the form of the current screen on a
// centred card; failure and success texts of the state holder become notices.

#include "presentation/auth/sign_in_port.h"

#include <QWidget>

#include <memory>

class AuthBackdrop;
class SignInForm;
class QVBoxLayout;

class LoginPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 420;

    // Takes the page's state holder (closed with the page).
    explicit LoginPage(std::unique_ptr<SignInPort> port, QWidget *parent = nullptr);
    ~LoginPage() override;

    SignInPort &port() { return *m_port; }
    SignInForm *form() const { return m_form; }

protected:
    void showEvent(QShowEvent *ev) override;

private:
    void onState();
    void buildForm(SignInScreen screen);

    std::unique_ptr<SignInPort> m_port;
    SignInViewState m_last;
    QVBoxLayout *m_formSlot = nullptr;
    SignInForm *m_form = nullptr;
};
