/*
 * Sets up an AvatarView with the size, shape and fill used beside messages, and emits tapped when
 * the left button is released inside it; releasing outside cancels the tap.
 */
#include "presentation/chat/history/message/message_avatar.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/message_rows.h"

#include <QMouseEvent>

MessageAvatar::MessageAvatar(AvatarImages *avatars, const std::optional<QString> &path, QWidget *parent)
    : AvatarView(avatars, message_rows::kAvatar, AvatarShape::rounded, history_style::kAvatarRadius, parent)
{
    setObjectName(QStringLiteral("messageAvatar"));
    setBackground(theme::argb(history_style::kAvatarFill));
    setCursor(Qt::PointingHandCursor);
    // Calls this class's own overload, which turns a missing path into an empty string.
    setPath(path);
}

void MessageAvatar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit tapped();
}

#include "moc_message_avatar.cpp"
