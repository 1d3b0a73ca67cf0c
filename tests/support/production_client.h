#pragma once

// The production services pointed at an in-process devserver: backend access, preferences with
// a fake token protector under dir, the composition root's wiring and the IM link. What the
// devserver suites need before they sign in through AuthService.

#include <QString>

namespace test_support {

class DevServerFixture;

void wireProductionClient(DevServerFixture &server, const QString &dir);

} // namespace test_support
