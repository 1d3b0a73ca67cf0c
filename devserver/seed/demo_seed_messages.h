#pragma once

#include <QString>

#include <optional>

namespace devserver {

class DemoClock;
class DevServer;

// Every kind of row the message list shows, in one group: mentions, links, long text, a tip,
// pictures (wide, tall, tiny, broken, native), documents (one large), an unsupported kind, an intent card;
// from the clock's time over the following days up to today.
void seedMessageKinds(DevServer &server, DemoClock &clock, const QString &group);
// Backend cards in one-to-one conversations: wallet lines and the two invitations.
void seedCards(DevServer &server, const std::optional<QString> &orderGroup);
// A one-to-one conversation of thousands of messages between the two players (paging), in bursts
// over the last four months.
void seedLongConversation(DevServer &server, DemoClock &clock);

} // namespace devserver
