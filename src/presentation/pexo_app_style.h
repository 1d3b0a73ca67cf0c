#pragma once

// The colours of the window frame: its caption buttons.

#include "ui/theme.h"

namespace pexo_app_style {

constexpr quint32 kCloseHover = 0xFFE81123;
constexpr quint32 kOtherHover = 0x20000000; // black at 12.5 %
constexpr quint32 kGlyphColor = theme::kTextCaption;

} // namespace pexo_app_style
