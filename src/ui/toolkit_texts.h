#pragma once

// The toolkit's own texts (a field's text menu, stock buttons and dialogs) in the client's
// language, from the translations Qt ships, not Qt's built-in English.

#include <QLocale>

namespace ui {

// The language every text of the client is written in.
QLocale clientLocale();

// Installs Qt's translations for the client's locale into the application, once; false when
// they are not installed on this system (the toolkit then stays in English).
bool useToolkitTexts();

} // namespace ui
