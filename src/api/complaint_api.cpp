/*
 * Moves the complaint body built by the caller into one POST.
 */
#include "api/complaint_api.h"

#include "api/http_client.h"

QCoro::Task<Result<Unit>> ComplaintApi::submit(RequestBody complaint)
{
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/complaints"), std::move(complaint));
}
