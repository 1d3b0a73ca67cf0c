#pragma once

// The production services pointed at an in-process devserver: backend access, preferences with
// a fake token protector under dir, the composition root's wiring and the IM link. What the
// devserver suites need before they sign in through AuthService.

#include "presentation/pexo_app_blocs.h"

#include <QString>

#include <memory>

struct AppFeatures;

namespace test_support {

class DevServerFixture;

void wireProductionClient(DevServerFixture &server, const QString &dir);
// A devserver with the demo world and the production client wired against it (quiet debug log);
// check started() on the result.
std::unique_ptr<DevServerFixture> startDemoWorld(const QString &dir);

// The graph's composer and order ports for suites that build chat pages in their own
// conversations' world (env, which outlives the pages); the message lists keep an empty world.
std::shared_ptr<const AppFeatures> chatPageFeatures(ConversationEnv &env);
// The state holders with those ports.
PexoAppBlocs graphFedBlocs(ConversationEnv &env);

} // namespace test_support
