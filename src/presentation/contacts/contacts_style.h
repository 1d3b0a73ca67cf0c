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

// Text.
constexpr quint32 kGreyText = theme::kGreyDark; // captions, lines, an avatar's initial
constexpr quint32 kTagGrey = theme::kGrey;      // status and member tags
constexpr quint32 kFaintText = 0xFF999999;      // section letters, hints
constexpr quint32 kDisabled = 0xFFBDBDBD;       // placeholders, locked rows, chevrons

// Surfaces and lines.
constexpr quint32 kPane = theme::kWhite;
constexpr quint32 kSidePane = 0xFFF7F8FA;       // the detail side, section letters
constexpr quint32 kHover = 0xFFF5F7FA;
constexpr quint32 kSelected = theme::kAccentLight;
constexpr quint32 kRowBorder = 0xFFF0F0F0;
constexpr quint32 kCheckBorder = 0xFFD9D9D9;    // check boxes and picture tiles
constexpr quint32 kAvatarFill = theme::kBorderLight;
constexpr quint32 kAvatarFillLight = 0xFFF0F0F0;
constexpr quint32 kAvatarFillPale = theme::kDivider;
constexpr quint32 kRemoveFill = 0xB3000000;     // black at 70 %

} // namespace contacts_style
