#pragma once

// The colours of the order screens (the headers above a team chat, the status bar, the
// intent button and the order dialogs), on top of the shared palette.

#include "ui/theme.h"

namespace order_style {

// Actions and states.
constexpr quint32 kPrimary = theme::kOrderBlue;  // buttons and links
constexpr quint32 kPrimaryBorder = 0xFFBEDAFF;
constexpr quint32 kPrimaryLight = 0xFFE8F3FF;
constexpr quint32 kRed = 0xFFF53F3F;             // errors, changed figures, "驳回"
constexpr quint32 kRedLight = 0xFFFFECE8;
constexpr quint32 kWarning = 0xFFFF7D00;         // overdue, "申请接单"
constexpr quint32 kSettling = 0xFF14C9C9;
constexpr quint32 kInProgress = theme::kBlue;
constexpr quint32 kAttention = 0xFFFF5252;
constexpr quint32 kRating = 0xFF4080FF;

// The status colours of the badges and the conversation list's chips.
constexpr quint32 kStatusUnknown = theme::kTextFaint;
constexpr quint32 kStatusWaiting = theme::kOrange; // pending confirmation, acceptance
constexpr quint32 kStatusArbitration = 0xFFFA541C;

// The tint of each status header, behind its theme colour.
constexpr quint32 kInProgressBack = kPrimaryLight;
constexpr quint32 kPendingBack = 0xFFFFF7E6;
constexpr quint32 kArbitrationBack = theme::kDangerLight;
constexpr quint32 kSettlementBack = 0xFFE8FFFB;
constexpr quint32 kCompletedBack = 0xFFE8FFEA;
constexpr quint32 kCompleted = 0xFF00B42A;

// Text.
constexpr quint32 kStrongText = theme::kTextCaption;
constexpr quint32 kNeutralText = theme::kTextNeutral;
constexpr quint32 kMetaText = theme::kTextMeta;
constexpr quint32 kCaptionText = theme::kBlack54;
constexpr quint32 kFaintText = 0x61000000;       // 38 % black

// Surfaces and lines.
constexpr quint32 kNeutralBorder = theme::kBorderNeutral;
constexpr quint32 kCancelBorder = theme::withAlpha(theme::kGrey, 0x4D); // grey at 30 %
constexpr quint32 kFill = theme::kNeutralFill;
constexpr quint32 kFieldFill = theme::kPanelFill;
constexpr quint32 kDisabled = 0xFFC9CDD4;
constexpr quint32 kHeaderDivider = 0xFFD9E3F0;
constexpr quint32 kShadow = 0x26000000;          // 15 % black
constexpr quint32 kPopoverText = theme::kBlack;

// The rating stars.
constexpr quint32 kStarGold = 0xFFFFC72E;
constexpr quint32 kStarGrey = kNeutralBorder;

} // namespace order_style
