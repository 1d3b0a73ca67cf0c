/*
 * Checks the client's API calls against a local server that records requests and plays back canned
 * replies. A table describes the calls row by row: the call, the reply, the request that must go
 * out and a text form of the result. The endpoint test runs once per row: it queues the reply,
 * awaits the call and compares both sides. Uploads, exceptions and money text have tests of their
 * own. Storage is set up once for the run, while each test gets a new server and an HTTP client
 * reset to point at it.
 */
#include "test_main.h"
#include <QTest>

#include "app/nim_service_defaults.h"
#include "api/auth_api.h"
#include "api/blacklist_api.h"
#include "api/complaint_api.h"
#include "api/contact_api.h"
#include "api/group_api.h"
#include "api/http_client.h"
#include "api/order_api.h"
#include "api/upload_api.h"
#include "api/user_api.h"
#include "api/wallet_api.h"
#include "recording_server.h"
#include "repository/contact_repository.h"
#include "repository/team_repository.h"
#include "repository/upload_repository.h"
#include "service/storage_service.h"

using test_support::await;
using test_support::CannedReply;
using test_support::RecordingServer;

namespace {

using Call = std::function<QCoro::Task<QString>()>;

// Puts failures into the same text column as results; the prefix keeps a failure message from
// passing for a success.
template <class T>
QString failText(const Result<T> &r)
{
    return QStringLiteral("fail:") + r.message();
}

// For rows where success itself is the point and the returned data isn't looked at.
template <class T>
QString unit(const Result<T> &r)
{
    return r ? QStringLiteral("ok") : failText(r);
}

// Braced lists of string literals inside coroutine lambdas trip GCC 12, hence a helper.
QJsonObject one(const char *key, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(QLatin1String(key), value);
    return o;
}

// Shared by the rows that answer with a user; those that read the accid back expect a1.
const QByteArray kUser = R"({"id":1,"phone":"p","accid":"a1","nickname":"n","role":1,"status":1,"role_changed":1,)"
                         R"("vanity_number":1,"team_id":0,"team_member_count":0,"name_initial":"N"})";
// Has neither amount nor deposit, and rows answering with it still expect success. Number O1 and
// status 2 show up in their results as order:O1/2.
const QByteArray kOrder = R"({"order_no":"O1","tid":"t1","merchant_accid":"m","player_accid":"","customer_service_accid":"c",)"
                          R"("deadline":"d","remark":"r","status":2,"created_at":"c"})";

// Splices the JSON text in as it stands, so a row can answer with null, an empty array or a wrong
// type: data("null") gives {"code":0,"message":"","data":null}.
CannedReply data(const QByteArray &json)
{
    return CannedReply::raw(QByteArray(R"({"code":0,"message":"","data":)") + json + "}");
}

// One row of the table. Rows fill the fields by position, so reordering them means changing the
// rows too.
struct Case {
    const char *name;
    Call call;
    CannedReply reply;
    QByteArray method;
    QByteArray path; // after /api/v1, as sent
    QList<std::pair<QString, QString>> query; // the caller's parameters, in wire order
    // Compared byte for byte, so key order, spacing and number format all count.
    QByteArray body;
    QString expected;
};

QString orderSummary(const Result<OrderDetail> &r)
{
    return r ? QStringLiteral("order:") + r.data().orderNo + QLatin1Char('/') + QString::number(r.data().status)
             : failText(r);
}

// Keeps three outcomes apart: a failure, a success without an order ("none") and a success with
// one, such as order:O1.
QString optOrderSummary(const Result<std::optional<OrderDetail>> &r)
{
    if (!r)
        return failText(r);
    return r.data() ? QStringLiteral("order:") + r.data()->orderNo : QStringLiteral("none");
}

const std::vector<Case> &cases()
{
    // Built on first use and kept until the program ends, so the references and indexes used by
    // endpoint() stay valid. The lambdas run later, once a server is up. They capture nothing, so
    // their coroutines don't depend on the life of a closure object.
    static const std::vector<Case> c = {
        // AuthApi
        {"sendSmsCode", []() -> QCoro::Task<QString> { co_return unit(co_await AuthApi::sendSmsCode("138", true)); },
         CannedReply::envelope(), "POST", "/auth/sms/send", {}, R"({"phone":"138","check":true})", "ok"},
        {"login", []() -> QCoro::Task<QString> {
             // Joins the token and the user's accid, so one string proves that both parts of the
             // reply were read.
             auto r = co_await AuthApi::login("138", "1234");
             co_return r ? r.data().token + "/" + r.data().user.accid : failText(r);
         },
         data(R"({"session_token":"tk","user_info":)" + kUser + "}"), "POST", "/auth/login", {},
         R"({"phone":"138","code":"1234"})", "tk/a1"},
        {"login without session_token", []() -> QCoro::Task<QString> {
             // The token is required: without it the login fails although the server answered code
             // 0, and the message names the missing field by its path.
             co_return unit(co_await AuthApi::login("138", "1234"));
         },
         data(R"({"user_info":)" + kUser + "}"), "POST", "/auth/login", {}, R"({"phone":"138","code":"1234"})",
         "fail:数据解析失败: \"data.session_token\": expected string, got missing"},
        {"login with user_info not an object", []() -> QCoro::Task<QString> {
             // A field of the wrong type is reported with the expected and the actual kind, here a
             // string where the user object belongs.
             co_return unit(co_await AuthApi::login("138", "1234"));
         },
         data(R"({"session_token":"tk","user_info":"x"})"), "POST", "/auth/login", {},
         R"({"phone":"138","code":"1234"})", "fail:数据解析失败: \"data.user_info\": expected object, got string"},
        {"loginWithPassword", []() -> QCoro::Task<QString> {
             // The reply has the same shape as for a login by code, but the path differs and the
             // body carries password in place of code.
             auto r = co_await AuthApi::loginWithPassword("138", "pw");
             co_return r ? r.data().token : failText(r);
         },
         data(R"({"session_token":"tk","user_info":)" + kUser + "}"), "POST", "/auth/login/password", {},
         R"({"phone":"138","password":"pw"})", "tk"},
        {"register", []() -> QCoro::Task<QString> {
             auto r = co_await AuthApi::registerAccount("138", "1234", "pw");
             co_return r ? r.data().token : failText(r);
         },
         data(R"({"session_token":"tk","user_info":)" + kUser + "}"), "POST", "/auth/register", {},
         R"({"phone":"138","code":"1234","password":"pw"})", "tk"},
        {"resetPassword", []() -> QCoro::Task<QString> {
             // The third argument travels as new_password, not as the password key that register
             // uses.
             co_return unit(co_await AuthApi::resetPassword("138", "1234", "new"));
         },
         CannedReply::envelope(), "POST", "/auth/password/reset", {}, R"({"phone":"138","code":"1234","new_password":"new"})",
         "ok"},
        {"logout", []() -> QCoro::Task<QString> { co_return unit(co_await AuthApi::logout()); },
         CannedReply::envelope(), "POST", "/auth/logout", {}, "", "ok"},
        {"fetchUserProfile", []() -> QCoro::Task<QString> {
             // A GET carries no body. The empty expected body also makes endpoint() skip its
             // Content-Type check.
             auto r = co_await AuthApi::fetchUserProfile();
             co_return r ? r.data().accid : failText(r);
         },
         data(kUser), "GET", "/user/me", {}, "", "a1"},
        {"getImToken", []() -> QCoro::Task<QString> {
             // The call unwraps the reply, so the result is the bare string found under
             // data.token.
             auto r = co_await AuthApi::getImToken();
             co_return r ? r.data() : failText(r);
         },
         data(R"({"token":"im-tk"})"), "GET", "/auth/imtoken", {}, "", "im-tk"},

        // UserApi
        {"getUserProfile encodes the id", []() -> QCoro::Task<QString> {
             // The id must remain one path segment: the slash becomes %2F and the space %20. The
             // reply holds just a nickname, and that is enough for success.
             auto r = co_await UserApi::getUserProfile("a/b c");
             co_return r ? r.data().nickname : failText(r);
         },
         data(R"({"nickname":"N"})"), "GET", "/user/profile/accid/a%2Fb%20c", {}, "", "N"},
        {"batchProfile null", []() -> QCoro::Task<QString> {
             // Null data counts as an empty result, so the size is 0 rather than a failure.
             auto r = co_await UserApi::batchProfile(QStringList() << "a" << "b");
             co_return r ? QString::number(r.data().size()) : failText(r);
         },
         data("null"), "POST", "/users/batch-profile", {}, R"({"accids":["a","b"]})", "0"},
        {"batchProfile array", []() -> QCoro::Task<QString> {
             // Unlike null, an array is refused even when it is empty, because the profiles must
             // come as an object.
             co_return unit(co_await UserApi::batchProfile(QStringList(QStringLiteral("a"))));
         },
         data("[]"), "POST", "/users/batch-profile", {}, R"({"accids":["a"]})",
         "fail:数据解析失败: data: expected object, got array"},
        {"updateProfile", []() -> QCoro::Task<QString> {
             // The object given is what goes out, so a field that isn't put in it isn't sent.
             co_return unit(co_await UserApi::updateProfile(one("sign", QStringLiteral("hello"))));
         },
         CannedReply::envelope(), "POST", "/user/profile/update", {}, R"({"sign":"hello"})", "ok"},
        {"selectRole", []() -> QCoro::Task<QString> { co_return unit(co_await UserApi::selectRole(UserRole::merchant)); },
         CannedReply::envelope(), "POST", "/auth/role/select", {}, R"({"role":2})", "ok"},
        {"adminBanUser", []() -> QCoro::Task<QString> { co_return unit(co_await UserApi::adminBanUser("u")); },
         CannedReply::envelope(), "POST", "/admin/user/ban", {}, R"({"accid":"u"})", "ok"},
        {"adminUnbanUser", []() -> QCoro::Task<QString> { co_return unit(co_await UserApi::adminUnbanUser("u")); },
         CannedReply::envelope(), "POST", "/admin/user/unban", {}, R"({"accid":"u"})", "ok"},
        {"updateVanityNumberByAdmin", []() -> QCoro::Task<QString> {
             // The first number belongs in the path and the second in the body; different values
             // make a swap visible.
             co_return unit(co_await UserApi::updateVanityNumberByAdmin(42, 8888));
         },
         CannedReply::envelope(), "POST", "/admin/user/42/vanity", {}, R"({"vanity_number":8888})", "ok"},

        // WalletApi
        {"getWalletInfo", []() -> QCoro::Task<QString> {
             // The server sends the balance as text. It is read as a number and printed back here,
             // giving 12.5.
             auto r = co_await WalletApi::getWalletInfo();
             co_return r ? QString::number(r.data().balance) : failText(r);
         },
         data(R"({"balance":"12.5"})"), "GET", "/wallet/info", {}, "", "12.5"},
        {"getWalletInfo letters", []() -> QCoro::Task<QString> { co_return unit(co_await WalletApi::getWalletInfo()); },
         data(R"({"balance":"abc"})"), "GET", "/wallet/info", {}, "",
         "fail:数据格式错误: \"wallet.balance\": not a number: \"abc\""},
        {"adminRecharge text balance", []() -> QCoro::Task<QString> {
             // The amount goes out as a JSON number, unlike order amounts, which travel as text
             // with two decimals. The balance in the reply is text again.
             auto r = co_await WalletApi::adminRecharge(7, 10.5);
             co_return r ? QString::number(r.data()) : failText(r);
         },
         data(R"({"balance":"10.5"})"), "POST", "/admin/wallet/recharge", {}, R"({"user_id":7,"amount":10.5})", "10.5"},
        {"adminRecharge absent balance", []() -> QCoro::Task<QString> {
             // An absent balance reads as 0 instead of failing, unlike the missing login token
             // above. The whole amount is written as 3, without decimals.
             auto r = co_await WalletApi::adminRecharge(7, 3);
             co_return r ? QString::number(r.data()) : failText(r);
         },
         data("{}"), "POST", "/admin/wallet/recharge", {}, R"({"user_id":7,"amount":3})", "0"},

        // ComplaintApi
        {"complaint", []() -> QCoro::Task<QString> {
             // OrderedJson keeps the keys in the order they were added, which the byte comparison
             // relies on. QJsonObject sorts its keys and would put content first.
             OrderedJson c;
             c.add("target_type", "user").add("target_id", "u1").add("content", "x").add("images", QJsonArray() << QStringLiteral("/a.png"));
             co_return unit(co_await ComplaintApi::submit(c));
         },
         CannedReply::envelope(), "POST", "/complaints", {},
         R"({"target_type":"user","target_id":"u1","content":"x","images":["/a.png"]})", "ok"},

        // OrderApi
        {"createOrder", []() -> QCoro::Task<QString> {
             // Money is passed in whole cents: 10000 goes out as "100.00" and 0 as "0.00", so a
             // zero deposit is still sent.
             co_return orderSummary(co_await OrderApi::createOrder("t1", 10000, 0, "2024-05-01", "rm", "key-1"));
         },
         data(kOrder), "POST", "/orders/create", {},
         R"({"tid":"t1","amount":"100.00","deposit":"0.00","deadline":"2024-05-01","remark":"rm","idempotency_key":"key-1"})",
         "order:O1/2"},
        {"modifyOrder remark only", []() -> QCoro::Task<QString> {
             // Each std::nullopt leaves its key out of the body, so an unchanged field isn't
             // mentioned to the server.
             co_return optOrderSummary(co_await OrderApi::modifyOrder("O1", std::nullopt, std::nullopt, std::nullopt, "new"));
         },
         data(kOrder), "PUT", "/orders/O1", {}, R"({"remark":"new"})", "order:O1"},
        {"modifyOrder nothing", []() -> QCoro::Task<QString> {
             // With no changes the body is still an empty object, not an empty string. Null data
             // is a success without an order.
             co_return optOrderSummary(co_await OrderApi::modifyOrder("O1"));
         },
         data("null"), "PUT", "/orders/O1", {}, "{}", "none"},
        {"modifyOrder all", []() -> QCoro::Task<QString> {
             // Covers the other end: with every argument given, all four keys go out, and 9950 and
             // 100 cents become "99.50" and "1.00".
             co_return optOrderSummary(co_await OrderApi::modifyOrder("O1", 9950, 100, "d2", "r2"));
         },
         data("null"), "PUT", "/orders/O1", {}, R"({"amount":"99.50","deposit":"1.00","deadline":"d2","remark":"r2"})",
         "none"},
        {"confirmModification null data", []() -> QCoro::Task<QString> {
             // Null data is accepted here and gives "none"; handleAcceptance below treats the same
             // answer as a failure.
             co_return optOrderSummary(co_await OrderApi::confirmModification("O1", false));
         },
         data("null"), "POST", "/orders/O1/confirm", {}, R"({"accept":false})", "none"},
        {"requestAcceptance", []() -> QCoro::Task<QString> {
             // The path says it all, so the POST goes out with an empty body rather than {}.
             co_return orderSummary(co_await OrderApi::requestAcceptance("O1"));
         },
         data(kOrder), "POST", "/orders/O1/request-acceptance", {}, "", "order:O1/2"},
        {"handleAcceptance null data", []() -> QCoro::Task<QString> {
             // This call must return an order, so null data is a failure even with code 0.
             co_return orderSummary(co_await OrderApi::handleAcceptance("O1", true));
         },
         data("null"), "POST", "/orders/O1/handle-acceptance", {}, R"({"accept":true})",
         "fail:数据解析失败: order: expected object, got null"},
        {"cancelOrder", []() -> QCoro::Task<QString> { co_return orderSummary(co_await OrderApi::cancelOrder("O1")); },
         data(kOrder), "POST", "/orders/O1/cancel", {}, "", "order:O1/2"},
        {"getOrderByNo encodes", []() -> QCoro::Task<QString> {
             // The dots stay and each slash becomes %2F, so the text remains a single segment
             // after by-no and can't lead to another endpoint.
             co_return orderSummary(co_await OrderApi::getOrderByNo("../friends/requests/5/handle"));
         },
         data(kOrder), "GET", "/orders/by-no/..%2Ffriends%2Frequests%2F5%2Fhandle", {}, "", "order:O1/2"},
        {"completePayment", []() -> QCoro::Task<QString> {
             // The middle amount is std::nullopt and leaves no key behind; 500 and 9500 cents
             // become "5.00" and "95.00".
             co_return orderSummary(co_await OrderApi::completePayment("O1", 500, std::nullopt, 9500));
         },
         data(kOrder), "POST", "/orders/O1/complete-payment", {}, R"({"fee":"5.00","merchant_settlement":"95.00"})",
         "order:O1/2"},
        {"arbitrate", []() -> QCoro::Task<QString> {
             // Less than one unit keeps its leading zero and both decimals: 50 cents go out as
             // "0.50".
             co_return orderSummary(co_await OrderApi::arbitrate("O1", 50, 9950));
         },
         data(kOrder), "POST", "/orders/O1/arbitrate", {}, R"({"fee":"0.50","player_amount":"99.50"})", "order:O1/2"},
        {"submitReview", []() -> QCoro::Task<QString> { co_return unit(co_await OrderApi::submitReview("O1", 5)); },
         CannedReply::envelope(), "POST", "/reviews", {}, R"({"orderNo":"O1","rating":5})", "ok"},
        {"markInterested", []() -> QCoro::Task<QString> {
             OrderedJson b;
             b.add("group_tid", "g").add("merchant_accid", "m").add("msg_text", "hi");
             co_return unit(co_await OrderApi::markInterested(b));
         },
         CannedReply::envelope(), "POST", "/orders/mark_interested", {},
         R"({"group_tid":"g","merchant_accid":"m","msg_text":"hi"})", "ok"},
        {"getActiveConversations null", []() -> QCoro::Task<QString> {
             // Null data reads as an empty list, so the count is 0.
             auto r = co_await OrderApi::getActiveConversations();
             co_return r ? QString::number(r.data().size()) : failText(r);
         },
         data("null"), "GET", "/orders/active-conversations", {}, "", "0"},
        {"getActiveConversations object", []() -> QCoro::Task<QString> {
             // An empty object isn't taken for an empty list; the message names the kind that was
             // expected.
             co_return unit(co_await OrderApi::getActiveConversations());
         },
         data("{}"), "GET", "/orders/active-conversations", {}, "", "fail:数据解析失败: data: expected array, got object"},

        // ContactApi and ContactRepository
        {"sendFriendRequest null data", []() -> QCoro::Task<QString> {
             // Goes through the repository, whose result is a text to show. With null data it is
             // the fixed sentence expected below.
             auto r = co_await ContactRepository::instance().sendFriendRequest("u2");
             co_return r ? r.data() : failText(r);
         },
         data("null"), "POST", "/friends/request", {}, R"({"to_accid":"u2"})", "好友申请已发送"},
        {"searchByVanityNumber null", []() -> QCoro::Task<QString> {
             // Finding nobody is a success with an empty optional, not a failure. The number
             // travels in the query, so the body stays empty.
             auto r = co_await ContactApi::searchByVanityNumber("8888");
             co_return r ? (r.data() ? QStringLiteral("user") : QStringLiteral("none")) : failText(r);
         },
         data("null"), "GET", "/friends/search", {{"vanity_number", "8888"}}, "", "none"},
        {"searchByVanityNumber array", []() -> QCoro::Task<QString> {
             // An array is refused even when empty: the reply must be one user object or null.
             co_return unit(co_await ContactApi::searchByVanityNumber("8888"));
         },
         data("[]"), "GET", "/friends/search", {{"vanity_number", "8888"}}, "",
         "fail:数据解析失败: data: expected object, got array"},
        {"getAllFriends", []() -> QCoro::Task<QString> {
             // Shows the count and the first friend's initial. The reply gives no initial, and #
             // is expected in its place, hence "1#". value(0) returns a default entry for an empty
             // list instead of going out of range.
             auto r = co_await ContactRepository::instance().getAllFriends();
             co_return r ? QString::number(r.data().size()) + r.data().value(0).nameInitial : failText(r);
         },
         data(R"({"friends":[{"accid":"f1"}]})"), "GET", "/friends/list", {{"limit", "10000"}}, "", "1#"},
        {"getFriendList first page", []() -> QCoro::Task<QString> {
             // Without a cursor the parameter is left out altogether, not sent empty. The result
             // joins hasMore as 1 with the next cursor, giving 1c2.
             auto r = co_await ContactApi::getFriendList();
             co_return r ? QString::number(r.data().hasMore) + r.data().nextCursor.value_or("-") : failText(r);
         },
         data(R"({"friends":[],"has_more":true,"next_cursor":"c2"})"), "GET", "/friends/list", {{"limit", "30"}}, "",
         "1c2"},
        {"getFriendList with cursor", []() -> QCoro::Task<QString> {
             // The & in the cursor must be escaped, or it would start another parameter and the
             // query comparison would fail. The reply lacks has_more and next_cursor, which read
             // as false and none, hence "0-".
             auto r = co_await ContactApi::getFriendList(QStringLiteral("c&1"));
             co_return r ? QString::number(r.data().hasMore) + r.data().nextCursor.value_or("-") : failText(r);
         },
         data(R"({"friends":[]})"), "GET", "/friends/list", {{"limit", "30"}, {"cursor", "c&1"}}, "", "0-"},
        {"getFriendRequests", []() -> QCoro::Task<QString> {
             // The reply has no total, which reads as 0 and isn't worked out from the list, so one
             // item gives 1/0.
             auto r = co_await ContactApi::getFriendRequests(3);
             co_return r ? QString::number(r.data().items.size()) + "/" + QString::number(r.data().total) : failText(r);
         },
         data(R"({"list":[{"id":1}]})"), "GET", "/friends/requests", {{"page", "3"}, {"page_size", "20"}}, "", "1/0"},
        {"getUnreadRequestCount", []() -> QCoro::Task<QString> {
             auto r = co_await ContactApi::getUnreadRequestCount();
             co_return r ? QString::number(r.data()) : failText(r);
         },
         data(R"({"count":4})"), "GET", "/friends/requests/unread-count", {}, "", "4"},
        {"handleFriendRequest", []() -> QCoro::Task<QString> {
             // Called without a decision, which goes out as accept: true.
             co_return unit(co_await ContactApi::handleFriendRequest(12));
         },
         CannedReply::envelope(), "POST", "/friends/requests/12/handle", {}, R"({"accept":true})", "ok"},
        {"deleteFriendRequest", []() -> QCoro::Task<QString> {
             // The reply carries an array as its data, and the call still expects success, since
             // nothing is read from it.
             co_return unit(co_await ContactApi::deleteFriendRequest(12));
         },
         CannedReply::envelope(QJsonArray{1}), "DELETE", "/friends/requests/12", {}, "", "ok"},
        {"deleteFriend", []() -> QCoro::Task<QString> { co_return unit(co_await ContactApi::deleteFriend("u 2")); },
         CannedReply::envelope(), "DELETE", "/friends/u%202", {}, "", "ok"},
        {"markNotificationSeen", []() -> QCoro::Task<QString> {
             // The caller passes nothing; the type in the body is filled in by the call itself.
             co_return unit(co_await ContactApi::markNotificationSeen());
         },
         CannedReply::envelope(), "POST", "/notifications/mark-seen", {}, R"({"type":"friend_request"})", "ok"},
        {"getTeamInfo null", []() -> QCoro::Task<QString> {
             // Null data means the user has no team, which is a success with an empty optional.
             auto r = co_await ContactApi::getTeamInfo();
             co_return r ? (r.data() ? r.data()->name : QStringLiteral("none")) : failText(r);
         },
         data("null"), "GET", "/merchant-team/info", {}, "", "none"},
        {"getTeamInfo", []() -> QCoro::Task<QString> {
             // The name is sent as raw UTF-8 bytes and must come back as the same character.
             auto r = co_await ContactApi::getTeamInfo();
             co_return r ? (r.data() ? r.data()->name : QStringLiteral("none")) : failText(r);
         },
         data(R"({"name":"队"})"), "GET", "/merchant-team/info", {}, "", "队"},
        {"inviteTeamMember", []() -> QCoro::Task<QString> { co_return unit(co_await ContactApi::inviteTeamMember("u")); },
         CannedReply::envelope(), "POST", "/merchant-team/invite", {}, R"({"accid":"u"})", "ok"},
        {"removeTeamMember", []() -> QCoro::Task<QString> { co_return unit(co_await ContactApi::removeTeamMember("u")); },
         CannedReply::envelope(), "POST", "/merchant-team/remove", {}, R"({"accid":"u"})", "ok"},
        {"leaveTeam", []() -> QCoro::Task<QString> { co_return unit(co_await ContactApi::leaveTeam()); },
         CannedReply::envelope(), "POST", "/merchant-team/leave", {}, "", "ok"},
        {"searchMerchantByVanityNumber", []() -> QCoro::Task<QString> {
             // This search answers with a list of matches, while the friend search above answers
             // with one user or null.
             auto r = co_await ContactApi::searchMerchantByVanityNumber("1");
             co_return r ? QString::number(r.data().size()) : failText(r);
         },
         data(R"([{"accid":"a"},{"accid":"b"}])"), "GET", "/merchant-team/search", {{"vanity_number", "1"}}, "", "2"},
        {"searchMerchantByVanityNumber bad element", []() -> QCoro::Task<QString> {
             // One bad element fails the whole list instead of being dropped. Positions count from
             // 0, so the number in second place is reported as data[1].
             co_return unit(co_await ContactApi::searchMerchantByVanityNumber("1"));
         },
         data(R"([{"accid":"a"},3])"), "GET", "/merchant-team/search", {{"vanity_number", "1"}}, "",
         "fail:数据解析失败: data[1]: expected object, got number"},
        {"getTeamInviteStatus", []() -> QCoro::Task<QString> {
             auto r = co_await ContactApi::getTeamInviteStatus(9);
             co_return r ? QString::number(r.data()) : failText(r);
         },
         data(R"({"status":1})"), "GET", "/merchant-team/invite/status", {{"invite_id", "9"}}, "", "1"},
        {"handleTeamInvite", []() -> QCoro::Task<QString> {
             // Passes false on purpose: together with the true sent for a friend request, it shows
             // that the flag isn't fixed.
             co_return unit(co_await ContactApi::handleTeamInvite(9, false));
         },
         CannedReply::envelope(), "POST", "/merchant-team/invite/handle", {}, R"({"invite_id":9,"accept":false})", "ok"},

        // GroupApi
        {"createGroup null data", []() -> QCoro::Task<QString> {
             // Null data gives an empty group id through the repository. The brackets make that
             // visible as [] and keep it apart from a failure.
             auto r = co_await ContactRepository::instance().createGroup("g", 1, QStringList() << "a" << "b");
             co_return r ? "[" + r.data() + "]" : failText(r);
         },
         data("null"), "POST", "/groups/create", {}, R"({"name":"g","group_type":1,"member_accids":["a","b"]})", "[]"},
        {"createGroup", []() -> QCoro::Task<QString> {
             // An empty member list still goes out as an empty array; the key isn't left out.
             auto r = co_await GroupApi::createGroup("g", 2, QStringList{});
             co_return r ? r.data() : failText(r);
         },
         data(R"({"tid":"t9"})"), "POST", "/groups/create", {}, R"({"name":"g","group_type":2,"member_accids":[]})", "t9"},
        {"getGroupList", []() -> QCoro::Task<QString> {
             // The argument is the offset. The group type and the limit are added by the call, and
             // the query must keep this order.
             auto r = co_await GroupApi::getGroupList(60);
             co_return r ? QString::number(r.data().size()) : failText(r);
         },
         data(R"({"groups":[{"tid":"t"}]})"), "GET", "/groups/list",
         {{"group_type", "2"}, {"offset", "60"}, {"limit", "30"}}, "", "1"},
        {"getByTid", []() -> QCoro::Task<QString> {
             // The group comes back as plain JSON, so the row looks up the name itself.
             auto r = co_await GroupApi::getByTid("t1");
             co_return r ? r.data().value("name").toString() : failText(r);
         },
         data(R"({"name":"G"})"), "GET", "/groups/tid/t1", {}, "", "G"},
        {"updateGroup", []() -> QCoro::Task<QString> {
             co_return unit(co_await GroupApi::updateGroup("t1", one("scrolling", true)));
         },
         CannedReply::envelope(), "PUT", "/groups/t1", {}, R"({"scrolling":true})", "ok"},
        {"inviteMembers", []() -> QCoro::Task<QString> {
             // Members are named here by numeric id, while createGroup sends accid strings.
             co_return unit(co_await GroupApi::inviteMembers("t1", QList<qint64>() << 3 << 4));
         },
         CannedReply::envelope(), "POST", "/groups/t1/invite", {}, R"({"member_ids":[3,4]})", "ok"},
        {"searchUser", []() -> QCoro::Task<QString> {
             // A user object with nothing but an id is enough to count as found.
             auto r = co_await GroupApi::searchUser("t1", "77");
             co_return r ? (r.data() ? QStringLiteral("user") : QStringLiteral("none")) : failText(r);
         },
         data(R"({"id":1})"), "GET", "/groups/t1/search-user", {{"vanity_number", "77"}}, "", "user"},
        {"applyToJoin", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::applyToJoin("t1")); },
         CannedReply::envelope(), "POST", "/groups/t1/apply", {}, R"({"reason":"通过群邀请卡片申请加入"})", "ok"},
        {"transferOwner", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::transferOwner("t1", "b")); },
         CannedReply::envelope(), "POST", "/groups/t1/transfer-owner", {}, R"({"new_owner_accid":"b"})", "ok"},
        {"addAdmin", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::addAdmin("t1", "b")); },
         CannedReply::envelope(), "POST", "/groups/t1/admin/add", {}, R"({"accid":"b"})", "ok"},
        {"removeAdmin", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::removeAdmin("t1", "b")); },
         CannedReply::envelope(), "POST", "/groups/t1/admin/remove", {}, R"({"accid":"b"})", "ok"},
        {"kickMember", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::kickMember("t1", "b")); },
         CannedReply::envelope(), "POST", "/groups/t1/kick", {}, R"({"accid":"b"})", "ok"},
        {"muteMember", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::muteMember("t1", "b", true)); },
         CannedReply::envelope(), "POST", "/groups/t1/mute-member", {}, R"({"accid":"b","mute":true})", "ok"},
        {"muteAll", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::muteAll("t1", false)); },
         CannedReply::envelope(), "POST", "/groups/t1/mute-all", {}, R"({"mute":false})", "ok"},
        {"leaveGroup", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::leaveGroup("t1")); },
         CannedReply::envelope(), "POST", "/groups/t1/leave", {}, "", "ok"},
        {"dismissGroup", []() -> QCoro::Task<QString> { co_return unit(co_await GroupApi::dismissGroup("t1")); },
         CannedReply::envelope(), "POST", "/groups/t1/dismiss", {}, "", "ok"},
        {"deleteMessageForAll encodes the key", []() -> QCoro::Task<QString> {
             // The pipes in the key become %7C in the path, while the message id goes into the
             // body unchanged.
             co_return unit(co_await GroupApi::deleteMessageForAll("u1|2|t1", "srv-9"));
         },
         CannedReply::envelope(), "POST", "/groups/u1%7C2%7Ct1/delete-message", {}, R"({"message_server_id":"srv-9"})",
         "ok"},

        // BlacklistApi
        {"blacklist add", []() -> QCoro::Task<QString> { co_return unit(co_await BlacklistApi::add("u")); },
         CannedReply::envelope(), "POST", "/blacklist/add", {}, R"({"accid":"u"})", "ok"},
        {"blacklist remove", []() -> QCoro::Task<QString> { co_return unit(co_await BlacklistApi::remove("u")); },
         CannedReply::envelope(), "POST", "/blacklist/remove", {}, R"({"accid":"u"})", "ok"},
    };
    return c;
}

} // namespace

