#pragma once

// A push button that shows a small turning spinner instead of its label while its work runs.
// Its owner styles it with a style sheet, or has it paint itself as a filled pill (with the
// kit's focus ring, and pressed by Enter and Return as by Space).

#include <QColor>
#include <QPushButton>

class Spinner;

class BusyButton : public QPushButton {
    Q_OBJECT
public:
    struct Pill {
        int height;
        int radius;
    };

    // Styled by its owner; the spinner turns in spinnerColor.
    BusyButton(const QString &label, QColor spinnerColor, QWidget *parent = nullptr);
    // Painted as a pill of that height: the white label on the accent colour, at half opacity
    // while disabled or busy.
    BusyButton(const QString &label, Pill pill, QWidget *parent = nullptr);

    // Busy: the label gives way to the spinner and the button is disabled. An owner that
    // disables it for other reasons as well says so after this.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QString label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *ev) override;
    void resizeEvent(QResizeEvent *ev) override;
    void changeEvent(QEvent *ev) override;

private:
    void placeSpinner();

    QString m_label;
    bool m_busy = false;
    bool m_pill = false;
    int m_radius = 0;
    Spinner *m_spinner = nullptr;
};
