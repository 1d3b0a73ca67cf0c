#pragma once

// The colours of the order screens (the headers above a team chat, the status bar, the
// intent button and the order dialogs), on top of the shared palette.

#include "ui/theme.h"

namespace order_style {

// Actions and states.
constexpr quint32 kPrimary = 0xFF165DFF;        // buttons and links
constexpr quint32 kPrimaryBorder = 0xFFBEDAFF;
constexpr quint32 kPrimaryLight = 0xFFE8F3FF;
constexpr quint32 kDanger = 0xFFF53F3F;          // errors, changed figures, "驳回"
constexpr quint32 kDangerLight = 0xFFFFECE8;
constexpr quint32 kWarning = 0xFFFF7D00;         // overdue, "申请接单"
constexpr quint32 kSettling = 0xFF14C9C9;
constexpr quint32 kInProgress = 0xFF2196F3;
constexpr quint32 kAttention = 0xFFFF5252;
constexpr quint32 kRating = 0xFF4080FF;

// The tint of each status header, behind its theme colour.
constexpr quint32 kInProgressBack = kPrimaryLight;
constexpr quint32 kPendingBack = 0xFFFFF7E6;
constexpr quint32 kArbitrationBack = 0xFFFFF1F0;
constexpr quint32 kSettlementBack = 0xFFE8FFFB;
constexpr quint32 kCompletedBack = 0xFFE8FFEA;
constexpr quint32 kCompleted = 0xFF00B42A;

// Text.
constexpr quint32 kStrongText = theme::kTextCaption;
constexpr quint32 kNeutralText = 0xFF4E5969;
constexpr quint32 kMutedText = 0xFF86909C;
constexpr quint32 kCaptionText = 0x8A000000;     // 54 % black
constexpr quint32 kFaintText = 0x61000000;       // 38 % black

// Surfaces and lines.
constexpr quint32 kBorder = 0xFFE5E6EB;
constexpr quint32 kFill = 0xFFF2F3F5;
constexpr quint32 kFieldFill = 0xFFF7F8FA;
constexpr quint32 kDisabled = 0xFFC9CDD4;
constexpr quint32 kDivider = 0xFFD9E3F0;
constexpr quint32 kShadow = 0x26000000;          // 15 % black
constexpr quint32 kPopoverText = 0xFF000000;

// The rating stars.
constexpr quint32 kStarGold = 0xFFFFC72E;
constexpr quint32 kStarGrey = kBorder;

} // namespace order_style
