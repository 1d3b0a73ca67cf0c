#pragma once

#include <QStringList>

namespace devserver {

class DevServer;

// Order groups of the demo world in every status 1 to 6 and one with a pending modification,
// with the demo merchant, players and customer service in their roles. Idempotent.
void seedOrderWorkflowDemo(DevServer &server, QStringList &lines);

} // namespace devserver
