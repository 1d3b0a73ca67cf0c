/*
 * Prepares text from others for display, by dropping direction controls or by fencing the text in.
 * The initial is taken after the controls are dropped, so a name made only of them gives "?".
 */
#include "utils/shown_text.h"

namespace utils {

namespace {
bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}
} // namespace

QString withoutBidiControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isBidiControl(c))
            out += c;
    return out;
}

QString initialOf(const QString &name)
{
    const QString shown = withoutBidiControls(name);
    if (shown.isEmpty())
        return QStringLiteral("?");
    // A character outside the basic plane takes two UTF-16 units; cutting between them would leave
    // half a character.
    const qsizetype n = shown.size() > 1 && shown.at(0).isHighSurrogate() && shown.at(1).isLowSurrogate() ? 2 : 1;
    return shown.left(n);
}

QString isolated(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Controls inside the text stay, so names should be stripped first, as isolatedName() does.
    return QChar(0x2068) + text + QChar(0x2069);
}

} // namespace utils
