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
#include <QUrl>

namespace test_support {

void wireProductionClient(DevServerFixture &server, const QString &dir)
{
    ApiConfig api = ApiConfig::fromBuildSettings();
    api.baseUrl = server.apiBaseUrl();
    api.timeoutMs = 5000;
    HttpClient::reset(api);
    StorageService &storage = StorageService::instance();
    storage.close();
    storage.setTokenProtector(std::make_unique<FakeTokenProtector>());
    await(storage.initAt(QDir(dir).filePath(QStringLiteral("prefs.ini"))));
    composition::wireServices();
    im::InitOptions options = NimService::defaultInitOptions();
    options.sdkRootDir = QDir(dir).filePath(QStringLiteral("im"));
    options.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.server().port()));
    NimService::instance().setInitOptions(options);
}

std::shared_ptr<const AppFeatures> chatPageFeatures(ConversationEnv &env)
{
    auto features = std::make_shared<AppFeatures>();
    features->conversations = &env;
    features->messageList = [] { return ChatMessageListEnv{}; };
    features->composer = wiring::composerServices;
    features->orderBloc = wiring::orderBlocPorts;
    features->orderStatusBar = wiring::orderStatusBarPorts;
    return features;
}

PexoAppBlocs graphFedBlocs(ConversationEnv &env)
{
    PexoAppBlocs blocs;
    blocs.setFeatures(chatPageFeatures(env));
    return blocs;
}

} // namespace test_support
