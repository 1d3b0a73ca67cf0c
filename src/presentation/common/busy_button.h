#pragma once

// A push button that can stand in a small spinner for its text while its work runs.

#include <QColor>
#include <QPushButton>

class DotLoading;

class BusyButton : public QPushButton {
public:
    BusyButton(const QString &text, QColor spinnerColor, QWidget *parent = nullptr);

    // Busy: the text gives way to the spinner and the button is disabled.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QString label() const { return m_label; }

protected:
    void resizeEvent(QResizeEvent *ev) override;

private:
    QString m_label;
    bool m_busy = false;
    DotLoading *m_spinner = nullptr;
};
