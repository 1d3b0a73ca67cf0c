#pragma once

#include <QString>

// Where a profile dialog was opened from: the own profile, a one-to-one setting, a group.
enum class ProfileContext { self, p2p, group };

inline QString profileContextText(ProfileContext c)
{
    switch (c) {
    case ProfileContext::self: return QStringLiteral("ProfileContext.self");
    case ProfileContext::p2p: return QStringLiteral("ProfileContext.p2p");
    case ProfileContext::group: return QStringLiteral("ProfileContext.group");
    }
    return {};
}
