#pragma once

// The colours and sizes of the message history: the list, its rows, bubbles and contents.

#include "ui/theme.h"

#include <QtGlobal>

namespace history_style {

// Text on bubbles
// The chat page's background, behind the rows.
constexpr quint32 kListBackground = theme::kPaleFill;
constexpr quint32 kOwnText = theme::kWhite;
constexpr quint32 kOtherText = theme::kBlack;
constexpr quint32 kOwnSelection = 0x3DFFFFFF;
constexpr quint32 kOtherSelection = theme::withAlpha(theme::kAccent, 0x44);
constexpr quint32 kMention = theme::kAccent;
constexpr quint32 kLink = theme::kAccent;
// Quote boxes and bars on an own (accent) bubble
constexpr quint32 kOwnTint = 0x26FFFFFF;
constexpr quint32 kOwnBar = theme::kWhite70;
constexpr quint32 kOwnQuoteText = theme::kWhite70;
constexpr quint32 kMeta = theme::kTextMeta;
constexpr quint32 kQuoteBox = theme::kPaleFill;
constexpr quint32 kIntentBar = theme::kOrderBlue;
constexpr quint32 kIntentTint = theme::withAlpha(kIntentBar, 0x0F);

// File and picture contents
constexpr quint32 kFileBox = theme::kCardFill;
constexpr quint32 kFileBorder = theme::kBorderLight;
constexpr quint32 kFileName = theme::kTextCaption;
constexpr quint32 kImagePlaceholder = theme::kDivider;

// Rows
constexpr quint32 kSystemText = theme::kTextFaint;
constexpr quint32 kSystemBox = theme::kDividerLight;
constexpr quint32 kNameGrey = theme::kTextFaint;
constexpr quint32 kOfficialGold = 0xFFD4A136;
constexpr quint32 kBadgeText = theme::kWhite;
constexpr quint32 kBadgeBorder = theme::kBlack12;
constexpr quint32 kAvatarFill = 0xFFE8E8E8;
constexpr quint32 kSendFailed = theme::kDanger;

// Bubbles
constexpr quint32 kOwnBubble = theme::kAccent;
constexpr quint32 kOtherBubble = theme::kWhite;
constexpr quint32 kHighlightBubble = theme::kBlack12;
constexpr quint32 kBubbleBorder = 0x30000000;

// Invitation cards
constexpr quint32 kCardBorder = theme::kDivider;
constexpr quint32 kCardDivider = theme::kDividerLight;
constexpr quint32 kCardText = theme::kTextSecondary;
constexpr quint32 kCardLink = theme::kAccent;

// The forward dialog
constexpr quint32 kForwardStrip = kFileBox;
constexpr quint32 kForwardRowHover = kFileBox;
constexpr quint32 kForwardListFill = theme::kWhite;
constexpr quint32 kForwardGroupIcon = theme::kGreyLight;
constexpr quint32 kForwardSearchIcon = theme::kSearchIcon;

// The list
constexpr quint32 kLoadingGrey = theme::kLoadingDots;
constexpr quint32 kPillFill = theme::withAlpha(theme::kAccent, 0xE6);
constexpr quint32 kPillText = theme::kWhite;
constexpr quint32 kPillShadow = 0x32000000;

// Sizes (pixels)
constexpr int kNameFont = 12;
constexpr int kTimeFont = 11;
constexpr int kBadgeFont = 9;
constexpr int kSystemFont = 12;
constexpr int kBadgeRadius = 5;
constexpr int kBadgePadX = 6; // with the indent a bordered label gives its text
constexpr int kBadgePadY = 1;
constexpr int kSystemBoxRadius = 4;
constexpr int kAvatarRadius = 4;
constexpr int kBubbleRadius = 15;
constexpr int kCardWidth = 260;
constexpr int kCardRadius = 12;
constexpr int kPillFont = 13;
constexpr int kPillRadius = 20;
constexpr int kPillPadH = 16;
constexpr int kPillPadV = 8;

} // namespace history_style
