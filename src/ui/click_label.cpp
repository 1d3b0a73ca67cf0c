/*
 * Runs a stored callback when a click ends inside the label; other releases go on to QLabel, and
 * an empty callback makes a click do nothing.
 */
#include "ui/click_label.h"

#include "ui/focus_mark.h"

#include <QMouseEvent>

ClickLabel::ClickLabel(std::function<void()> onClick, QWidget *parent) : QLabel(parent), m_onClick(std::move(onClick))
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *ev)
{
    if (!focus_mark::isClick(this, ev)) {
        QLabel::mouseReleaseEvent(ev);
        return;
    }
    // A copy: the click may take the label away.
    if (auto onClick = m_onClick)
        onClick();
}
