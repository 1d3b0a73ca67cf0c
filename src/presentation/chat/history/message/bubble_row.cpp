/*
 * Builds the fixed frame of a message row once, then fills it again for each message bound to it.
 * bind stores the message, context and shown account first, because the tap, menu and user-update
 * handlers and the badge refill read them from the members. It then sets the header, send state,
 * content and intent button, making the bubble on the first bind and keeping it afterwards.
 * Between binds, a subscription to user updates refreshes the name, avatar and badges in place.
 */
#include "presentation/chat/history/message/bubble_row.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/badge_strip.h"
#include "presentation/chat/history/message/bubble.h"
#include "presentation/chat/history/message/file_message_content.h"
#include "presentation/chat/history/message/image_message_content.h"
#include "presentation/chat/history/message/intent_message_content.h"
#include "presentation/chat/history/message/message_avatar.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/message_glyphs.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/chat/history/message/quote_message_content.h"
#include "presentation/chat/history/message/row_label.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/message/unsupported_content.h"
#include "service/biz/biz_data_provider.h"
#include "ui/loading.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Makes the content widget for the route, as a child of parent. Text, intent and quote contents
// are fitted to maxContent here; the others are not given the limit.
QWidget *buildContent(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx,
                      int maxContent, QWidget *parent)
{
    const im::Message &m = *mp;
    const bool own = message_format::isOwn(m);
    switch (route.content) {
    case BubbleContent::text: {
        auto *t = new TextMessageContent(m, own, linksAllowedFor(m, ctx), {ctx.ownAccid, ctx.ownNickname}, parent);
        t->fitTo(maxContent);
        return t;
    }
    case BubbleContent::image:
    case BubbleContent::customImage: {
        // The tap comes after this call, when the ctx reference may no longer be valid, so the
        // handler is copied. Capturing mp by value keeps the message alive for as long as the
        // widget can report a tap on it.
        auto onTap = ctx.onImageTap;
        return buildImageContent(m, route.content == BubbleContent::image ? QString() : route.url, route.width, route.height, own,
                                 [onTap, mp](QString url) { if (onTap) onTap(*mp, url); }, parent);
    }
    case BubbleContent::file:
        // The empty url makes the card take its url, name and size from the message's own file
        // attachment.
        return new FileMessageContent(m, QString(), QString(), 0, parent);
    case BubbleContent::customDoc:
        return new FileMessageContent(m, route.url, route.name, route.size, parent);
    case BubbleContent::intent: {
        auto *c = new IntentMessageContent(own, m.messageClientId, route.text, route.quotedText, parent);
        c->fitTo(maxContent);
        return c;
    }
    case BubbleContent::quote: {
        auto *q = new QuoteMessageContent(own, m.messageClientId, route.name, route.quotedText, route.text, parent);
        q->fitTo(maxContent);
        return q;
    }
    case BubbleContent::unsupported:
        return new UnsupportedContent(route.text, own, parent);
    }
    // Reached when route.content holds a value that no case handles, so the row still gets a
    // content widget.
    return new UnsupportedContent(QStringLiteral("[未知消息]"), own, parent);
}


} // namespace

