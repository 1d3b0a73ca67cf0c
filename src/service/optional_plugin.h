#pragma once

// Parts of the client that pull in large libraries (audio, ZIP) live in plug-ins beside the
// executable and are loaded on first use, so a start that never needs them never maps them.

#include <QString>

class QObject;

namespace optional_plugin {

// The root object of the plug-in baseName ("pexo_tip_sound" loads libpexo_tip_sound.so or
// pexo_tip_sound.dll), loaded once and kept for the run; null when it cannot be loaded,
// with the reason in *why.
QObject *load(const QString &baseName, QString *why);

// Maps the plug-in's library and what it links, without making its root object: for a worker,
// so that a later load() on the GUI thread finds them in place. Does nothing when not found.
void loadAhead(const QString &baseName);

} // namespace optional_plugin
