/*
 * Posts one account id as "accid" to add a blacklist entry or remove it; the two calls differ only
 * in their path.
 */
#include "api/blacklist_api.h"

#include "api/http_client.h"
#include "utils/ordered_json.h"

QCoro::Task<Result<Unit>> BlacklistApi::add(QString accid)
{
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/blacklist/add"), body);
}

QCoro::Task<Result<Unit>> BlacklistApi::remove(QString accid)
{
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/blacklist/remove"), body);
}
