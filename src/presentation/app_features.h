#pragma once

// The ports of the features, filled once by the application graph in app/ and carried by the
// root view down to the screens that build them.

#include "presentation/chat/detail/chat_message_list.h"

#include <functional>

struct AppFeatures {
    // The world of each message list the chat page builds.
    std::function<ChatMessageListEnv()> messageList;
};
