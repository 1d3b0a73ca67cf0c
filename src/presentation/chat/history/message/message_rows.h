#pragma once

// The rows of the message list: the system line, team notification rows, the bubble row
// with avatar, header and state, and the two invitation cards.

#include "presentation/chat/history/message/message_avatar.h"
#include "presentation/chat/history/message/message_row_context.h"

#include <QWidget>

#include <memory>

namespace message_rows {

constexpr int kBubbleRowBottom = 20;
constexpr int kSystemRowBottom = 10;
constexpr int kAvatar = 36;
constexpr int kAvatarGap = 8;
constexpr int kStatusSlot = 22;  // 16 icon + 6 gap
constexpr int kBubblePadX = 12;
constexpr int kBubblePadY = 8;
constexpr qreal kFarSideShare = 0.4;

// The margin on the side away from a bubble's owner.
inline int farSideMargin(int width) { return int((width - 48) * kFarSideShare); }

// The row of one message for the list's row width; a zero-height widget when it shows nothing.
QWidget *buildRow(const std::shared_ptr<const im::Message> &message, const MessageRowContext &ctx, int width,
                  QWidget *parent);

// The kind of widget a message's row is; rows of one kind are recycled among each other
// (negative: never recycled).
int rowKind(const im::Message &message, const MessageRowContext &ctx);
// Binds a row widget of the message's kind to the message; false when the widget is of another kind.
bool rebindRow(QWidget *row, const std::shared_ptr<const im::Message> &message, const MessageRowContext &ctx, int width);

// A rough height before the row was ever built.
int estimateHeight(const im::Message &message);

// Loads the fonts the rows are drawn in (Latin and CJK) once per run, so that the first rows
// built do not wait for the font system.
void primeFonts();

} // namespace message_rows
