#pragma once

#include <QStringList>

namespace devserver {

class DemoClock;
class DevServer;

// A long conversation list for the demo accounts: more contacts, one-to-one conversations with
// every kind of last message from years ago to now, order groups in every status, mentions,
// more than 99 unread messages, pinned and muted rows and the system account's conversation.
// Dated through the clock, from years ago to a few minutes before the seed.
QStringList seedDemoConversations(DevServer &server, DemoClock &clock);

} // namespace devserver
