#pragma once

// Stand-in for the profile dialog.
// Replaced when that subsystem lands.

#include <QString>
#include <QWidget>

#include <optional>

enum class ProfileContext { self, p2p, group };

#include "ui/base_dialog.h"

// The profile dialog; for ProfileContext::self without an account id it is the own profile.
class UserProfileDialog : public BaseDialog {
    Q_OBJECT
public:
    UserProfileDialog(ProfileContext context, std::optional<QString> accountId, QWidget *parent);
};
