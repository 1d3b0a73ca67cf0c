#pragma once

// The colours of the home window's rail, menus and account dialogs, on top of the shared
// palette.

#include "ui/focus_mark.h"
#include "ui/theme.h"

namespace home_style {

constexpr quint32 kRail = theme::kRail;
constexpr quint32 kActive = theme::kAccent;
constexpr quint32 kInactive = theme::kGrey;
constexpr quint32 kBadge = theme::kDot;
constexpr quint32 kInitialFill = theme::kDivider;
constexpr quint32 kInitialText = theme::kGrey;
constexpr quint32 kLogout = theme::kDanger;
constexpr quint32 kPhoneBox = theme::kPaleFill;
constexpr quint32 kFocusMark = focus_mark::kOnDarkColor;

} // namespace home_style
