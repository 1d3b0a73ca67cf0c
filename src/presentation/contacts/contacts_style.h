#pragma once

// The colours of the contacts page, its lists and the contact and group dialogs, on top of
// the shared palette.

#include "ui/theme.h"

namespace contacts_style {

constexpr quint32 kAccent = theme::kAccent;
constexpr quint32 kSuccess = theme::kSuccess;
constexpr quint32 kFailure = theme::kDanger;
constexpr quint32 kUnreadBadge = theme::kDot;
constexpr quint32 kOwner = 0xFFFF6B00;          // the group owner's tag
constexpr quint32 kOwnerTint = theme::withAlpha(kOwner, 0x1A); // behind it, at 10 %

// Text.
constexpr quint32 kGreyText = theme::kGreyDark; // captions, lines, an avatar's initial
constexpr quint32 kTagGrey = theme::kGrey;      // status and member tags
constexpr quint32 kFaintText = theme::kTextFaint; // section letters, hints
constexpr quint32 kDisabled = theme::kGreyLight;  // placeholders, locked rows, chevrons

// Surfaces and lines.
constexpr quint32 kPane = theme::kWhite;
constexpr quint32 kSidePane = theme::kPanelFill;  // the detail side, section letters
constexpr quint32 kHover = theme::kCardFill;
constexpr quint32 kSelected = theme::kAccentLight;
constexpr quint32 kRowBorder = theme::kDividerLight;
constexpr quint32 kCheckBorder = 0xFFD9D9D9;    // check boxes and picture tiles
constexpr quint32 kAvatarFill = theme::kBorderLight;
constexpr quint32 kAvatarFillLight = theme::kDividerLight;
constexpr quint32 kAvatarFillPale = theme::kDivider;
constexpr quint32 kRemoveFill = theme::kBlack70;
constexpr quint32 kTagFill = theme::kDivider;     // a grey tag such as "已加入"

} // namespace contacts_style
