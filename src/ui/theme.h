#pragma once

// The client's shared palette and fonts. A colour that more than one feature shows lives
// here, once; a feature's own colours sit in its style header, which refers to these.

#include <QColor>
#include <QFont>
#include <QStringList>

namespace theme {

inline QColor argb(quint32 v) { return QColor::fromRgba(v); }

// The same colour at another opacity (0 to 255): tints, shadows, "at 10 % opacity".
constexpr quint32 withAlpha(quint32 v, int alpha) { return quint32(alpha) << 24 | (v & 0x00FFFFFF); }

// Accent and text
constexpr quint32 kAccent = 0xFF0066FF;
constexpr quint32 kAccentLight = 0xFFE6F0FF;
constexpr quint32 kTextPrimary = 0xFF1F1F1F;
constexpr quint32 kTextDark = 0xFF333333;      // notes and the drop card's text
constexpr quint32 kTextSecondary = 0xFF666666;
constexpr quint32 kTextMuted = 0xFF8C8C8C;     // slogans, hints, a profile's secondary lines
constexpr quint32 kTextFaint = 0xFF999999;     // system lines, counters, the unknown status and role
constexpr quint32 kTextHint = 0xFFAAAAAA;
constexpr quint32 kTextCaption = 0xFF1D2129;
constexpr quint32 kTextNeutral = 0xFF4E5969;   // quiet labels of the order screens and tags
constexpr quint32 kTextMeta = 0xFF86909C;      // details, file sizes, previews, the order figures' icons
constexpr quint32 kGrey = 0xFF9E9E9E;
constexpr quint32 kGreyDark = 0xFF757575;
constexpr quint32 kGreyLight = 0xFFBDBDBD;     // disabled and muted marks, placeholders, offline
constexpr quint32 kGreyPale = 0xFFDDDDDD;      // switch tracks, tile borders, a missing picture
constexpr quint32 kBlack = 0xFF000000;

// Surfaces and lines
constexpr quint32 kWhite = 0xFFFFFFFF;
constexpr quint32 kPageBackground = 0xFFF0F4FA; // the light grey-blue of the sign-in pages
constexpr quint32 kInputFill = 0xFFF5F6F8;
constexpr quint32 kInputHint = 0xFFB0B0B0;      // the hints of the sign-in fields
constexpr quint32 kPaleFill = 0xFFF5F5F5;       // quote and note boxes, the chat's background
constexpr quint32 kPanelFill = 0xFFF7F8FA;      // side panes, balance rows, order fields
constexpr quint32 kNeutralFill = 0xFFF2F3F5;    // order buttons' fill, role tags
constexpr quint32 kCardFill = 0xFFF5F7FA;       // file cards, the forward strip, hovered rows
constexpr quint32 kDivider = 0xFFEEEEEE;        // dividers, and the light grey of circles and tags
constexpr quint32 kDividerLight = 0xFFF0F0F0;   // inside cards and menus, the system line's box
constexpr quint32 kPaneLine = 0xFFE5E5E5;       // between the chat page's panes, around its panel and pickers
constexpr quint32 kBorder = 0xFFE6E6E6;
constexpr quint32 kBorderLight = 0xFFE0E0E0;
constexpr quint32 kBorderNeutral = 0xFFE5E6EB;  // the order screens' borders, the empty stars
constexpr quint32 kRail = 0xFF2E2E2E;
constexpr quint32 kLoadingDots = 0xFFCCCCCC;    // a list's loading dots
constexpr quint32 kSearchIcon = 0xFFC0C0C0;     // the icons of search fields

// Black and white at an opacity
constexpr quint32 kBlack12 = 0x1F000000;  // selected rows, a highlighted bubble, thin marks
constexpr quint32 kBlack54 = 0x8A000000;  // the dim under layers, captions
constexpr quint32 kBlack70 = 0xB3000000;  // the remove marks on pictures
constexpr quint32 kWhite70 = 0xB3FFFFFF;  // quote bars and texts on an own bubble, the cropper's lines
constexpr quint32 kWhite80 = 0xCCFFFFFF;  // the focus ring on the dark rail

// States
constexpr quint32 kDanger = 0xFFF44336;   // default "red" of confirmations and errors
constexpr quint32 kDangerLight = 0xFFFFF1F0;
constexpr quint32 kDot = 0xFFFF4D4F;      // unread and update dots
constexpr quint32 kSuccess = 0xFF52C41A;  // success notices
constexpr quint32 kBlue = 0xFF2196F3;     // the toolkit's standard blue: pinned rows, switches
constexpr quint32 kOrange = 0xFFFF8800;   // statuses waiting on someone, the announcement
constexpr quint32 kOrderBlue = 0xFF165DFF; // the order screens' buttons and the intent message
constexpr quint32 kNoticeDefault = 0xFF323232;

// The account roles' badges
constexpr quint32 kRolePlayer = 0xFFFF6700;
constexpr quint32 kRoleMerchant = 0xFF28A745;
constexpr quint32 kRoleService = 0xFF8A2BE2;
constexpr quint32 kRoleAdmin = kAccent;
constexpr quint32 kRoleGuest = kTextFaint;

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
