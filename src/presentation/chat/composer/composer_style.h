#pragma once

// The composer's colours and sizes, one namespace per part; the palette is the theme's.

#include "ui/theme.h"

#include <QRgb>

namespace composer_style {

// The bar: heights, toolbar, send button, quote bar, drop overlay.
namespace bar {
constexpr int kBaseHeight = 170;
constexpr int kMaxHeight = 370;
constexpr int kMaxExtra = 200;
constexpr int kFieldBase = 96;
constexpr int kQuoteBar = 30;
constexpr int kPreviewBar = 97;
constexpr int kDisabledHeight = 48;
constexpr int kHandleHeight = 8;
constexpr int kToolbarHeight = 45;
constexpr int kToolButton = 30;
constexpr int kToolIcon = 20;
constexpr int kToolRingRadius = 6;
constexpr int kCloseQuoteButton = 20;
constexpr int kOrderIcon = 16;
constexpr int kBottomSpace = 12;
constexpr int kSendW = 80;
constexpr int kSendH = 32;
constexpr int kSidePad = 12;
constexpr int kMinTextBox = 40;
constexpr int kDisabledPx = 13;
constexpr int kQuotePx = 12;
constexpr int kDropCardW = 220;
constexpr int kDropCardH = 72;
constexpr int kDropIcon = 28;
constexpr int kDropPx = 13;
constexpr QRgb kLine = theme::kBorder;
constexpr QRgb kDisabledText = theme::kTextFaint;
constexpr QRgb kIconColor = theme::kTextSecondary;
constexpr QRgb kAccent = theme::kAccent;
constexpr QRgb kAccentHover = 0xFF1A75FF;
constexpr QRgb kQuoteBg = theme::kPaleFill;
constexpr QRgb kQuoteText = 0xFF555555;
constexpr QRgb kOverlayTint = theme::withAlpha(theme::kAccent, 0x1A);
constexpr QRgb kDropText = theme::kTextDark;
constexpr QRgb kDropShadow = 0x19000000; // black at 10 %, under the drop card
} // namespace bar

// The text field.
namespace field {
constexpr QRgb kMentionColor = theme::kAccent;
constexpr QRgb kSelectionColor = 0xFFCCE0FF;
constexpr QRgb kTextColor = theme::kTextPrimary;
constexpr int kFontPx = 14;
constexpr int kCursorWidth = 2;
constexpr int kDocumentMargin = 4;
} // namespace field

// The rows of pending images and documents.
namespace previews {
constexpr int kBarHeight = bar::kPreviewBar;
constexpr int kThumb = 70;
constexpr int kTileW = 200;
constexpr int kTileH = 70;
constexpr int kSideMargin = 16;
constexpr int kVMargin = 8;
constexpr int kGap = 8;
constexpr int kRadius = 8;
constexpr int kCloseSize = 18;
constexpr int kDocIcon = 40;
constexpr QRgb kThumbBorder = theme::kBorderLight;
constexpr QRgb kTileFill = theme::kInputFill;
constexpr QRgb kTileBorder = theme::kBorder;
constexpr QRgb kCloseFill = theme::kBlack70;
constexpr QRgb kNameColor = theme::kTextPrimary;
constexpr QRgb kMetaColor = theme::kTextFaint;
} // namespace previews

// The emoji picker.
namespace emoji {
constexpr int kArrowW = 20;
constexpr int kArrowH = 10;
constexpr int kBoxRadius = 8;
constexpr int kBoxMargin = 8;
constexpr int kGridMargin = 16;
constexpr int kGap = 12;
constexpr int kEmojiPx = 24;
constexpr int kShadowBlur = 12;
constexpr int kShadowAlpha = 40;
} // namespace emoji

// The text menu of the field.
namespace menu {
constexpr int kMinWidth = 80;
constexpr int kMaxWidth = 120;
constexpr int kRowPadH = 16;
constexpr int kRowHeight = 40;
constexpr int kDivider = 1;
constexpr int kRadius = 8;
constexpr int kLabelPx = 13;
constexpr QRgb kOutline = theme::kBorderLight;
constexpr QRgb kDividerColor = theme::kDividerLight;
constexpr QRgb kHoverBg = theme::kAccent;
constexpr QRgb kLabel = theme::kTextPrimary;
constexpr int kShadowBlur = 16;
constexpr int kShadowAlpha = 51; // 20 %
} // namespace menu

// The mention picker.
namespace mention {
constexpr int kPad = 4;
constexpr int kAvatar = 32;
constexpr int kRowInset = 12;
constexpr int kNamePx = 14;
constexpr int kRadius = 8;
constexpr int kGapAboveField = 8;
constexpr QRgb kOutline = theme::kPaneLine;
constexpr QRgb kAllCircle = theme::kAccent;
constexpr QRgb kAvatarBg = 0xFFD9E6FF;
constexpr QRgb kAvatarText = theme::kAccent;
constexpr QRgb kNameColor = theme::kTextPrimary;
constexpr QRgb kSpinner = theme::kTextFaint;
constexpr int kShadowAlpha = 40;
} // namespace mention

// The tile colour of each document kind: the composer's pending documents and the file
// cards of messages.
namespace documents {
constexpr QRgb kText = 0xFF5B8FF9;
constexpr QRgb kWord = 0xFF2B579A;
constexpr QRgb kExcel = 0xFF217346;
constexpr QRgb kPowerpoint = 0xFFD24726;
constexpr QRgb kPdf = 0xFFE53935;
constexpr QRgb kCsv = 0xFF43A047;
constexpr QRgb kOther = theme::kGreyDark;
} // namespace documents

} // namespace composer_style
