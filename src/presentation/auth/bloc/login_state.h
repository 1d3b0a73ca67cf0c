/*
 * Keeps what the sign-in page shows as one value that is replaced, not edited in place. copyWith
 * copies the current state, lays a patch over the copy and returns it, leaving the original
 * untouched.
 */
#pragma once

#include <QString>

#include <optional>

enum class LoginScreen { passwordLogin, smsLogin, register_, forgotPassword };

// Changes for LoginState::copyWith. An absent member keeps the current value, so
// error and success are cleared only through their flags (which win).
struct LoginStatePatch {
    std::optional<LoginScreen> screen{};
    std::optional<bool> isLoading{};
    std::optional<QString> error{};
    std::optional<QString> success{};
    std::optional<int> smsCountdown{};
    std::optional<bool> checked{};
    std::optional<bool> obscurePassword{};
    std::optional<bool> obscureConfirm{};
    bool clearError = false;
    bool clearSuccess = false;
};

struct LoginState {
    LoginScreen screen = LoginScreen::passwordLogin;
    bool isLoading = false;
    std::optional<QString> error{};
    std::optional<QString> success{};
    // Seconds before another SMS code may be requested; 0 means now.
    int smsCountdown = 0;
    bool checked = false;
    bool obscurePassword = true;
    bool obscureConfirm = true;

    bool operator==(const LoginState &) const = default;

    LoginState copyWith(const LoginStatePatch &p) const
    {
        LoginState s = *this;
        if (p.screen)
            s.screen = *p.screen;
        if (p.isLoading)
            s.isLoading = *p.isLoading;
        if (p.error)
            s.error = p.error;
        if (p.success)
            s.success = p.success;
        // Tests for a value being present, not for it being nonzero: a patch holding 0 takes the
        // countdown from 1 to 0, and one holding false likewise turns a flag off.
        if (p.smsCountdown)
            s.smsCountdown = *p.smsCountdown;
        if (p.checked)
            s.checked = *p.checked;
        if (p.obscurePassword)
            s.obscurePassword = *p.obscurePassword;
        if (p.obscureConfirm)
            s.obscureConfirm = *p.obscureConfirm;
        // Must stay below the assignments: a patch with both an error text and clearError then
        // ends without an error.
        if (p.clearError)
            s.error.reset();
        if (p.clearSuccess)
            s.success.reset();
        return s;
    }
};
