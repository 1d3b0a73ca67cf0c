/*
 * Holds a caller-supplied sign-out coroutine, one button and a loading flag that starts false;
 * code using the class reads the flag and reaches the button through the two accessors.
 */
#pragma once

// Asks for the sign-out with one button.

#include "ui/base_dialog.h"
#include "utils/stream.h"

#include <functional>

class QPushButton;

class LogoutDialog : public BaseDialog {
    Q_OBJECT
public:
    LogoutDialog(std::function<QCoro::Task<>()> logout, QWidget *parent);

    bool isLoading() const { return m_isLoading.value(); }
    QPushButton *logoutButton() const { return m_button; }

private:
    QCoro::Task<> run();
    void apply();

    std::function<QCoro::Task<>()> m_logout;
    utils::ReplaySubject<bool> m_isLoading{false};
    QPushButton *m_button;
};
