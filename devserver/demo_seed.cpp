#include "demo_seed.h"

#include "dev_server.h"

namespace devserver {

QStringList seedDemo(DevServer &server)
{
    Q_UNUSED(server);
    return {};
}

} // namespace devserver
