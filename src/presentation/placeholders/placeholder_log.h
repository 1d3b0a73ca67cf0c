#pragma once

// Stand-ins for the conversation, message, order and contact subsystems record
// what the shell asks of them, so its fan-outs can be checked in order.

#include <QString>
#include <QStringList>

namespace placeholders {

// Records into list until called again with nullptr.
void setRecorder(QStringList *list);
void record(const QString &what);

} // namespace placeholders
