#pragma once

// The colours of the profile card, its edit dialogs, the recharge and the avatar cropper,
// and the sizes more than one of them uses. Shared tones come from the palette.

#include "ui/theme.h"

namespace profile_style {

constexpr quint32 kAccent = theme::kAccent;
constexpr quint32 kMutedText = theme::kTextMuted; // secondary lines, labels, the "更多" button
constexpr quint32 kPlaceholder = 0xFFBFBFBF;   // "暂无签名"
constexpr quint32 kDisabled = theme::kGreyLight; // disabled buttons, the offline dot
constexpr quint32 kFieldBack = theme::kInputFill;
constexpr quint32 kPanelBack = theme::kPanelFill; // balance and registration rows
constexpr quint32 kPromptText = theme::kTextSecondary;
constexpr quint32 kCounterText = theme::kTextFaint;
constexpr quint32 kError = theme::kDanger;

// Presence and role tags.
constexpr quint32 kOnline = 0xFF22C55E;
constexpr quint32 kOnlineBack = 0xFFE8F8EE;
constexpr quint32 kTagBack = theme::kNeutralFill;
constexpr quint32 kTagText = theme::kTextNeutral;

// The avatar's initial when there is no picture.
constexpr quint32 kInitialBack = theme::kBorderNeutral;
constexpr quint32 kInitialText = kMutedText;

// Action colours of the action row and its confirmations.
constexpr quint32 kActionBlack = theme::kBlack;
constexpr quint32 kActionGrey = theme::kGrey;
constexpr quint32 kBanRed = 0xFFC62828;
constexpr quint32 kUnbanGreen = 0xFF4CAF50;
constexpr quint32 kTransferOrange = 0xFFFF5722;

// The cropper's dark surroundings.
constexpr quint32 kCropBar = 0xCC000000;   // black at 80 %
constexpr quint32 kCropDim = theme::kBlack54;
constexpr quint32 kCropLines = theme::kWhite70;

// The wallet glyph of both balance rows.
constexpr int kWalletIcon = 18;

} // namespace profile_style
