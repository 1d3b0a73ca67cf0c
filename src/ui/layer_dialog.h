#pragma once

// A dialog drawn as a layer of its context's window (see LayerStack): a child widget
// covering the window, so it shows without a compositor and everything behind it stays
// live. Opened, finished and awaited as any QDialog. Without a context it is a window.

#include <QDialog>
#include <QPointer>

class LayerDialog : public QDialog {
    Q_OBJECT
public:
    explicit LayerDialog(QWidget *context);

    // The widget it was opened for; the dialog goes with it.
    QWidget *context() const { return m_context; }

    void setVisible(bool visible) override;

private:
    QPointer<QWidget> m_context;
    // Where the user was when the dialog was made, before its own fields could take the focus.
    QPointer<QWidget> m_focusBefore;
};
