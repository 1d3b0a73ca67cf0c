// The production ports of the cache, apart so that tests of the cache link without them.

#include "api/api_client.h"
#include "api/group_api.h"
#include "api/http_client.h"
#include "api/order_api.h"
#include "api/user_api.h"
#include "repository/contact_repository.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"

namespace {

// Lets the typed endpoint classes serve ports that deal in QJsonValue. T has to convert to a
// QJsonValue, and a failure is passed on through castFailure instead of becoming a success with an
// empty value.
template <class T>
Result<QJsonValue> asValue(const Result<T> &r)
{
    if (!r.isSuccess())
        return r.template castFailure<QJsonValue>();
    return Result<QJsonValue>::success(QJsonValue(r.data()));
}

} // namespace

void BizDataProvider::configureDefaults()
{
    BizBackend b;
    b.getUserProfile = [](QString accid) -> QCoro::Task<Result<QJsonValue>> {
        co_return co_await HttpClient::instance().api().get<QJsonValue>(QStringLiteral("/user/profile/accid/")
                                                                         + ApiClient::segment(accid));
    };
    // accids is a value parameter, so it lives in the coroutine frame until the request has ended.
    b.batchProfile = [](QStringList accids) -> QCoro::Task<Result<QJsonValue>> {
        co_return asValue(co_await UserApi::batchProfile(accids));
    };
    b.getGroupByTid = [](QString tid) -> QCoro::Task<Result<QJsonValue>> { co_return asValue(co_await GroupApi::getByTid(tid)); };
    b.getActiveConversations = []() -> QCoro::Task<Result<QJsonValue>> {
        co_return asValue(co_await OrderApi::getActiveConversations());
    };
    b.getUnreadRequestCount = []() -> QCoro::Task<Result<int>> { co_return co_await ContactRepository::instance().getUnreadRequestCount(); };
    b.markFriendRequestsSeen = []() -> QCoro::Task<Result<Unit>> { co_return co_await ContactRepository::instance().markNotificationSeen(); };

    BizSession s;
    s.currentUser = [] { return AuthService::instance().currentUser(); };
    s.updateUser = [](User u) {
        // The user is a parameter and not a capture: this temporary lambda is gone at the end of
        // the statement, while its coroutine may still be waiting, and captures would go with it.
        // The port returns nothing, so a failure has no one to report to and ends in the catch.
        [](User user) -> QCoro::Task<> {
            try {
                co_await AuthService::instance().updateUser(user);
            } catch (...) {
            }
        }(std::move(u));
    };
    s.forceLogoutWithBan = [] {
        // Has the same shape as updateUser: nothing is captured, and an exception stops here.
        [] () -> QCoro::Task<> {
            try {
                co_await AuthService::instance().forceLogoutWithBan();
            } catch (...) {
            }
        }();
    };
    configure(std::move(b), std::move(s));
}
