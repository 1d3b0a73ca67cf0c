#pragma once

// Edits one text field of a group (its name or its announcement) on the backend and in
// the business data cache.

#include "presentation/common/busy_focus.h"
#include "ui/base_dialog.h"

class QLineEdit;
class QPlainTextEdit;
struct ContactServices;

class BusyButton;

class GroupFieldEditDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    struct Field {
        QString label;
        QString initialValue;
        int maxLength = 0;
        int maxLines = 1;
        QString fieldKey; // "name" or "announcement"
        QString tid;
    };

    GroupFieldEditDialog(ContactServices &services, Field field, QWidget *parent);

    static QCoro::Task<> present(ContactServices &services, QWidget *context, Field field);

    QString text() const;
    void setText(const QString &text);
    void submit();
    bool isSaving() const { return m_saving; }

private:
    QCoro::Task<> runSave(QString value);
    void render();

    ContactServices &m_services;
    Field m_field;
    bool m_saving = false;
    BusyFocus m_busyFocus;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_multi = nullptr;
    BusyButton *m_save;
};
