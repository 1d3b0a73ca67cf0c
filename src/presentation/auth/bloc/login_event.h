/*
 * Carries the requests behind the sign-in page as small values, each holding just the input its
 * handler needs. The defaulted comparison goes member by member, so two events of one kind with
 * the same content are equal.
 */
#pragma once

// Events of the sign-in state holder: plain values, one handler per kind.

#include "presentation/auth/bloc/login_state.h"

#include <QString>

struct SwitchScreen {
    LoginScreen screen = LoginScreen::passwordLogin;
    bool operator==(const SwitchScreen &) const = default;
};

struct UserAgreed {
    bool value = false;
    bool operator==(const UserAgreed &) const = default;
};

struct SendSmsCode {
    QString phone;
    bool operator==(const SendSmsCode &) const = default;
};

// Has no members, so two ticks compare equal; the seconds left are kept in
// LoginState::smsCountdown.
struct CountdownTick {
    bool operator==(const CountdownTick &) const = default;
};

struct LoginWithSms {
    QString phone;
    QString code;
    bool operator==(const LoginWithSms &) const = default;
};

struct LoginWithPassword {
    QString phone;
    QString password;
    bool operator==(const LoginWithPassword &) const = default;
};

struct Register {
    QString phone;
    QString code;
    QString password;
    bool operator==(const Register &) const = default;
};

struct ResetPassword {
    QString phone;
    QString code;
    QString newPassword;
    bool operator==(const ResetPassword &) const = default;
};

// field 0: the password (or new-password) field; 1: the confirmation field.
struct ToggleObscure {
    // Matches the field number that the password inputs of the forms pass on.
    int field = 0;
    bool operator==(const ToggleObscure &) const = default;
};
