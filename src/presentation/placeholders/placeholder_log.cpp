/*
 * Appends texts to one process-wide list owned by the caller, or drops them while none is set.
 */
#include "presentation/placeholders/placeholder_log.h"

namespace placeholders {
namespace {
QStringList *g_recorder = nullptr;
}

void setRecorder(QStringList *list)
{
    g_recorder = list;
}

void record(const QString &what)
{
    if (g_recorder)
        g_recorder->append(what);
}

} // namespace placeholders