// The side is fixed here: it decides the order of avatar and column, the stretches and whether
// there is a name label. The content takes its side from the message, so bind expects messages of
// the side given here.
BubbleRow::BubbleRow(bool own, AvatarImages *avatars, QWidget *parent) : QWidget(parent), m_own(own)
{
    setObjectName(QStringLiteral("bubbleRow"));
    m_h = new QHBoxLayout(this);
    m_h->setSpacing(message_rows::kAvatarGap);
    m_avatar = new MessageAvatar(avatars, std::nullopt, this);
    // The handler reads m_ctx and m_message at the time of the tap, so a row bound again reports
    // the message it shows now.
    QObject::connect(m_avatar, &MessageAvatar::tapped, this, [this] {
        if (m_own) {
            if (m_ctx.onOwnAvatarTap)
                m_ctx.onOwnAvatarTap();
        } else if (m_ctx.onAvatarTap && m_message) {
            m_ctx.onAvatarTap(*m_message);
        }
    });
    m_column = new BubbleColumn(
        [this](QPoint g) {
            if (m_ctx.onContextMenu && m_message)
                m_ctx.onContextMenu(*m_message, g);
        },
        this);
    m_v = new QVBoxLayout(m_column);
    m_v->setContentsMargins(0, 0, 0, 0);
    m_v->setSpacing(4);

    auto *header = new QHBoxLayout();
    header->setSpacing(3);
    header->setContentsMargins(0, 0, 0, 0);
    // In own rows m_name stays null, which is why bind and onUserUpdated test it before use.
    if (!own) {
        m_name = new RowLabel(QString(), history_style::kNameFont, history_style::kNameGrey, m_column);
        m_name->setObjectName(QStringLiteral("senderName"));
        header->addWidget(m_name);
    }
    // Badges and time in a strip of their own, refilled when the account they follow changes.
    m_badges = new QWidget(m_column);
    m_badges->setObjectName(QStringLiteral("badgeStrip"));
    m_badgeLine = new QHBoxLayout(m_badges);
    m_badgeLine->setContentsMargins(0, 0, 0, 0);
    m_badgeLine->setSpacing(3);
    header->addWidget(m_badges);
    m_badgeStrip = std::make_unique<BadgeStrip>(m_badges, m_badgeLine, own);
    if (own)
        header->insertStretch(0);
    else
        header->addStretch();
    m_v->addLayout(header);

    m_line = new QHBoxLayout();
    m_line->setSpacing(6);
    m_line->setContentsMargins(0, 0, 0, 0);
    // This stretch pushes own bubbles to the right and holds index 0 of the line; bindState counts
    // on that when it inserts at index 1.
    if (own)
        m_line->addStretch();
    m_v->addLayout(m_line);

    if (own) {
        m_h->addWidget(m_column, 1);
        m_h->addWidget(m_avatar, 0, Qt::AlignTop);
    } else {
        m_h->addWidget(m_avatar, 0, Qt::AlignTop);
        m_h->addWidget(m_column, 1);
    }
}


void BubbleRow::bind(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx, int width)
{
    const im::Message &m = *mp;
    // Set before the helpers below run: refillBadges and bindIntentButton read the members, not
    // the arguments.
    m_message = mp;
    m_ctx = ctx;
    m_account = shownAccount(m, ctx);
    // The margin goes on the side away from the avatar: left in own rows, right in the others.
    const int far = message_rows::farSideMargin(width);
    m_h->setContentsMargins(m_own ? far : 0, 0, m_own ? 0 : far, message_rows::kBubbleRowBottom);
    m_avatar->setPath(m_own ? ctx.ownAvatar : (ctx.biz ? ctx.biz->displayAvatarFor(m_account) : std::nullopt));
    if (m_name)
        m_name->setText(ctx.biz ? utils::shownName(ctx.biz->displayNameFor(m.senderId)) : QString());
    refillBadges();
    bindState(m);

    // What is left for the content once margin, avatar, gap, status slot and bubble padding are
    // taken off, with a floor of 40. If 25 pixels remained, the content would still be fitted to
    // 40.
    const int maxContent = std::max(40, width - far - message_rows::kAvatar - message_rows::kAvatarGap -
                                            message_rows::kStatusSlot - 2 * message_rows::kBubblePadX);
    const bool highlighted = ctx.isHighlighted && ctx.isHighlighted(m.messageClientId);
    // Null on the first bind and when the bubble holds another kind of content, so text is updated
    // in place just where both old and new content are text.
    auto *text = m_bubble ? qobject_cast<TextMessageContent *>(m_bubble->content()) : nullptr;
    if (text && route.content == BubbleContent::text) {
        text->setMessage(m, linksAllowedFor(m, ctx), {ctx.ownAccid, ctx.ownNickname});
        text->fitTo(maxContent);
    } else if (m_bubble) {
        // setContent deletes the old content, so no pointer to it may be kept across this call.
        m_bubble->setContent(buildContent(mp, route, ctx, maxContent, m_bubble));
    } else {
        // The bubble does not exist yet, so the content starts under the column and the Bubble
        // constructor takes it over as its own child.
        QWidget *content = buildContent(mp, route, ctx, maxContent, m_column);
        m_bubble = new Bubble(m_own, highlighted, content, m_column);
        m_bubble->setObjectName(QStringLiteral("bubble"));
        m_line->addWidget(m_bubble);
        if (!m_own)
            m_line->addStretch();
    }
    // Needed for a reused bubble, which still has the previous message's look; for a new one it
    // changes nothing.
    m_bubble->setHighlighted(highlighted);
    bindIntentButton(m);

    // An active subscription is kept on later binds. Its handler looks up the current message when
    // called, so it follows the row to its new message.
    if (ctx.biz && !m_sub.active()) {
        // Name, avatar and badges follow the cache without rebuilding the list.
        m_sub = ctx.biz->onUserUpdated().listen([this](const QString &id) { onUserUpdated(id); });
    }
}

