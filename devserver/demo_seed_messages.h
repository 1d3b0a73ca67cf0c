#pragma once

#include <QString>

namespace devserver {

class DevServer;

// Message kinds the message list shows beyond plain text: a mention and a quote reply.
void seedMessageKinds(DevServer &server, const QString &group);

} // namespace devserver
