#pragma once

// What the profile card lets the user change about the shown account: copying its vanity
// number, and on the own profile the nickname, signature and avatar; an admin also edits
// the vanity number. Part of the UserProfileDialog it is given, which outlives it.

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class UserProfileDialog;

class UserProfileEdits {
public:
    explicit UserProfileEdits(UserProfileDialog &dialog) : m_dialog(dialog) {}
    UserProfileEdits(const UserProfileEdits &) = delete;
    UserProfileEdits &operator=(const UserProfileEdits &) = delete;

    QCoro::Task<> copyVanityNumber();
    QCoro::Task<> showNicknameEditDialog();
    QCoro::Task<> showSignEditDialog();
    QCoro::Task<> pickAndUploadAvatar();
    QCoro::Task<> showVanityNumberEditDialog();

private:
    QCoro::Task<bool> confirmMonthlyLimit(QString fieldWord);

    UserProfileDialog &m_dialog;
    std::optional<qint64> m_lastCopyAt;
};
