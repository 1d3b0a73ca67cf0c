#pragma once

#include <QStringList>

namespace devserver {

class DevServer;

// Creates the demo world once (an empty database only); returns the lines to print.
QStringList seedDemo(DevServer &server);

} // namespace devserver
