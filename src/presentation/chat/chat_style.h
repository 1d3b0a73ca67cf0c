#pragma once

// The colours of the chat page around the message list and the composer: its panes, the
// header, the announcement bar and the conversation settings panel, one namespace each.

#include "presentation/conversations/conversation_list_style.h"
#include "ui/theme.h"

namespace chat_style {

// The page: the list pane, the detail pane and the line between them.
namespace page {
constexpr quint32 kListBackground = conversation_list::kBackground;
constexpr quint32 kDetailBackground = theme::kPaleFill;
constexpr quint32 kHandleLine = theme::kPaneLine;
constexpr quint32 kPlaceholderColor = theme::kGrey;
constexpr quint32 kPlaceholderIconColor = 0xFFC8C8C8;
} // namespace page

namespace header {
constexpr quint32 kName = theme::kTextPrimary;
constexpr quint32 kGrey = theme::kGrey;
constexpr quint32 kOnline = theme::kSuccess;
constexpr quint32 kOffline = theme::kGreyLight;
constexpr quint32 kToggleOn = theme::kDivider;
constexpr quint32 kToggleIconColor = theme::kTextSecondary;
constexpr quint32 kBottomLine = theme::kPaneLine;
} // namespace header

namespace announcement {
constexpr quint32 kText = theme::kTextPrimary;
constexpr quint32 kIconColor = theme::kOrange;
constexpr quint32 kDivider = theme::kDivider;
} // namespace announcement

// The settings panel and the rows it is built from.
namespace settings {
constexpr quint32 kPanelBorder = theme::kPaneLine;
constexpr quint32 kDividerColor = theme::kBorderLight;
constexpr quint32 kLabel = theme::kTextPrimary;
constexpr quint32 kValue = theme::kTextSecondary;
constexpr quint32 kMoreColor = theme::kTextSecondary;
constexpr quint32 kPencilColor = theme::kTextFaint;
constexpr quint32 kChevronColor = 0xFFBBBBBB;
constexpr quint32 kSwitchOn = theme::kBlue;
constexpr quint32 kSwitchDanger = theme::kDanger;
constexpr quint32 kSwitchTrackOff = theme::kGreyPale;
constexpr quint32 kSwitchThumbOff = 0xFFFAFAFA;
constexpr quint32 kSwitchBorder = 0x28000000; // black at 16 %, around the thumb when off
constexpr quint32 kTileBorder = theme::kGreyPale;
constexpr quint32 kTileIcon = theme::kTextFaint;
constexpr quint32 kDanger = theme::kDanger;
} // namespace settings

} // namespace chat_style
