/*
 * Paints the strip and hands the pointer's x, cut to whole global pixels, to the two callbacks;
 * resizing the pane is left to whoever sets them.
 */
#include "ui/drag_handle.h"

#include <QMouseEvent>
#include <QPainter>

DragHandle::DragHandle(int width, QColor line, QColor fill, QWidget *parent)
    : QWidget(parent), m_line(line), m_fill(fill)
{
    setFixedWidth(width);
    setCursor(Qt::SizeHorCursor);
}

void DragHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_fill.alpha() > 0)
        p.fillRect(rect(), m_fill);
    p.fillRect(QRect(width() - 1, 0, 1, height()), m_line);
}

void DragHandle::mousePressEvent(QMouseEvent *ev)
{
    if (ev->button() == Qt::LeftButton && onDragStart)
        onDragStart(int(ev->globalPosition().x()));
    ev->accept();
}

void DragHandle::mouseMoveEvent(QMouseEvent *ev)
{
    // In a move event button() is NoButton, so the held buttons are tested instead.
    if ((ev->buttons() & Qt::LeftButton) && onDragMove)
        onDragMove(int(ev->globalPosition().x()));
    ev->accept();
}
