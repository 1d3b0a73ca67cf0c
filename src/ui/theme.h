#pragma once

// The client's shared palette and fonts. Views keep their own sizes and local
// colours as constants at the top of their files; what several views share lives here.

#include <QColor>
#include <QFont>
#include <QStringList>

namespace theme {

inline QColor argb(quint32 v) { return QColor::fromRgba(v); }

// Accent and text
constexpr quint32 kAccent = 0xFF0066FF;
constexpr quint32 kAccentLight = 0xFFE6F0FF;
constexpr quint32 kTextPrimary = 0xFF1F1F1F;
constexpr quint32 kTextSecondary = 0xFF666666;
constexpr quint32 kTextHint = 0xFFAAAAAA;
constexpr quint32 kTextCaption = 0xFF1D2129;
constexpr quint32 kGrey = 0xFF9E9E9E;
constexpr quint32 kGreyDark = 0xFF757575;

// Surfaces and lines
constexpr quint32 kWhite = 0xFFFFFFFF;
constexpr quint32 kPageBackground = 0xFFF0F4FA; // the light grey-blue of the sign-in pages
constexpr quint32 kInputFill = 0xFFF5F6F8;
constexpr quint32 kDivider = 0xFFEEEEEE;
constexpr quint32 kBorder = 0xFFE6E6E6;
constexpr quint32 kBorderLight = 0xFFE0E0E0;
constexpr quint32 kRail = 0xFF2E2E2E;

// States
constexpr quint32 kDanger = 0xFFF44336;   // default "red" of confirmations and errors
constexpr quint32 kDot = 0xFFFF4D4F;      // unread and update dots
constexpr quint32 kSuccess = 0xFF52C41A;  // success notices
constexpr quint32 kNoticeDefault = 0xFF323232;

// Font families in order of preference; the CJK fallback is what the machines have.
inline QStringList fontFamilies()
{
    return {QStringLiteral("HarmonyOS Sans SC"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Sans SC"), QStringLiteral("Microsoft YaHei"), QStringLiteral("sans-serif")};
}

// Colour emoji families in order of preference (Windows, macOS, Linux).
inline QStringList emojiFontFamilies()
{
    return {QStringLiteral("Segoe UI Emoji"), QStringLiteral("Apple Color Emoji"), QStringLiteral("Noto Color Emoji")};
}

// The first of fontFamilies() that is installed, looked up once. Handing the whole list to
// every font makes each text look up the missing families through the system again.
QString fontFamily();

// The text family, then the first installed colour emoji family: without it the system's
// fallback draws most emoji as black outlines.
QStringList textFamilies();

// Gives the application font textFamilies(), for texts that start from a widget's font.
void applyTextFamilies();

// A font in pixel size (texts ignore the system text scale).
inline QFont font(int pixelSize, int weight = QFont::Normal)
{
    QFont f;
    f.setFamilies(textFamilies());
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// The text family alone, for fixed texts and fields that take no emoji (the sign-in page):
// a font that names the emoji family too makes Qt ask the system for its fallback families
// when the font is first used, twice on the sign-in page's first frame.
inline QFont plainFont(int pixelSize, int weight = QFont::Normal)
{
    QFont f = font(pixelSize, weight);
    f.setFamilies({fontFamily()});
    return f;
}

// The same font with the text family alone.
inline QFont plainFont(QFont f)
{
    f.setFamilies({fontFamily()});
    return f;
}

inline QString cssColor(quint32 v)
{
    return argb(v).name(QColor::HexArgb);
}

} // namespace theme
