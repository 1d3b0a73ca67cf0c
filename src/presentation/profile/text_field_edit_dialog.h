#pragma once

// Edits one short text (one line, or a few lines that grow) and hands the new text to
// the opener's save action. The profile dialog uses it for the own nickname and signature.

#include "presentation/common/busy_focus.h"
#include "ui/base_dialog.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class BusyButton;
class QLineEdit;
class QPlainTextEdit;

class TextFieldEditDialog : public BaseDialog {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString hint;
        QString initialValue;
        int maxLength = 0;
        int maxLines = 1;
        // Throws when the value is refused.
        std::function<QCoro::Task<>(QString)> save;
    };

    static constexpr int kWidth = 360;
    static constexpr int kButtonHeight = 48;

    TextFieldEditDialog(Options options, QWidget *parent);

    // Shows it modally and returns when it has closed.
    static QCoro::Task<> run(QWidget *context, Options options);

    QString text() const;
    bool isSaving() const { return m_saving; }
    QLineEdit *lineEdit() const { return m_line; }
    QPlainTextEdit *textEdit() const { return m_multi; }
    BusyButton *saveButton() const { return m_button; }

    QCoro::Task<> submit();

private:
    void setSaving(bool saving);
    void fitLines();
    int wrappedLines() const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    Options m_options;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_multi = nullptr;
    BusyButton *m_button = nullptr;
    bool m_saving = false;
    BusyFocus m_busyFocus;
    bool m_closing = false;
};
