/*
 * Keeps the one installed set of service calls in a function-local static; current() creates an
 * empty set on demand, and reset() ends references obtained earlier.
 */
#include "presentation/profile/profile_services.h"

namespace {

std::optional<ProfileServices> &installed()
{
    static std::optional<ProfileServices> s;
    return s;
}

} // namespace

ProfileServices &ProfileServices::current()
{
    auto &s = installed();
    if (!s)
        s.emplace();
    return *s;
}

void ProfileServices::install(ProfileServices services)
{
    installed() = std::move(services);
}

void ProfileServices::reset()
{
    installed().reset();
}
