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
constexpr QRgb kDisabledText = 0xFF999999;
constexpr QRgb kIconColor = theme::kTextSecondary;
constexpr QRgb kAccent = theme::kAccent;
constexpr QRgb kAccentHover = 0xFF1A75FF;
constexpr QRgb kQuoteBg = 0xFFF5F5F5;
constexpr QRgb kQuoteText = 0xFF555555;
constexpr QRgb kOverlayTint = (theme::kAccent & 0x00FFFFFF) | 0x1A000000;
constexpr QRgb kDropText = 0xFF333333;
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
constexpr QRgb kCloseFill = 0xB3000000;
constexpr QRgb kNameColor = theme::kTextPrimary;
constexpr QRgb kMetaColor = 0xFF999999;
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
constexpr QRgb kBorder = theme::kBorderLight;
constexpr QRgb kDividerColor = 0xFFF0F0F0;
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
constexpr QRgb kBorder = 0xFFE5E5E5;
constexpr QRgb kAllCircle = theme::kAccent;
constexpr QRgb kAvatarBg = 0xFFD9E6FF;
constexpr QRgb kAvatarText = theme::kAccent;
constexpr QRgb kNameColor = theme::kTextPrimary;
constexpr QRgb kSpinner = 0xFF999999;
} // namespace mention

} // namespace composer_style
