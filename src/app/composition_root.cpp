/*
 * Connects the client's single-instance services to each other through callbacks, so that they
 * need not know one another. wireServices() runs the steps in a fixed order, once per process.
 * homeServices() separately supplies the home page's adapters.
 */
#include "app/composition_root.h"

#include "api/http_client.h"
#include "app/app_home_services.h"
#include "app/nim_service_defaults.h"
#include "app/wiring/profiles_wiring.h"
#include "app/wiring/updates_wiring.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/user_profile_service.h"

namespace composition {

void wireBackendAccess()
{
    HttpClient::setSignOutHandler([] { AuthService::instance().logoutDetached(); });
    configureBackendAccess();
}

void wireIm() { configureNimServiceDefaults(); }

void wireBusinessCache()
{
    BizDataProvider::configureDefaults();
    AuthCacheHooks hooks;
    hooks.clearAllOnlineStatusSubscription = [] { return BizDataProvider::instance().clearAllOnlineStatusSubscription(); };
    // clear() is a plain call but the hook must return a task, so a coroutine wraps it. The lambda
    // captures nothing, so the coroutine does not depend on the closure staying alive.
    hooks.clear = []() -> QCoro::Task<> {
        BizDataProvider::instance().clear();
        co_return;
    };
    hooks.seedCurrentUser = [](const User &user) { BizDataProvider::instance().seedCurrentUser(user); };
    hooks.init = [] { BizDataProvider::instance().init(); };
    AuthService::instance().setCacheHooks(std::move(hooks));
    // Fields are told apart by argument position: a nickname goes second, an avatar third after
    // one nullopt, and a signature fourth after two.
    UserProfileService::instance().setCacheUpdater([](const QString &accid, ProfileField field, const QString &value) {
        auto &cache = BizDataProvider::instance();
        switch (field) {
        case ProfileField::nickname:
            cache.updateUserField(accid, value);
            break;
        case ProfileField::avatar:
            cache.updateUserField(accid, std::nullopt, value);
            break;
        case ProfileField::sign:
            cache.updateUserField(accid, std::nullopt, std::nullopt, value);
            break;
        }
    });
}

void wireServices()
{
    // The graph wires on its construction and start-up asks again: once is the wiring.
    static bool wired = false;
    if (wired)
        return;
    // Set before the steps run, so a nested call during the wiring returns at once. The flag has
    // no lock, so calls must not race.
    wired = true;
    wireBackendAccess();
    wireIm();
    wireBusinessCache();
    wiring::wireUpdates();
    ProfileServices::install(wiring::profileServices());
}

HomeServices homeServices()
{
    // Static, so the adapters outlast each HomeServices returned, and repeated calls share the
    // same objects.
    static AppSignInState signIn;
    static AppAccountActions account;
    static AppSoundPreference sound;
    static AppHomeDialogs dialogs;
    static AppTipSound tipSound;
    static AppConversations conversations;
    static AppFriendRequests friendRequests;
    return HomeServices{signIn, account, sound, dialogs, tipSound, conversations, friendRequests};
}

} // namespace composition
