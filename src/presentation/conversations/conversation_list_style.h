/*
 * Fixed measures and colours for painting the conversation list, with literal colours written as
 * 0xAARRGGBB; the row delegate derives its geometry from the row values, so several of them have
 * to be changed together.
 */
#pragma once

// Colours and sizes of the conversation list: the pane, its rows and its search bar.

#include "ui/theme.h"

#include <QtGlobal>

namespace conversation_list {
// The pane under the list (the chat page paints it too): rows are painted opaque on it.
constexpr quint32 kBackground = 0xFFF7F7F7;
constexpr int kLoadingTop = 32;
constexpr qreal kDotSize = 6;
constexpr qreal kDotSpacing = 4;
constexpr quint32 kDotColor = theme::kLoadingDots;
constexpr quint32 kEmptyColor = theme::kGrey;
constexpr quint32 kNotFoundColor = theme::kGreyLight;
constexpr int kNotFoundPx = 12;
constexpr int kNotFoundInset = 8;
constexpr int kEmptyPx = 13;
constexpr qint64 kScrollDebounceMs = 150;
constexpr int kScrollToTopMs = 300;
constexpr int kMenuWidth = 105;
constexpr quint32 kMenuDivider = theme::kBlack12;
} // namespace conversation_list

namespace conversation_row {
// preloadRange in conversation_list_format.h has 58 as its own default row height, so the two
// numbers have to stay equal.
constexpr int kRowHeight = 58;
// The box stands 8 px from the row's top and bottom, (58 - 42) / 2, and the avatar 5 px inside the
// box, (42 - 32) / 2.
constexpr int kAvatarBox = 42;
constexpr int kAvatarSize = 32;
constexpr int kAvatarRadius = 4;
constexpr int kLeftPad = 10;
constexpr int kRightPad = 12;
constexpr int kTextGap = 8;
constexpr int kBadgeMin = 16;
// Half of kBadgeMin, which rounds the badge's ends fully: a circle at 16 px, a pill when wider.
constexpr int kBadgeRadius = 8;
constexpr int kPinBarWidth = 2;
constexpr int kPinBarInset = 2;
constexpr int kPinBarVInset = 4;
// The keyboard's focus ring around the current row.
constexpr int kFocusInset = 2;
constexpr int kFocusRadius = 6;
constexpr int kMuteIcon = 14;
constexpr quint32 kSelected = theme::kBlack12;
// Alpha 0x14 is 20 of 255, about 8 % black over the pane; a row that is also selected gets
// kSelected instead.
constexpr quint32 kPinned = 0x14000000;
constexpr quint32 kPinBar = theme::kBlue;
constexpr quint32 kBadge = theme::kDanger;
constexpr quint32 kName = theme::kTextPrimary;
constexpr quint32 kTime = theme::kGrey;
constexpr quint32 kPreview = theme::kGreyDark;
constexpr quint32 kMention = theme::kAccent;
constexpr quint32 kMuted = theme::kGreyLight;
constexpr quint32 kOfficial = 0xFFE040FB;
// About 4 % black, painted only on a row that is neither selected nor pinned.
constexpr quint32 kHover = 0x0A000000;
// Painted text and chips.
constexpr int kNamePx = 14;
constexpr int kTimePx = 12;
constexpr int kLinePx = 12;
constexpr int kBadgePx = 10;
constexpr int kChipPx = 10;
constexpr int kChipHPad = 4;
constexpr int kChipHeight = 16;
constexpr int kChipGap = 4;
constexpr int kChipRadius = 3;
constexpr int kBadgeHPad = 4;
constexpr int kNameTop = 11;
// The name line runs from 11 to 29, kNameTop plus kChipHeight + 2, which leaves 3 px above this
// one.
constexpr int kLineTop = 32;
} // namespace conversation_row

namespace search_bar {
constexpr int kFieldHeight = 30;
constexpr int kIconBox = 30;
constexpr int kIcon = 16;
constexpr int kAddIcon = 18;
// Twice this padding and the 18 px icon make 30, the same as kFieldHeight.
constexpr int kAddPadding = 6;
constexpr int kAddGap = 4;
constexpr int kMarginH = 10;
constexpr int kMarginTop = 24;
constexpr int kMarginBottom = 12;
constexpr int kFieldRadius = 6;
constexpr int kAddRadius = 4;
constexpr int kHintPx = 12;
constexpr int kTextPx = 13;
constexpr quint32 kFill = 0xFFEBEBEB;
constexpr quint32 kIconColor = theme::kSearchIcon;
constexpr quint32 kAccent = theme::kAccent;
constexpr int kCaretWidth = 1;
constexpr int kCaretHeight = 14;
constexpr quint32 kAddIconColor = theme::kBlack54;
// The popover of the add button.
constexpr int kItemHPad = 10;
constexpr int kItemVPad = 9;
constexpr int kItemIcon = 18;
constexpr int kItemGap = 10;
constexpr int kItemPx = 14;
constexpr int kItemRadius = 4;
constexpr int kDividerInset = 8;
constexpr quint32 kItemText = theme::kTextPrimary;
constexpr quint32 kItemHover = theme::kAccent;
constexpr quint32 kDivider = theme::kDivider;
constexpr int kShadowSteps = 6;
} // namespace search_bar
