#pragma once

// A line edit whose text cursor has its own colour and size: Qt draws the cursor in the
// text colour, as wide as the style says. It blinks on the shared clock.

#include "utils/clock.h"

#include <QColor>
#include <QLineEdit>

class CaretLineEdit : public QLineEdit {
    Q_OBJECT
public:
    CaretLineEdit(QColor colour, int width, int height, QWidget *parent = nullptr);

    // Where the caret is drawn now; empty while it is hidden (no focus, or the blink's off half).
    QRect caretRect() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    void restartBlink();

    QColor m_colour;
    int m_width;
    int m_height;
    bool m_on = false;
    utils::Timer m_blink;
};
