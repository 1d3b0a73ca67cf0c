/*
 * Points the process-wide services at a local test server and builds the feature set that chat
 * pages need. wireProductionClient sets up HTTP first, then storage, then the service wiring, and
 * last the IM options, which NimService keeps for a later sign-in. startDemoWorld runs it against
 * a freshly started server. chatPageFeatures is separate: it joins the caller's conversations to
 * the real composer and order ports, with contact services that fail at once.
 */
#include "production_client.h"

#include "recording_server.h"
#include "await_task.h"
#include "devserver_fixture.h"

#include "api/api_config.h"
#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "app/composition_root.h"
#include "app/wiring/history_composer_wiring.h"
#include "app/wiring/orders_wiring.h"
#include "presentation/app_features.h"
#include "service/storage_service.h"

#include <QDir>
#include <QLoggingCategory>
#include <QUrl>

namespace test_support {

namespace {

template <class T>
using Call = ContactBackend::Call<T>;

// Every call fails at once and nobody is signed in: contact screens shown without a backend.
ContactServices offlineContactServices()
{
    ContactServices s;
    ContactBackend &b = s.backend;
    // Each lambda holds its own copy of the text, because the lambdas live on after this function
    // returns.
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
    // A void task has no Result to carry the failure, so this call throws instead. The unreachable
    // co_return is what makes the lambda a coroutine; without it the exception would leave the
    // call itself and not surface when the task is awaited.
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
    // An upload reports failure as an empty optional, so there is no text to pass on.
    b.uploadImage = [](QString) -> QCoro::Task<std::optional<UploadImage>> { co_return std::nullopt; };
    b.submitComplaint = [why](OrderedJson) -> Call<Unit> { co_return Result<Unit>::failure(why); };
    s.currentUser = [] { return std::optional<User>(); };
    s.jumpToConversation = [](QWidget *, QString) -> QCoro::Task<> { co_return; };
    s.openUserProfile = [](QWidget *, QString) -> QCoro::Task<> { co_return; };
    s.pickImage = [](QWidget *) { return std::optional<QString>(); };
    return s;
}

} // namespace

void wireProductionClient(DevServerFixture &server, const QString &dir)
{
    // Only the address and the timeout are replaced; the other settings stay as built.
    ApiConfig api = ApiConfig::fromBuildSettings();
    api.baseUrl = server.apiBaseUrl();
    api.timeoutMs = 5000;
    HttpClient::reset(api);
    StorageService &storage = StorageService::instance();
    // The storage singleton may still be open from an earlier test. It is closed before it gets
    // the fake protector and a new prefs.ini, and is initialised before the services are wired.
    storage.close();
    storage.setTokenProtector(std::make_unique<FakeTokenProtector>());
    await(storage.initAt(QDir(dir).filePath(QStringLiteral("prefs.ini"))));
    composition::wireServices();
    im::InitOptions options = NimService::defaultInitOptions();
    options.sdkRootDir = QDir(dir).filePath(QStringLiteral("im"));
    // The port is read here, once, so the server must already be listening.
    options.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.server().port()));
    NimService::instance().setInitOptions(options);
}

std::unique_ptr<DevServerFixture> startDemoWorld(const QString &dir)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    auto config = DevServerFixture::defaultConfig();
    config.seed = QStringLiteral("demo");
    auto server = std::make_unique<DevServerFixture>(config);
    // After a failed start the singletons are left as they were, with no address of a dead server
    // in them.
    if (server->started())
        wireProductionClient(*server, dir);
    return server;
}

std::shared_ptr<const AppFeatures> chatPageFeatures(ConversationEnv &env)
{
    auto features = std::make_shared<AppFeatures>();
    features->conversations = &env;
    // AppFeatures keeps a plain pointer to this object, so it is static to outlive the returned
    // features. It is built on the first call and shared by later ones.
    static ContactServices offline = offlineContactServices();
    features->contacts = &offline;
    features->messageList = [] { return ChatMessageListEnv{}; };
    features->composer = wiring::composerServices;
    features->orderBloc = wiring::orderBlocPorts;
    features->orderStatusBar = wiring::orderStatusBarPorts;
    return features;
}

// Each call makes its own AppFeatures, yet all of them point to the same offline contact services.
PexoAppBlocs graphFedBlocs(ConversationEnv &env)
{
    PexoAppBlocs blocs;
    blocs.setFeatures(chatPageFeatures(env));
    return blocs;
}

} // namespace test_support
