#pragma once

// Shared test helpers. Fixtures live in their own files next to this one.

#include <QCoreApplication>
#include <QTest>

#include "utils/stream.h"

namespace test_support {

// Lets queued stream deliveries and posted events run.
inline void settle(int rounds = 3)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        utils::DeliveryQueue::flush();
    }
}

} // namespace test_support
