/*
 * Builds, classifies and refreshes the widgets of a message list. Each entry point first routes
 * the message, using the cache for names, and kindOf reduces the route to a number. buildRow
 * creates the matching widget and stores that number on it as a property. rebindRow compares the
 * stored number with that of another message and refills the widget if they agree, which saves
 * building a new one. Height estimates and font priming stand apart from this path.
 */
#include "presentation/chat/history/message/message_rows.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/bubble_row.h"
#include "presentation/chat/history/message/invite_card.h"
#include "presentation/chat/history/message/message_avatar.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/row_label.h"
#include "presentation/chat/history/message/system_line_row.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/unified_conversation.h"
#include "utils/shown_text.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {


// Stands in for a message without a row, so buildRow has a widget to return for every message
// while the list shows no gap.
class NothingRow : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {0, 0}; }
};

QWidget *groupInviteRow(const MessageRoute &route, const MessageRowContext &ctx, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, message_rows::kSystemRowBottom);
    // Copied so that the card's handler does not refer to ctx, which may be gone by the time of a
    // tap.
    auto cb = ctx.onGroupInviteTap;
    h->addStretch();
    h->addWidget(new InviteCard(utils::shownName(route.name), QString::number(route.count) + QStringLiteral("人"), route.text, route.avatar,
                                [cb, route] { if (cb) cb(route); }, row));
    h->addStretch();
    return row;
}

QWidget *merchantInviteRow(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx,
                           int width, QWidget *parent)
{
    const im::Message &m = *mp;
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, message_rows::farSideMargin(width), message_rows::kBubbleRowBottom);
    h->setSpacing(message_rows::kAvatarGap);
    // The avatar and the role badge follow this account, while the name in the header is looked up
    // by the message's sender.
    const QString account = shownAccount(m, ctx);
    auto *avatar = new MessageAvatar(ctx.avatars, ctx.biz ? ctx.biz->displayAvatarFor(account) : std::nullopt, row);
    // The handler shares ownership of the message, so it is still there at a tap however long the
    // row lives. With row as context the connection ends when the row is destroyed.
    QObject::connect(avatar, &MessageAvatar::tapped, row, [cb = ctx.onAvatarTap, mp] { if (cb) cb(*mp); });
    h->addWidget(avatar, 0, Qt::AlignTop);
    auto *col = new QVBoxLayout();
    col->setSpacing(4);
    auto *header = new QHBoxLayout();
    header->setSpacing(3);
    header->addWidget(new RowLabel(ctx.biz ? utils::shownName(ctx.biz->displayNameFor(m.senderId)) : QString(), history_style::kNameFont,
                                  history_style::kNameGrey, row));
    const QString label = ctx.biz ? ctx.biz->roleTextFor(account) : QString();
    // A label can only be non-empty when biz is set, so using biz here needs no further test.
    if (!label.isEmpty())
        header->addWidget(FilledLabel::badge(label, UnifiedConversation::roleColor(ctx.biz->roleFor(account)), row));
    header->addStretch();
    col->addLayout(header);
    auto cb = ctx.onMerchantInviteTap;
    // Isolated because the name is followed by fixed words, which a direction control inside it
    // could otherwise reorder.
    const QString owner = utils::isolatedName(route.inviter);
    col->addWidget(new InviteCard(utils::shownName(route.name), owner + QStringLiteral(" 的团队"),
                                  owner + QStringLiteral(" 邀请你加入商家团队"), QString(),
                                  [cb, route] { if (cb) cb(route); }, row),
                   0, Qt::AlignLeft);
    h->addLayout(col, 1);
    return row;
}

} // namespace

