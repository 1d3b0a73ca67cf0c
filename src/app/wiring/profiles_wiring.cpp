#include "app/wiring/profiles_wiring.h"

#include "dialog/profile_services.h"
#include "service/auth/auth_service.h"
#include "service/biz/user_profile_service.h"

namespace wiring {

void wireProfiles()
{
    ProfileServices::setAccountPorts(
        {[] { return AuthService::instance().currentUser(); }, [] { return AuthService::instance().user(); },
         [](QString v) { return UserProfileService::instance().updateNickname(std::move(v)); },
         [](QString v) { return UserProfileService::instance().updateSign(std::move(v)); },
         [](QString p) { return UserProfileService::instance().uploadAndUpdateAvatar(std::move(p)); }});
}

} // namespace wiring
