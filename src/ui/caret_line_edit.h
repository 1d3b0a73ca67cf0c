#pragma once

// A line edit whose text cursor has its own colour and size: Qt draws the cursor in the
// text colour, as wide as the style says. It blinks on the shared clock; Qt's own blink
// timer is stopped, and a blink repaints only the caret's strip from what lay under it.

#include "utils/clock.h"

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QPointer>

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
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QRect caretStrip() const;
    void restartBlink();
    void stopLineControlBlink();
    bool caretShown() const;
    bool paintFromUnder(const QRegion &region);
    void keepUnder(QPainter &p, const QRect &strip, const QRegion &region);

    QColor m_colour;
    int m_width;
    int m_height;
    bool m_on = false;
    utils::Timer m_blink;
    // Qt's line control: its blink would repaint the cursor's rectangle at a phase of its own.
    QPointer<QObject> m_lineControl;
    // The strip's pixels without the caret, as last painted, for the blink's paints.
    QImage m_under;
    QRect m_underStrip;
    bool m_blinkPaint = false;
};
