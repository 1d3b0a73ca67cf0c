// Stand-in for the message list: an empty area that takes the remaining height.

#include "presentation/chat/detail/chat_detail_slots.h"

#include <QWidget>

QWidget *createChatMessageList(ChatType, PexoAppBlocs &, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("chatMessageList"));
    w->setMinimumHeight(80);
    return w;
}
