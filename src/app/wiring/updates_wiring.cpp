/*
 * Registers two callbacks: one lets HttpClient ask UpdateService for the current version string,
 * the other starts a detached update check on an IM broadcast.
 */
#include "app/wiring/updates_wiring.h"

#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "service/update/update_service.h"
#include "utils/bloc.h"

namespace wiring {

void wireUpdates()
{
    HttpClient::setVersionProvider([] { return UpdateService::instance().currentVersionString(); });
    NimService::instance().setAppUpdateHandler([] {
        utils::fireAndForget("UpdateService", [] { return UpdateService::instance().checkUpdateFromBroadcast(); });
    });
}

} // namespace wiring