class TestApiEndpoints : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced by init() before each test, so count() and last() speak of the current test alone.
    std::unique_ptr<RecordingServer> m_server;

private slots:
    void initTestCase()
    {
        // Storage is closed first and then opened on a file in the temporary folder, with a fake
        // token protector, so the tests don't work on the user's own preferences. The protector
        // must be in place before initAt() opens the file.
        StorageService::instance().close();
        configureBackendAccess();
        StorageService::instance().setTokenProtector(std::make_unique<test_support::FakeTokenProtector>());
        await(StorageService::instance().initAt(m_dir.filePath(QStringLiteral("prefs.ini"))));
    }
    void init()
    {
        m_server = std::make_unique<RecordingServer>();
        QVERIFY(m_server->start());
        // Done after start(), so the client gets the address of the running server. Without the
        // reset it would go on using the previous test's server.
        HttpClient::reset({m_server->apiBaseUrl(), QStringLiteral("salt"), 30000});
    }
    void cleanup() { m_server.reset(); }

    void endpoint_data()
    {
        // Qt Test runs endpoint() once for each row added here. Passing the index instead of the
        // Case means that Case needs no meta-type registration, and the row name shows which call
        // failed.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(cases().size()); ++i)
            QTest::newRow(cases()[i].name) << i;
    }
    void endpoint()
    {
        QFETCH(int, index);
        const Case &c = cases()[index];
        // The reply must be queued before the call is started, because the request is answered
        // while await() runs.
        m_server->enqueue(c.reply);
        const QString result = await(c.call());
        // One call must make one request; this catches a retry or an extra request behind the
        // caller's back.
        QCOMPARE(m_server->count(), 1);
        const auto req = m_server->last();
        QCOMPARE(req.method, c.method);
        QCOMPARE(req.apiPath(), c.path);
        auto query = req.query();
        // The client adds six parameters of its own, five in front and _sign at the end. The size
        // is checked first because last() must not be called on an empty list.
        QVERIFY(query.size() >= 6);
        QCOMPARE(query.last().first, QStringLiteral("_sign"));
        // Cuts out the part between the client's own parameters: with one caller parameter the
        // size is 7 and mid(5, 1) returns it; with none the size is 6 and mid(5, 0) is empty.
        const QList<std::pair<QString, QString>> callers = query.mid(5, query.size() - 6);
        QCOMPARE(callers, c.query);
        QCOMPARE(req.body, c.body);
        // A request without a body has no content type to check.
        if (!c.body.isEmpty())
            QCOMPARE(req.header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(result, c.expected);
    }

    void uploadSendsOneFilePart()
    {
        QTemporaryDir dir;
        // The quotes and the non-ASCII letter are there to exercise the escaping of the file name
        // in the form header.
        const QString path = dir.filePath(QStringLiteral("图 \"1\".png"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PNGDATA");
        // Closed before the upload, so that buffered bytes are on disk when the file is read.
        f.close();
        m_server->enqueue(data(R"({"url":"/uploads/a.png","name":"a.png","size":7,"md5":"x"})"));
        const auto image = await(UploadRepository::instance().uploadImage(path));
        QVERIFY(image);
        QCOMPARE(image->url, QStringLiteral("/uploads/a.png"));
        // The reply has no width, which reads as 0 and doesn't fail the upload.
        QCOMPARE(image->width, 0);
        const auto req = m_server->last();
        QCOMPARE(req.apiPath(), QByteArray("/upload/image"));
        // Compares just the start, because the boundary that follows isn't fixed by the test.
        QVERIFY(req.header("Content-Type")->startsWith("multipart/form-data"));
        // A raw quote would end the quoted file name early, so each one becomes %22. The letter
        // stays as UTF-8 bytes.
        QVERIFY(req.body.contains("name=\"file\"; filename=\"" + QString::fromUtf8("图 %221%22.png").toUtf8() + "\""));
        QVERIFY(req.body.contains("PNGDATA"));
    }

    void uploadOfAMissingFileSendsNothing()
    {
        // A file that can't be read ends the call before a request is made, so the server's count
        // below stays at 0.
        const auto r = await(UploadApi::uploadDoc(m_dir.filePath(QStringLiteral("gone.pdf"))));
        QVERIFY(r.message().startsWith(QStringLiteral("文件读取失败: ")));
        QCOMPARE(m_server->count(), 0);
        // The repository reports the same failure as an empty result, without the message.
        QVERIFY(!await(UploadRepository::instance().uploadDoc(m_dir.filePath(QStringLiteral("gone.pdf")))));
    }

    void uploadRepositoryFailuresAndBadPayloadsGiveNone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.pdf"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF");
        f.close();
        // Three answers in turn for the same file: an error code, a payload with a size that isn't
        // a number, and a good one. The first two both give an empty result, so a caller can't
        // tell them apart; the third shows that earlier failures don't stick.
        m_server->enqueue(CannedReply::envelope({}, 5, QStringLiteral("不行")));
        QVERIFY(!await(UploadRepository::instance().uploadDoc(path)));
        m_server->enqueue(data(R"({"size":"big"})"));
        QVERIFY(!await(UploadRepository::instance().uploadDoc(path)));
        m_server->enqueue(data(R"({"url":"/d.pdf","size":4})"));
        const auto doc = await(UploadRepository::instance().uploadDoc(path));
        QVERIFY(doc);
        QCOMPARE(doc->size, 4);
    }

    void uploadAvatarReadsTheUrl()
    {
        MultipartForm form;
        // The file part is built in memory from field name, file name, bytes and content type, so
        // no file on disk is needed.
        form.files.append({QStringLiteral("file"), QStringLiteral("a.jpg"), QByteArray("JPEG"), "image/jpeg"});
        m_server->enqueue(data(R"({"url":"/u/av.jpg"})"));
        const auto r = await(UserApi::uploadAvatar(form));
        QCOMPARE(r.data(), QStringLiteral("/u/av.jpg"));
        QCOMPARE(m_server->last().apiPath(), QByteArray("/user/avatar/upload"));
    }

    void teamRepositoryThrowsTheServersMessage()
    {
        // Where the upload repository returns an empty result, this one throws, carrying the
        // server's message and code.
        m_server->enqueue(CannedReply::envelope({}, 2001, QStringLiteral("无权修改")));
        // Needed because the comparisons sit in the catch block: if nothing were thrown they would
        // be skipped and the test would pass.
        bool thrown = false;
        try {
            await(TeamRepository::instance().updateGroup(QStringLiteral("t1"), QJsonObject{{"name", "x"}}));
        } catch (const AppException &e) {
            thrown = true;
            QCOMPARE(e.message(), QStringLiteral("无权修改"));
            // toString() adds a prefix, while message() is the server's text alone.
            QCOMPARE(e.toString(), QStringLiteral("Exception: 无权修改"));
            QCOMPARE(e.code(), std::optional<int>(2001));
        }
        QVERIFY(thrown);
        // The same call with a good reply must return normally; an exception here would leave the
        // test function.
        m_server->enqueue(CannedReply::envelope());
        await(TeamRepository::instance().updateGroup(QStringLiteral("t1"), QJsonObject{{"name", "x"}}));
        QCOMPARE(m_server->last().method, QByteArray("PUT"));
    }

    void moneyText_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        // Values are whole cents, so 10000 stands for 100.00.
        QTest::newRow("100") << qint64(10000) << "100.00";
        QTest::newRow("99.5") << qint64(9950) << "99.50";
        QTest::newRow("0") << qint64(0) << "0.00";
        // The sign belongs once in front: -320 is -3.20, where formatting quotient and remainder
        // separately would give -3.-20.
        QTest::newRow("negative") << qint64(-320) << "-3.20";
        QTest::newRow("large") << qint64(123456789) << "1234567.89";
        // The cents need padding to two digits: 1 splits into 0 and 1, and without the padding it
        // would read 0.1.
        QTest::newRow("one cent") << qint64(1) << "0.01";
    }
    void moneyText()
    {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(OrderApi::moneyText(value), text);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a source
// file, not in a header.
PEXO_TEST_GUILESS_MAIN(TestApiEndpoints)
#include "test_api_endpoints.moc"
