#pragma once

// The texts and colours of a conversation row, and the arithmetic of the visible-row preload.

#include "service/biz/unified_conversation.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class BizDataProvider;

namespace conversation_format {

// "" for 0; "HH:mm" today; "昨天" for the calendar day before; "MM/dd" this year; else "yyyy/MM/dd".
QString formatTime(qint64 timeMs, const QDateTime &now);

// "" for none or 0, the count up to 99, "99+" from 100 on.
QString badgeText(int unread);

struct Chip {
    QString text;
    quint32 color = 0;
};
// The order chip's text for a status (any other number, 0 included, is "未知").
QString orderStatusText(int status);
// The chip's colour for the status of the row's order summary; grey without one.
quint32 orderStatusColor(std::optional<int> summaryStatus);

// A text's preview keeps this many characters of it at most, and "…" after them.
constexpr int kPreviewLength = 100;
// "[图片]", "[文件]" ... for the non-text kinds, else the message's own text.
QString previewOf(const im::LastMessage &message);
// The row's second line when no mention is shown.
QString content(const UnifiedConversation &row);
// "<name>@了所有人 " or "<name>@了你 " for a team row with a mention reminder, else none.
std::optional<QString> mentionContent(const UnifiedConversation &row, BizDataProvider &biz);

// The order number a search compares: the summary's, else the cached group profile's, else "".
QString searchOrderNo(const UnifiedConversation &row, BizDataProvider &biz);
bool matchesKeyword(const UnifiedConversation &row, const QString &keyword, BizDataProvider &biz);

// A name of at most max characters whole, a longer one cut to max characters and "...".
QString truncateName(const QString &name, int max = 20);

// Rows [from, to) to preload for a scroll position.
struct PreloadRange {
    int from = 0;
    int to = 0;
};
PreloadRange preloadRange(qreal offset, qreal height, int rowCount, int buffer, int rowHeight = 58);
// 30 rows above 1000 px/s, 20 above 500 px/s, else 10.
int preloadBuffer(qreal pixelsPerSecond);

} // namespace conversation_format
