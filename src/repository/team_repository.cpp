/*
 * Awaits a group update and turns a failed Result into a thrown AppException with the same message
 * and code; success returns nothing.
 */
#include "repository/team_repository.h"

#include "api/group_api.h"
#include "utils/result.h"

TeamRepository &TeamRepository::instance()
{
    static TeamRepository r;
    return r;
}

QCoro::Task<void> TeamRepository::updateGroup(QString tid, RequestBody fields)
{
    const auto result = co_await GroupApi::updateGroup(std::move(tid), std::move(fields));
    if (result.isFailure())
        throw AppException(result.failure().message, result.failure().code);
}
