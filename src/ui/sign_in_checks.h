/*
 * Validates form input by running small length predicates in a fixed order: phone, code, password,
 * confirmation, agreement. Each form function takes the subset it needs and stops at the first
 * failure, so the user sees one message at a time. Nothing is stored or altered, and a caller gets
 * back only a message, never the trimmed input.
 */
#pragma once

// The input checks of the sign-in forms and the change-password dialog. Each
// returns the message of the first failing check, or none when all pass.
// Phone numbers and codes are checked trimmed; passwords exactly as typed.

#include <QString>

#include <optional>

namespace sign_in_checks {

inline const QString kBadPhone = QStringLiteral("请输入正确的手机号");
inline const QString kBadCode = QStringLiteral("验证码应该为6位");
inline const QString kShortPassword = QStringLiteral("密码至少6位");
inline const QString kMismatch = QStringLiteral("两次密码输入不一致");
inline const QString kNotAgreed = QStringLiteral("请先阅读并同意用户协议和隐私政策");
// Registration has its own agreement message; the two logins share kNotAgreed.
inline const QString kNotAgreedRegister = QStringLiteral("请同意用户协议");

inline bool phoneOk(const QString &phone) { return phone.trimmed().size() == 11; }
// " 123456 " has 8 characters but passes as 6, so whoever uses the code afterwards has to trim it
// too.
inline bool codeOk(const QString &code) { return code.trimmed().size() == 6; }
// Spaces count here: two spaces followed by "abcd" make 6 and pass.
inline bool passwordOk(const QString &password) { return password.size() >= 6; }

inline std::optional<QString> passwordLogin(const QString &phone, const QString &password, bool checked)
{
    if (!phoneOk(phone))
        return kBadPhone;
    if (!passwordOk(password))
        return kShortPassword;
    if (!checked)
        return kNotAgreed;
    return std::nullopt;
}

inline std::optional<QString> smsLogin(const QString &phone, const QString &code, bool checked)
{
    if (!phoneOk(phone))
        return kBadPhone;
    if (!codeOk(code))
        return kBadCode;
    if (!checked)
        return kNotAgreed;
    return std::nullopt;
}

inline std::optional<QString> registerAccount(const QString &phone, const QString &code, const QString &password,
                                              const QString &confirm, bool checked)
{
    if (!phoneOk(phone))
        return kBadPhone;
    if (!codeOk(code))
        return kBadCode;
    if (!passwordOk(password))
        return kShortPassword;
    // Compared after the length check, so "abc" typed twice reports kShortPassword, not a
    // mismatch.
    if (confirm != password)
        return kMismatch;
    if (!checked)
        return kNotAgreedRegister;
    return std::nullopt;
}

inline std::optional<QString> forgotPassword(const QString &phone, const QString &code, const QString &password,
                                             const QString &confirm)
{
    if (!phoneOk(phone))
        return kBadPhone;
    if (!codeOk(code))
        return kBadCode;
    if (!passwordOk(password))
        return kShortPassword;
    if (confirm != password)
        return kMismatch;
    return std::nullopt;
}

// Takes no phone number, so the code is the first thing checked.
inline std::optional<QString> changePassword(const QString &code, const QString &password, const QString &confirm)
{
    if (!codeOk(code))
        return kBadCode;
    if (!passwordOk(password))
        return kShortPassword;
    if (confirm != password)
        return kMismatch;
    return std::nullopt;
}

inline std::optional<QString> sendCode(const QString &phone)
{
    // The explicit optional is needed because nullopt and a QString have no common type for the
    // conditional operator.
    return phoneOk(phone) ? std::nullopt : std::optional<QString>(kBadPhone);
}

} // namespace sign_in_checks
