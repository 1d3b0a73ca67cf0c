#pragma once

#include <QString>

class QBoxLayout;
class QPushButton;
class QWidget;

// "取消" and a primary button side by side: how the profile's small dialogs end.
struct ProfileButtonRow {
    QPushButton *cancel = nullptr;
    QPushButton *ok = nullptr;
};

ProfileButtonRow addProfileButtonRow(QBoxLayout *column, QWidget *body, const QString &okText, const char *cancelName,
                                     const char *okName);
