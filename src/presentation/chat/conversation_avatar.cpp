/*
 * Paints a fixed-size square clipped to rounded corners, showing the held image when there is one
 * and the default avatar pixmap otherwise; a new path drops the held image and schedules a
 * repaint.
 */
#include "presentation/chat/conversation_avatar.h"

#include "presentation/chat/conversation_row_delegate.h"
#include "utils/app_constants.h"

#include <QPainter>
#include <QPainterPath>

ConversationAvatar::ConversationAvatar(int size, int radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    setFixedSize(size, size);
}

void ConversationAvatar::setPath(const QString &path)
{
    // Setting the same path again keeps the image and costs no repaint.
    if (path == m_path)
        return;
    m_path = path;
    m_image = QImage();
    update();
}

void ConversationAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), m_radius, m_radius);
    p.setClipPath(clip);
    if (!m_image.isNull())
        p.drawImage(rect(), m_image);
    else
        p.drawPixmap(rect(), defaultAvatarPixmap(width()));
}

#include "moc_conversation_avatar.cpp"