namespace message_rows {

namespace {

constexpr char kKindProperty[] = "_messageRowKind";
// Finer than RowKind where one route leads to different widgets: notifications have their own row
// class, and a bubble is built for one side, so own and other bubbles cannot stand in for each
// other.
enum Kind { kNothing, kSystemLine, kTeamNotification, kOrderLine, kOwnBubble, kOtherBubble };

MessageRoute routeOf(const im::Message &message, const MessageRowContext &ctx)
{
    BizDataProvider *biz = ctx.biz;
    return message_route::route(message, [biz](const QString &id) { return biz ? biz->displayNameFor(id) : QString(); });
}

// Must agree with build: rebindRow casts the widget by this number, so a value shared by two
// widget classes would lead to a wrong cast. Invite cards give -1, which marks them as not
// reusable.
int kindOf(const im::Message &message, const MessageRoute &route)
{
    switch (route.kind) {
    case RowKind::nothing:
        return kNothing;
    case RowKind::systemLine:
        return message.messageType == im::MessageType::Notification ? kTeamNotification : kSystemLine;
    case RowKind::orderCreatedLine:
        return kOrderLine;
    case RowKind::bubble:
        return message_format::isOwn(message) ? kOwnBubble : kOtherBubble;
    case RowKind::groupInviteCard:
    case RowKind::merchantInviteCard:
        return -1;
    }
    return -1;
}

// When a case here starts to create another class, kindOf and the cast in rebindRow have to change
// with it.
QWidget *build(const std::shared_ptr<const im::Message> &message, const MessageRoute &route, const MessageRowContext &ctx,
               int width, QWidget *parent)
{
    switch (route.kind) {
    case RowKind::nothing:
        return new NothingRow(parent);
    case RowKind::systemLine:
        if (message->messageType == im::MessageType::Notification)
            return new TeamNotificationRow(message, ctx.biz, parent);
        return new SystemLineRow(route.text, parent);
    case RowKind::orderCreatedLine:
        return new OrderLineRow(route, ctx.onOrderLineTap, parent);
    case RowKind::groupInviteCard:
        return groupInviteRow(route, ctx, parent);
    case RowKind::merchantInviteCard:
        return merchantInviteRow(message, route, ctx, width, parent);
    case RowKind::bubble: {
        // The side is fixed by the constructor; bind then fills in the content, and the same call
        // serves a later rebind.
        auto *row = new BubbleRow(message_format::isOwn(*message), ctx.avatars, parent);
        row->bind(message, route, ctx, width);
        return row;
    }
    }
    return new NothingRow(parent);
}

} // namespace

QWidget *buildRow(const std::shared_ptr<const im::Message> &message, const MessageRowContext &ctx, int width, QWidget *parent)
{
    const MessageRoute route = routeOf(*message, ctx);
    QWidget *row = build(message, route, ctx, width, parent);
    row->setProperty(kKindProperty, kindOf(*message, route));
    return row;
}

// Gives the number buildRow would store, without creating a widget, so a row that fits can be
// looked for first.
int rowKind(const im::Message &message, const MessageRowContext &ctx)
{
    return kindOf(message, routeOf(message, ctx));
}

// Returns false when the widget does not fit, and leaves it untouched; the caller then needs a new
// row. The widget must come from buildRow: a missing property reads as 0, which is kNothing.
bool rebindRow(QWidget *row, const std::shared_ptr<const im::Message> &message, const MessageRowContext &ctx, int width)
{
    const MessageRoute route = routeOf(*message, ctx);
    const int kind = kindOf(*message, route);
    if (kind < 0 || row->property(kKindProperty).toInt() != kind)
        return false;
    switch (kind) {
    case kNothing:
        return true;
    case kSystemLine:
        static_cast<SystemLineRow *>(row)->setText(route.text);
        return true;
    // Bound to the message, not to the routed text, because this row makes its text itself with
    // the cache it was built with.
    case kTeamNotification:
        static_cast<TeamNotificationRow *>(row)->bind(message);
        return true;
    case kOrderLine:
        static_cast<OrderLineRow *>(row)->bind(route);
        return true;
    case kOwnBubble:
    case kOtherBubble:
        static_cast<BubbleRow *>(row)->bind(message, route, ctx, width);
        return true;
    }
    return false;
}

// A rough height from the message type alone, with no routing or layout. A custom message counts
// as 80 even if it turns out to have no row.
int estimateHeight(const im::Message &m)
{
    switch (m.messageType) {
    case im::MessageType::Tip:
    case im::MessageType::Notification:
        return 34;
    case im::MessageType::Image:
        return 230;
    default:
        return 80;
    }
}

// The first use of a font is slow because it has to be loaded. Measuring a sample in each size
// moves that cost to the moment of this call; later calls return at once.
void primeFonts()
{
    static bool primed = false;
    if (primed)
        return;
    primed = true;
    using namespace history_style;
    // The sample mixes Chinese, Latin letters and digits, since these may come from different font
    // files.
    for (const int size : {TextMessageContent::kFontSize, kNameFont, kTimeFont, kBadgeFont, kSystemFont})
        QFontMetrics(theme::font(size)).horizontalAdvance(QStringLiteral("消息 Aa 09:41"));
}

} // namespace message_rows
