#pragma once

// Offers a newer client version, runs the install with its progress and
// restarts through the launcher.

#include "ui/base_dialog.h"
#include "service/update/update_info.h"

#include <qcoro/qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class UpdateDialog : public BaseDialog {
    Q_OBJECT
public:
    UpdateDialog(UpdateInfo updateInfo, QWidget *parent);

    // Opens the dialog modally over parent's window; it deletes itself when closed.
    static UpdateDialog *open(QWidget *parent, const UpdateInfo &updateInfo);

    // "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
    static QString formatSize(qint64 bytes);

    const UpdateInfo &updateInfo() const { return m_updateInfo; }
    bool isUpdating() const { return m_isUpdating; }
    double progress() const { return m_progress; }
    QString statusText() const { return m_statusText; }

    // What the "立即更新" button does.
    void startUpdate();

private:
    QCoro::Task<> runUpdate();
    void render();

    UpdateInfo m_updateInfo;
    bool m_isUpdating = false;
    double m_progress = 0;
    QString m_statusText;

    QWidget *m_progressBox = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_laterButton = nullptr;
    QPushButton *m_updateButton = nullptr;
};
