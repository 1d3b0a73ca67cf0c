#pragma once

// The colours of the sign-in pages and the account state pages, on top of the shared
// palette.

#include "ui/theme.h"

namespace auth_style {

constexpr quint32 kBackground = theme::kPageBackground;
constexpr quint32 kMutedText = theme::kTextMuted; // the slogan, hints
constexpr quint32 kFormText = 0xFF888888;      // the agreement line, form links
constexpr quint32 kLine = theme::kGreyLight;    // separators, the agreement box
constexpr quint32 kDivider = theme::kDivider;
constexpr quint32 kGreyBorder = theme::kBorderLight;
constexpr quint32 kGreyIcon = theme::kGrey;
constexpr quint32 kGreyCircle = theme::kPaleFill;
constexpr quint32 kBanned = theme::kDanger;

} // namespace auth_style
