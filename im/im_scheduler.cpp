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
        // Stopped when the context goes, so it never wakes the loop for nothing (QTimer::singleShot's
        // timer still fires at its time, only to find the context gone). Not the context's child:
        // fn may end the context, which must not delete the timer inside its own signal.
        auto *timer = new QTimer();
        timer->setSingleShot(true);
        const QPointer<QObject> alive(context);
        if (context)
            QObject::connect(context, &QObject::destroyed, timer, [timer] {
                timer->stop();
                timer->deleteLater();
            });
        QObject::connect(timer, &QTimer::timeout, timer, [timer, alive, free = !context, fn = std::move(fn)] {
            timer->deleteLater();
            if (free || alive)
                fn();
        });
        timer->start(std::max(0, delayMs));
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