// The sender and the shown account can be different ids. The name follows the sender, the avatar
// the shown account, and the badges are refilled for either.
void BubbleRow::onUserUpdated(const QString &id)
{
    if (!m_message || !m_ctx.biz)
        return;
    BizDataProvider *biz = m_ctx.biz;
    const QString &sender = m_message->senderId;
    if (id == sender && m_name)
        m_name->setText(utils::shownName(biz->displayNameFor(sender)));
    // Own rows are left out because their avatar comes from the context's ownAvatar, which is
    // applied in bind.
    if (id == m_account && !m_own)
        m_avatar->setPath(biz->displayAvatarFor(m_account));
    if (id == m_account || id == sender)
        refillBadges();
}

// Dereferences m_message, so the row must be bound: bind sets it beforehand and onUserUpdated
// returns early without it.
void BubbleRow::refillBadges()
{
    m_badgeStrip->fill(*m_message, m_ctx);
}

void BubbleRow::bindState(const im::Message &m)
{
    // 0 shows nothing, 1 the sending dots, 2 the failure mark. Rows of other senders are 0
    // whatever their sendingState says.
    const int state = !m_own ? 0 : m.sendingState == im::SendingState::Sending ? 1 : m.sendingState == im::SendingState::Failed ? 2 : 0;
    // An unchanged state keeps its widget, so binding a message that is still sending does not
    // replace the running dots.
    if (state == m_state)
        return;
    delete m_stateWidget;
    m_stateWidget = nullptr;
    m_state = state;
    if (state == 1) {
        auto *dots = new DotLoading(4, 2, theme::argb(theme::kGrey), m_column);
        dots->setObjectName(QStringLiteral("sendingDots"));
        m_stateWidget = dots;
    } else if (state == 2) {
        auto *err = new QWidget(m_column);
        err->setObjectName(QStringLiteral("sendFailed"));
        err->setFixedSize(16, 16);
        // Paints the mark from an event filter, which spares a QWidget subclass. Returning true
        // ends the paint event there; other events pass through.
        struct Painter : QObject {
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (e->type() == QEvent::Paint) {
                    auto *w = static_cast<QWidget *>(o);
                    QPainter p(w);
                    paintMessageGlyph(p, MessageGlyph::error, w->rect(), theme::argb(history_style::kSendFailed));
                    return true;
                }
                return false;
            }
        };
        auto *painter = new Painter;
        // As a child of err, the filter is deleted together with the widget it paints.
        painter->setParent(err);
        err->installEventFilter(painter);
        m_stateWidget = err;
    }
    // On the first bind the line holds just the stretch, so index 1 appends and the bubble is
    // added after it. On later binds the same index falls in front of the existing bubble.
    if (m_stateWidget) {
        // Own rows only: after the leading stretch, before the bubble.
        m_line->insertWidget(1, m_stateWidget, 0, Qt::AlignVCenter);
    }
}

// The order intent button under merchants' messages, for players in order halls.
void BubbleRow::bindIntentButton(const im::Message &m)
{
    // The button belongs to one message, so it is removed before the checks; a message that fails
    // them is left without one.
    delete m_intent;
    m_intent = nullptr;
    const MessageRowContext &ctx = m_ctx;
    if (!(ctx.intentButton && ctx.isTeam && ctx.biz && ctx.ownRole == UserRole::player))
        return;
    const auto group = ctx.biz->getGroup(ctx.targetId);
    const auto sender = ctx.biz->getUser(m.senderId);
    // A group, user or profile that the lookups do not supply means no button. The check is made
    // in bind, so a later user update does not add one.
    if (group && group->profile && group->profile->groupType == 2 && sender && sender->profile &&
        sender->profile->role == UserRole::merchant) {
        // The factory may return null, in which case m_intent stays null.
        if (QWidget *b = ctx.intentButton(m, m_column)) {
            m_v->addWidget(b, 0, m_own ? Qt::AlignRight : Qt::AlignLeft);
            m_intent = b;
        }
    }
}

// Defined here, where BadgeStrip is a complete type, as the unique_ptr needs to delete it; the
// header just declares the class.
BubbleRow::~BubbleRow() = default;
