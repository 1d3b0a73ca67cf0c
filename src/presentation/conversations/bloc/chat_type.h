#pragma once

// The two chat tabs. Each chat page, message list, composer and order status bar is built for one.

#include <QString>

enum class ChatType { all, ongoing };

inline QString chatTypeText(ChatType t)
{
    return t == ChatType::all ? QStringLiteral("ChatType.all") : QStringLiteral("ChatType.ongoing");
}

inline constexpr ChatType kChatTypes[] = {ChatType::all, ChatType::ongoing};
