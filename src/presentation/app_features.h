#pragma once

// The ports of the features, filled once by the application graph in app/ and carried by the
// root view down to the screens that build them.

#include "presentation/chat/bloc/conversation_env.h"
#include "presentation/chat/detail/chat_message_list.h"
#include "presentation/chat/detail/composer_services.h"
#include "presentation/chat/order/order_bloc.h"
#include "presentation/chat/order/order_status_bar.h"
#include "presentation/contact/contact_services.h"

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
