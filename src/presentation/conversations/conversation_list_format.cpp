/*
 * Turns conversation data into the short texts, colours and row ranges that the list shows, and
 * decides whether a row matches the search. The functions keep no state: the current time and the
 * data provider are passed in. Lengths are counted in UTF-16 units, so the cuts take care not to
 * halve a surrogate pair.
 */
#include "presentation/conversations/conversation_list_format.h"

#include "presentation/orders/order_status_look.h"
#include "service/biz/biz_data_provider.h"
#include "ui/theme.h"
#include "utils/shown_text.h"

#include <QLocale>

#include <cmath>

namespace conversation_format {

QString formatTime(qint64 timeMs, const QDateTime &now)
{
    // 0 means no time and gives no text, not a date in 1970.
    if (timeMs == 0)
        return {};
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime();
    // Both times are made local first, so days change at local midnight: at 00:05 a message from
    // 23:50 already counts as yesterday's.
    const QDate today = now.toLocalTime().date();
    const QDate day = t.date();
    const QLocale locale;
    if (day == today)
        return locale.toString(t, QStringLiteral("HH:mm"));
    // By calendar day: the day before today, also across a new year.
    if (day == today.addDays(-1))
        return QStringLiteral("昨天");
    // On January 1, a message of December 30 fails this test and gets the full date.
    if (day.year() == today.year())
        return locale.toString(t, QStringLiteral("MM/dd"));
    return locale.toString(t, QStringLiteral("yyyy/MM/dd"));
}

QString badgeText(int unread)
{
    if (unread <= 0)
        return {};
    // 99 is still shown as a number; 100 is the first to become "99+".
    if (unread >= 100)
        return QStringLiteral("99+");
    return QString::number(unread);
}

QString orderStatusText(int status)
{
    return order_status::label(order_status::fromInt(status));
}

quint32 orderStatusColor(std::optional<int> status)
{
    if (!status)
        return theme::kGrey;
    return order_status::color(order_status::fromInt(*status));
}

namespace {

// A row's one line never shows more: a long text is not measured whole at every paint.
QString lineOf(const QString &text)
{
    if (text.size() <= kPreviewLength)
        return text;
    // If the last unit kept is the first half of a pair, the cut moves back by one.
    int cut = kPreviewLength;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

} // namespace

QString previewOf(const im::LastMessage &m)
{
    switch (m.messageType) {
    case im::MessageType::Image:
        return QStringLiteral("[图片]");
    case im::MessageType::Audio:
        return QStringLiteral("[语音]");
    case im::MessageType::Video:
        return QStringLiteral("[视频]");
    case im::MessageType::File:
        return QStringLiteral("[文件]");
    case im::MessageType::Location:
        return QStringLiteral("[位置]");
    case im::MessageType::Notification:
        return QStringLiteral("[群通知]");
    default:
        return lineOf(m.text);
    }
}

QString content(const UnifiedConversation &row)
{
    const auto &c = *row.conversation;
    if (!c.lastMessage)
        return {};
    return previewOf(*c.lastMessage);
}

std::optional<QString> mentionContent(const UnifiedConversation &row, BizDataProvider &biz)
{
    if (!row.isTeam())
        return std::nullopt;
    const auto mention = biz.getMention(row.conversationId());
    if (!mention)
        return std::nullopt;
    // Falls back to the sender's id, so the line always says who mentioned.
    QString name = biz.displayNameFor(mention->senderId);
    if (name.isEmpty())
        name = mention->senderId;
    return utils::isolatedName(name) + (mention->atAll ? QStringLiteral("@了所有人 ") : QStringLiteral("@了你 "));
}

QString searchOrderNo(const UnifiedConversation &row, BizDataProvider &)
{
    if (!row.isTeam())
        return {};
    // The cast relies on isTeam being true only for a TeamConversation.
    return static_cast<const TeamConversation &>(row).orderNo();
}

bool matchesKeyword(const UnifiedConversation &row, const QString &keyword, BizDataProvider &biz)
{
    const QString kw = keyword.trimmed();
    // The prefix test is case-sensitive, the comparison after it is not: "ORD12" finds the order
    // "ord123", while "ord12" searches the names. A keyword of spaces only is trimmed to nothing
    // and matches each row.
    if (kw.startsWith(QLatin1String("ORD"))) {
        if (!row.isTeam())
            return false;
        return searchOrderNo(row, biz).toLower().startsWith(kw.toLower());
    }
    return row.displayName().toLower().contains(kw.toLower());
}

QString truncateName(const QString &name, int max)
{
    if (name.size() <= max)
        return name;
    // The dots come on top of max: "abcdefg" with max 5 becomes "abcde...", 8 long. With max 0 the
    // test below avoids reading index -1.
    int cut = max;
    // Never split a surrogate pair.
    if (cut > 0 && name.at(cut - 1).isHighSurrogate())
        --cut;
    return name.left(cut) + QStringLiteral("...");
}

// The range runs from r.from up to but not including r.to. Offset 150, height 600, row height 60
// and buffer 10 give first 2 and last 13; among 50 rows the range is 0 to 23, as -8 is clamped.
PreloadRange preloadRange(qreal offset, qreal height, int rowCount, int buffer, int rowHeight)
{
    const int first = int(std::floor(offset / rowHeight));
    const int last = int(std::ceil((offset + height) / rowHeight));
    PreloadRange r;
    r.from = std::clamp(first - buffer, 0, rowCount);
    r.to = std::clamp(last + buffer, 0, rowCount);
    return r;
}

// The limits are exclusive: exactly 1000 gives 20, exactly 500 gives 10.
int preloadBuffer(qreal pixelsPerSecond)
{
    if (pixelsPerSecond > 1000)
        return 30;
    if (pixelsPerSecond > 500)
        return 20;
    return 10;
}

} // namespace conversation_format
