#pragma once

// The widgets other features plug into the chat page frame. Each factory is defined in
// exactly one .cpp file of its feature:
//
//   order status bar  - presentation/orders/order_chat_slot.cpp
//   message list      - presentation/chat/history/chat_message_list.cpp
//   composer          - presentation/chat/composer/chat_input_bar_slot.cpp
//
// The frame creates the content column (and with it these widgets) when its tab goes from
// no selection to a selection and destroys it when the selection goes away; in between
// the widgets follow the selection themselves (ConversationBloc::selectionFor(tab), the
// HistoryBloc's tab). Everything runs on the UI thread.

#include "presentation/conversations/bloc/chat_type.h"

#include <QString>

#include <memory>

class MediaLoader;
class PexoAppBlocs;
class QWidget;
struct OrderDetail;

// The page's order state holder and its status bar. One per chat page, created with it and
// destroyed with it, so the order state survives selection changes within the tab.
class ChatOrderSlot {
public:
    virtual ~ChatOrderSlot() = default;

    // A new status bar for the content column (the frame owns the widget through parent).
    virtual QWidget *createStatusBar(QWidget *parent) = 0;

    // The order number of the order the holder holds now, "" when none.
    virtual QString heldOrderNo() const = 0;
    // What the frame's order synchronisation sends.
    virtual void loadOrder(const QString &orderNo) = 0;
    virtual void refreshOrder() = 0;
    virtual void clearOrder() = 0;
    // An order the composer's create-order dialog came back with.
    virtual void setOrder(const OrderDetail &order) = 0;
};

std::unique_ptr<ChatOrderSlot> createChatOrderSlot(ChatType tab, PexoAppBlocs &blocs);

// The message list: takes the remaining height of the column; its avatars load through media.
QWidget *createChatMessageList(ChatType tab, PexoAppBlocs &blocs, MediaLoader *media, QWidget *parent);

// The composer at the bottom of the column; the mention picker's avatars load through media.
QWidget *createChatInputBar(ChatType tab, PexoAppBlocs &blocs, MediaLoader *media, QWidget *parent);
