#pragma once

// Lets an administrator change a user's public number ("璞梭号"); it calls the backend
// itself and updates the cached profile.

#include "presentation/common/busy_focus.h"
#include "ui/base_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class BusyButton;
class QLabel;
class QLineEdit;
struct ProfileServices;

class VanityNumberEditDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kButtonHeight = 48;
    static constexpr qint64 kMin = 1000;
    static constexpr qint64 kMax = 3000000;

    VanityNumberEditDialog(qint64 userId, QString accid, qint64 currentNumber, QWidget *parent);

    // Shows it modally; true after a successful change, none otherwise.
    static QCoro::Task<std::optional<bool>> run(QWidget *context, qint64 userId, QString accid,
                                                qint64 currentNumber);

    // The trimmed text as a number within the range, else none.
    static std::optional<qint64> validNumber(const QString &text);

    QLineEdit *field() const { return m_field; }
    BusyButton *saveButton() const { return m_button; }
    std::optional<QString> errorText() const { return m_error; }
    bool isSaving() const { return m_saving; }
    bool changed() const { return m_changed; }

    QCoro::Task<> submit();

private:
    void refresh();

    qint64 m_userId;
    QString m_accid;
    qint64 m_current;
    QLineEdit *m_field = nullptr;
    QLabel *m_errorLabel = nullptr;
    BusyButton *m_button = nullptr;
    bool m_saving = false;
    BusyFocus m_busyFocus;
    bool m_changed = false;
    std::optional<QString> m_error;
};
