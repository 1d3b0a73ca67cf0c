#include "utils/loop_turn.h"

#include "utils/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace utils {

namespace {

qint64 g_turnStart = 0;
QPointer<QAbstractEventDispatcher> g_watched;

void newTurn() { g_turnStart = Clock::instance().nowMs(); }

} // namespace

bool LoopTurn::spent(qint64 budgetMs)
{
    auto *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    auto *dispatcher = QAbstractEventDispatcher::instance(app->thread());
    if (dispatcher && dispatcher != g_watched) {
        g_watched = dispatcher;
        // The loop goes to wait at the start of a turn and says it woke at its end.
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, newTurn);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, newTurn);
        newTurn();
    }
    const qint64 now = Clock::instance().nowMs();
    if (now < g_turnStart) // another clock since (a test's)
        g_turnStart = now;
    return now - g_turnStart >= budgetMs;
}

} // namespace utils
