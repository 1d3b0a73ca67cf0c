#pragma once

// Shows the running client version.

#include "ui/base_dialog.h"

class VersionInfoDialog : public BaseDialog {
    Q_OBJECT
public:
    explicit VersionInfoDialog(QWidget *parent);

    // Opens the dialog modally over parent's window; it deletes itself when closed.
    static VersionInfoDialog *open(QWidget *parent);
};
