#pragma once

// The ports of the features, filled once by the application graph in app/ and carried by the
// root view down to the screens that build them.

#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/composer/composer_services.h"
#include "presentation/orders/order_bloc.h"
#include "presentation/orders/order_status_bar.h"
#include "presentation/contacts/contact_services.h"

#include <functional>
#include <memory>

struct AppFeatures {
    // The conversation holders' and screens' world, owned by the graph.
    ConversationEnv *conversations = nullptr;
    // The contact screens' and dialogs' services, owned by the graph.
    ContactServices *contacts = nullptr;
    // The world of each message list the chat page builds.
    std::function<ChatMessageListEnv()> messageList;
    // The calls of each composer.
    std::function<std::shared_ptr<ComposerServices>()> composer;
    // Each chat page's order holder and its status bars.
    std::function<OrderBlocPorts()> orderBloc;
    std::function<OrderStatusBarPorts()> orderStatusBar;
};
