/*
 * Holds the one pointer through which contact screens reach their services, and the offline set
 * used while nothing is installed. In that set the backend calls end in failure with one shared
 * message, an exception or an empty result, so a screen can go through its error paths without a
 * server. The account id and role are read from the current user at each call and not kept.
 */
#include "presentation/contact/contact_services.h"



namespace {

// Not owned; null means instance() hands out the offline set.
ContactServices *g_installed = nullptr;

} // namespace

ContactBackend ContactBackend::unavailable()
{
    ContactBackend b;
    // Captured by value below, since the lambdas outlive this function inside the returned
    // backend.
    const QString why = QStringLiteral("请求失败，请稍后重试");
    b.getFriendList = [why](std::optional<QString>) -> Call<FriendListPage> { co_return Result<FriendListPage>::failure(why); };
    b.getAllFriends = [why]() -> Call<QList<FriendItem>> { co_return Result<QList<FriendItem>>::failure(why); };
    b.getFriendRequests = [why](int) -> Call<FriendRequestPage> { co_return Result<FriendRequestPage>::failure(why); };
    b.handleFriendRequest = [why](qint64) -> Call<Unit> { co_return Result<Unit>::failure(why); };
    b.deleteFriendRequest = [why](qint64) -> Call<Unit> { co_return Result<Unit>::failure(why); };
    b.getUnreadRequestCount = [why]() -> Call<int> { co_return Result<int>::failure(why); };
    b.searchByVanityNumber = [why](QString) -> Call<std::optional<QJsonObject>> {
        co_return Result<std::optional<QJsonObject>>::failure(why);
    };
    b.sendFriendRequest = [why](QString) -> Call<QString> { co_return Result<QString>::failure(why); };
    b.getGroupList = [why](int) -> Call<QJsonArray> { co_return Result<QJsonArray>::failure(why); };
    b.createGroup = [why](QString, int, QStringList) -> Call<QString> { co_return Result<QString>::failure(why); };
    b.searchGroupUser = [why](QString, QString) -> Call<std::optional<QJsonObject>> {
        co_return Result<std::optional<QJsonObject>>::failure(why);
    };
    b.inviteGroupMembers = [why](QString, QList<qint64>) -> Call<Unit> { co_return Result<Unit>::failure(why); };
    // This call has no Result to carry an error, so failure is thrown. The co_return after the
    // throw makes the lambda a coroutine: the exception is kept in the task and reaches the caller
    // at co_await, not at the call.
    b.updateGroup = [why](QString, OrderedJson) -> QCoro::Task<void> {
        throw AppException(why);
        co_return;
    };
    b.getTeamInfo = [why]() -> Call<std::optional<TeamInfo>> { co_return Result<std::optional<TeamInfo>>::failure(why); };
    b.inviteTeamMember = [why](QString) -> Call<Unit> { co_return Result<Unit>::failure(why); };
    b.removeTeamMember = [why](QString) -> Call<Unit> { co_return Result<Unit>::failure(why); };
    b.leaveTeam = [why]() -> Call<Unit> { co_return Result<Unit>::failure(why); };
    b.searchMerchantByVanityNumber = [why](QString) -> Call<QList<QJsonObject>> {
        co_return Result<QList<QJsonObject>>::failure(why);
    };
    // An upload reports failure as an empty optional, so there is no message to pass on.
    b.uploadImage = [](QString) -> QCoro::Task<std::optional<UploadImage>> { co_return std::nullopt; };
    b.submitComplaint = [why](OrderedJson) -> Call<Unit> { co_return Result<Unit>::failure(why); };
    return b;
}

ContactServices ContactServices::offline()
{
    ContactServices s;
    s.backend = ContactBackend::unavailable();
    // With no user, ownAccountId() gives an empty string and currentRole() gives guest.
    s.currentUser = [] { return std::optional<User>(); };
    s.jumpToConversation = [](QWidget *, QString) -> QCoro::Task<> { co_return; };
    s.openUserProfile = [](QWidget *, QString) -> QCoro::Task<> { co_return; };
    s.pickImage = [](QWidget *) { return std::optional<QString>(); };
    return s;
}

// A reference taken before install() keeps pointing at the offline set; only later calls see the
// installed one.
ContactServices &ContactServices::instance()
{
    if (g_installed)
        return *g_installed;
    // Until the composition root installs the real services, screens run without a backend.
    static ContactServices none = offline();
    return none;
}

// Keeps the bare pointer, so the object must live as long as it is installed; null brings the
// offline set back.
void ContactServices::install(ContactServices *services)
{
    g_installed = services;
}

QString ContactServices::ownAccountId() const
{
    // Calling an empty std::function throws, so an unset currentUser counts as nobody signed in.
    const auto user = currentUser ? currentUser() : std::nullopt;
    return user ? user->accid : QString();
}

UserRole ContactServices::currentRole() const
{
    const auto user = currentUser ? currentUser() : std::nullopt;
    return user ? user->role : UserRole::guest;
}
