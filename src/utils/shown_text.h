#pragma once

// Names and file names from other users are shown without the bidirectional controls that
// would let them disguise themselves ("invoice\u202Etxt.exe" drawn as "invoiceexe.txt"), and
// anything from others placed inside a longer line is isolated so it cannot reorder that line.

#include <QString>

namespace utils {

// Without the embedding, override and isolate controls (U+202A to U+202E, U+2066 to U+2069)
// and the direction marks (U+200E, U+200F, U+061C).
QString withoutBidiControls(const QString &text);

// A name or file name as shown on its own: withoutBidiControls.
inline QString shownName(const QString &name)
{
    return withoutBidiControls(name);
}

// The first character of a name as shown (a whole one, also outside the basic plane), for an
// avatar without picture; "?" for a name with none.
QString initialOf(const QString &name);

// Text placed inside a longer line, as written, between U+2068 and U+2069; "" stays "".
QString isolated(const QString &text);

// A name placed inside a longer line: isolated(shownName(name)).
inline QString isolatedName(const QString &name)
{
    return isolated(shownName(name));
}

} // namespace utils
