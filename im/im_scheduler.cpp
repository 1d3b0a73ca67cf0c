#include "im_scheduler.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace im {

namespace {

class SystemScheduler final : public Scheduler {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    void singleShot(int delayMs, QObject *context, std::function<void()> fn) override
    {
        QTimer::singleShot(std::max(0, delayMs), context, std::move(fn));
    }
};

} // namespace

std::shared_ptr<Scheduler> systemScheduler()
{
    static auto s = std::make_shared<SystemScheduler>();
    return s;
}

int defaultReconnectDelay(int attempt)
{
    const int shift = std::clamp(attempt - 1, 0, 3);
    return std::min(2000, 250 << shift);
}

} // namespace im
