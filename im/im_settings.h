#pragma once

// What one client was set up with (initialize() and the setters before a login), read by the
// parts inside it.

#include "im_scheduler.h"
#include "im_types.h"

#include <QString>

#include <memory>

namespace im::detail {

struct Settings {
    bool initialized = false;
    InitOptions options;
    QString dataDir;   // the folder of the device's files
    QString deviceId;
    std::shared_ptr<Scheduler> scheduler = systemScheduler();
    ReconnectDelay reconnectDelay = defaultReconnectDelay;
    LinkTimeouts timeouts;
};

} // namespace im::detail
