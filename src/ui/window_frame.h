#pragma once

// What the client's own window frame takes of every page: the caption buttons own the strip at
// the window's top right corner, so no control of a page lies there.

namespace window_frame {

constexpr int kCaptionHeight = 32;
constexpr int kCaptionButtonWidth = 46;
constexpr int kCaptionButtonCount = 3;
constexpr int kCaptionButtonsWidth = kCaptionButtonCount * kCaptionButtonWidth;

} // namespace window_frame
