/*
 * Builds the widget for one message of the chat history. buildRow asks message_route what the
 * message is and hands the result to one of the row builders: a centred system line, an invitation
 * card or a bubble with avatar, header and content. The row context supplies the user cache, the
 * avatar images and the callbacks; the cache may be null and callbacks may be empty, so both are
 * checked before use. Bubble and team notification rows also listen to the cache and update
 * themselves in place when a user they show changes.
 */
#include "message_rows.h"

#include "presentation/chat/detail/message/elided_text.h"
#include "presentation/chat/detail/message/file_message_content.h"
#include "presentation/chat/detail/message/image_message_content.h"
#include "presentation/chat/detail/message/intent_message_content.h"
#include "presentation/chat/detail/message/message_format.h"
#include "presentation/chat/detail/message/message_glyphs.h"
#include "presentation/chat/detail/message/message_media.h"
#include "presentation/chat/detail/message/quote_message_content.h"
#include "presentation/chat/detail/message/text_message_content.h"
#include "presentation/chat/detail/message/unsupported_content.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/unified_conversation.h"
#include "ui/loading.h"
#include "ui/pexo_app_glyphs.h"
#include "ui/theme.h"
#include "utils/shown_text.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr quint32 kSystemText = 0xFF999999;
constexpr quint32 kSystemBox = 0xFFF0F0F0;
constexpr quint32 kOwnBubble = theme::kAccent;
constexpr quint32 kOtherBubble = 0xFFFFFFFF;
constexpr quint32 kHighlightBubble = 0x1F000000;
constexpr quint32 kBubbleBorder = 0x30000000;
constexpr quint32 kOfficialGold = 0xFFD4A136;
constexpr quint32 kNameGrey = 0xFF999999;
constexpr quint32 kAvatarFill = 0xFFE8E8E8;
constexpr int kAvatarRadius = 4;
constexpr quint32 kCardBorder = 0xFFEEEEEE;
constexpr quint32 kCardDivider = 0xFFF0F0F0;
constexpr quint32 kCardText = 0xFF666666;
constexpr quint32 kAccent = theme::kAccent;
constexpr int kBubbleRadius = 15;
constexpr int kCardWidth = 260;
constexpr int kCardRadius = 12;

// Plain text format keeps markup in a name or message from being rendered. HexArgb puts the alpha
// value into the style sheet as well, which a bare name() would drop.
QLabel *plainLabel(const QString &text, int size, quint32 colour, QWidget *parent, int weight = QFont::Normal)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::argb(colour).name(QColor::HexArgb)));
    return l;
}

// The fill is written without its alpha value, so a badge background is opaque whatever colour is
// passed.
QLabel *badge(const QString &text, QColor fill, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(9));
    l->setStyleSheet(QStringLiteral("color: white; background: %1; border: 1px solid rgba(0,0,0,31); border-radius: 5px;"
                                    " padding: 1px 4px;")
                         .arg(fill.name()));
    return l;
}

// A centred grey line in a rounded box.
class SystemLineRow : public QWidget {
public:
    // The stretches on both sides centre the label, while fit() gives it a fixed width; without
    // that, a wrapping label would choose a width of its own.
    SystemLineRow(const QString &text, QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, message_rows::kSystemRowBottom);
        m_label = new QLabel(this);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setWordWrap(true);
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setFont(theme::font(12));
        m_label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 4px 12px;")
                                   .arg(theme::argb(kSystemText).name(), theme::argb(kSystemBox).name()));
        row->addStretch();
        row->addWidget(m_label);
        row->addStretch();
        setText(text);
    }
    // Also called later by subclasses when the text changes, so it measures the text again and
    // refits the label each time. An empty text hides the label and its box.
    void setText(const QString &text)
    {
        m_label->setText(text);
        m_label->setVisible(!text.isEmpty());
        const QFontMetrics fm(m_label->font());
        int natural = 0;
        // Measures line by line because the widest line decides the box, not the length of the
        // whole text.
        for (const auto &l : text.split(QLatin1Char('\n')))
            natural = std::max(natural, fm.horizontalAdvance(l));
        // The 24 covers the 12 pixels of style sheet padding on each side, with 2 pixels to spare
        // against an early wrap. A widest line of 100 pixels gives a natural width of 126.
        m_natural = natural + 24 + 2;
        fit();
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        fit();
    }
    // Measures the label at the width fit() would give it, then adds the bottom margin. An empty
    // line takes no height at all, not even the margin.
    int heightForWidth(int w) const override
    {
        if (m_label->text().isEmpty())
            return 0;
        return m_label->heightForWidth(std::min(m_natural, w)) + message_rows::kSystemRowBottom;
    }
    bool hasHeightForWidth() const override { return true; }
    QLabel *label() const { return m_label; }

private:
    // Uses the natural width up to the width of the row: with a natural width of 126, a row of 300
    // gives 126 and a row of 90 gives 90, where the text wraps. The lower bound of 1 keeps the
    // fixed width positive.
    void fit()
    {
        const int w = width() > 0 ? width() : m_natural;
        m_label->setFixedWidth(std::max(1, std::min(m_natural, w)));
    }
    QLabel *m_label;
    int m_natural = 0;
};

// A system line whose names follow the cache.
class TeamNotificationRow : public SystemLineRow {
public:
    // The base class is built before m_message, so text() still reads m before it is moved away;
    // afterwards only m_message may be used.
    TeamNotificationRow(std::shared_ptr<const im::Message> m, BizDataProvider *biz, QWidget *parent)
        : SystemLineRow(text(*m, biz), parent), m_message(std::move(m))
    {
        if (!biz)
            return;
        const QStringList ids = message_route::teamNotificationAccounts(*m_message);
        // The account ids are collected once, since the message never changes. An update for any
        // other user is ignored; a matching one rebuilds the whole line, because a new name can
        // change its width.
        m_sub = biz->onUserUpdated().listen([this, biz, ids](const QString &id) {
            if (ids.contains(id))
                setText(text(*m_message, biz));
        });
    }

private:
    // Static because the constructor needs it before the object exists. Without a cache each name
    // is looked up as an empty string.
    static QString text(const im::Message &m, BizDataProvider *biz)
    {
        return message_route::teamNotificationText(m, [biz](const QString &id) { return biz ? biz->displayNameFor(id) : QString(); });
    }
    std::shared_ptr<const im::Message> m_message;
    utils::Subscription m_sub;
};

class NothingRow : public QWidget {
public:
    using QWidget::QWidget;
    // A plain widget without a layout reports an invalid size hint; an explicit zero asks for no
    // room.
    QSize sizeHint() const override { return {0, 0}; }
};

// The bubble behind a content view: one square top corner on the owner's side.
class Bubble : public QWidget {
public:
    // Takes over the content view as its child, so the content is deleted together with the
    // bubble. The Maximum policy stops the bubble from growing wider than its content asks for,
    // which leaves spare width to the stretch beside it.
    Bubble(bool own, bool highlighted, QWidget *content, QWidget *parent) : QWidget(parent), m_own(own), m_highlighted(highlighted)
    {
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(message_rows::kBubblePadX, message_rows::kBubblePadY, message_rows::kBubblePadX,
                              message_rows::kBubblePadY);
        content->setParent(this);
        l->addWidget(content);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moving the edge in by half a pixel puts the 1 pixel border on whole pixels and keeps it
        // inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal rad = kBubbleRadius;
        QPainterPath path;
        path.addRoundedRect(r, rad, rad);
        QPainterPath corner;
        // A square as large as the corner radius covers the rounding at the top right for own
        // messages and at the top left for others. Uniting the two shapes before drawing gives one
        // outline with no border line inside.
        corner.addRect(m_own ? QRectF(r.right() - rad, r.top(), rad, rad) : QRectF(r.left(), r.top(), rad, rad));
        path = path.united(corner);
        p.setPen(QPen(theme::argb(kBubbleBorder), 1));
        // The highlight colour wins over the owner's colour.
        p.setBrush(theme::argb(m_highlighted ? kHighlightBubble : (m_own ? kOwnBubble : kOtherBubble)));
        p.drawPath(path.simplified());
    }

private:
    bool m_own, m_highlighted;
};

// The column of a bubble row: a right click anywhere in it opens the message menu.
class BubbleColumn : public QWidget {
public:
    BubbleColumn(std::function<void(QPoint)> onMenu, QWidget *parent) : QWidget(parent), m_onMenu(std::move(onMenu)) {}

protected:
    // Receives the right clicks its child widgets leave unhandled. The event is accepted even
    // without a callback, so it doesn't travel on to the widgets around the row. The position is
    // global, ready for placing a menu.
    void contextMenuEvent(QContextMenuEvent *e) override
    {
        if (m_onMenu)
            m_onMenu(e->globalPos());
        e->accept();
    }

private:
    std::function<void(QPoint)> m_onMenu;
};

class RowWidget : public QWidget {
public:
    using QWidget::QWidget;
    // Destroyed with the row, so subscriptions kept here last no longer than the widgets they
    // update.
    utils::SubscriptionBag subs;
};

// The account whose role and avatar a row shows: the conversation's target in one-to-one
// conversations, the sender in teams.
QString shownAccount(const im::Message &m, const MessageRowContext &ctx)
{
    return ctx.isTeam ? m.senderId : ctx.targetId;
}

// Picks the view for the bubble from the route, which already holds the parsed fields. Only text,
// intent and quote views are fitted to maxContent here. The message comes as a shared pointer so
// that a tap callback can keep it alive after this call.
QWidget *buildContent(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx,
                      int maxContent, QWidget *parent)
{
    const im::Message &m = *mp;
    const bool own = message_format::isOwn(m);
    switch (route.content) {
    case BubbleContent::text: {
        // Set only when the cache knows the sender's profile and its role is service or admin. A
        // missing cache, an empty sender id or a profile not loaded yet leaves it off.
        bool links = false;
        if (ctx.biz && !m.senderId.isEmpty()) {
            const auto u = ctx.biz->getUser(m.senderId);
            links = u && u->profile && (u->profile->role == UserRole::service || u->profile->role == UserRole::admin);
        }
        auto *t = new TextMessageContent(m, own, links, {ctx.ownAccid, ctx.ownNickname}, parent);
        t->fitTo(maxContent);
        return t;
    }
    case BubbleContent::image:
    case BubbleContent::customImage: {
        // Copied out of the context because the image view outlives this call, while ctx is only
        // borrowed.
        auto onTap = ctx.onImageTap;
        // An ordinary image passes no address of its own, while a custom one passes the address
        // found by the route; both pass the route's width and height.
        return buildImageContent(m, route.content == BubbleContent::image ? QString() : route.url, route.width, route.height, own,
                                 [onTap, mp](QString url) { if (onTap) onTap(*mp, url); }, parent);
    }
    case BubbleContent::file:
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
    // Reached only when the route holds a value that none of the cases covers.
    return new UnsupportedContent(QStringLiteral("[未知消息]"), own, parent);
}

// Adds the badges and the send time to an already empty strip. It runs once while the row is built
// and again after each relevant cache update, so it must depend only on its arguments and the
// current cache.
void fillBadges(QHBoxLayout *header, const im::Message &m, const MessageRowContext &ctx, bool own, QWidget *parent)
{
    BizDataProvider *biz = ctx.biz;
    const QString account = shownAccount(m, ctx);
    const QString label = biz ? biz->roleTextFor(account) : QString();
    QLabel *official = nullptr;
    QLabel *role = nullptr;
    if (own) {
        // Own messages take the role from the context, with guest standing in while it is unknown,
        // instead of asking the cache.
        const UserRole r = ctx.ownRole.value_or(UserRole::guest);
        if (!label.isEmpty())
            role = badge(userRoleLabel(r), theme::argb(UnifiedConversation::roleColor(r)), parent);
        if (r == UserRole::service || r == UserRole::admin)
            official = badge(QStringLiteral("官方"), theme::argb(kOfficialGold), parent);
    } else {
        // A label that isn't empty proves that biz is set, so it can be used here without another
        // check.
        if (!label.isEmpty())
            role = badge(label, theme::argb(UnifiedConversation::roleColor(biz->roleFor(account))), parent);
        // The official mark follows the sender, while the role badge follows the shown account; in
        // one-to-one conversations the latter is the conversation's target.
        if (biz && biz->isOfficial(m.senderId))
            official = badge(QStringLiteral("官方"), theme::argb(kOfficialGold), parent);
    }
    QLabel *time = nullptr;
    // Some times give no text, and then no label is made. The current time comes from the context,
    // so a strip refilled later still counts from the moment the context holds.
    if (const auto t = message_format::sendTimeText(m.createTime, QDateTime::fromMSecsSinceEpoch(ctx.nowMs))) {
        time = plainLabel(*t, 11, kNameGrey, parent);
        time->setContentsMargins(4, 1, 4, 1);
        time->setObjectName(QStringLiteral("sendTime"));
    }
    if (role)
        role->setObjectName(QStringLiteral("roleBadge"));
    if (official)
        official->setObjectName(QStringLiteral("officialBadge"));
    // The two orders mirror each other: the official mark sits nearest the avatar's side and the
    // time farthest from it. Entries that weren't made are null and are skipped below.
    const QList<QLabel *> order = own ? QList<QLabel *>{time, role, official} : QList<QLabel *>{official, role, time};
    for (QLabel *l : order)
        if (l)
            header->addWidget(l);
}

// Lays out an avatar next to a column that holds the header, the line with the bubble and, in some
// cases, an intent button. Own messages sit on the right and others on the left, so nearly every
// layout step has two mirrored forms. The width is used here for the margin and the content limit,
// so a row built for one width keeps those values when the pane changes size.
QWidget *bubbleRow(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx,
                   int width, QWidget *parent)
{
    const im::Message &m = *mp;
    const bool own = message_format::isOwn(m);
    auto *row = new RowWidget(parent);
    row->setObjectName(QStringLiteral("bubbleRow"));
    auto *h = new QHBoxLayout(row);
    const int far = message_rows::farSideMargin(width);
    // The wide margin goes on the side away from the avatar, which keeps long bubbles from
    // spanning the whole pane.
    h->setContentsMargins(own ? far : 0, 0, own ? 0 : far, message_rows::kBubbleRowBottom);
    h->setSpacing(message_rows::kAvatarGap);

    const QString account = shownAccount(m, ctx);
    // Own rows take the avatar from the context; other rows ask the cache for the shown account.
    auto *avatar = new MessageAvatar(ctx.avatars, own ? ctx.ownAvatar : (ctx.biz ? ctx.biz->displayAvatarFor(account) : std::nullopt), row);
    if (own) {
        // The callback is copied because ctx is only borrowed. With row as the receiver, the
        // connection ends when the row is deleted.
        QObject::connect(avatar, &MessageAvatar::tapped, row, [cb = ctx.onOwnAvatarTap] { if (cb) cb(); });
    } else {
        // Holding the shared pointer keeps the message alive for as long as the avatar can be
        // tapped.
        QObject::connect(avatar, &MessageAvatar::tapped, row, [cb = ctx.onAvatarTap, mp] { if (cb) cb(*mp); });
    }

    auto onMenu = ctx.onContextMenu;
    auto *column = new BubbleColumn([onMenu, mp](QPoint g) { if (onMenu) onMenu(*mp, g); }, row);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    const Qt::Alignment side = own ? Qt::AlignRight : Qt::AlignLeft;

    auto *header = new QHBoxLayout();
    header->setSpacing(3);
    header->setContentsMargins(0, 0, 0, 0);
    QLabel *name = nullptr;
    if (!own) {
        name = plainLabel(ctx.biz ? utils::shownName(ctx.biz->displayNameFor(m.senderId)) : QString(), 12, kNameGrey, column);
        name->setObjectName(QStringLiteral("senderName"));
        header->addWidget(name);
    }
    // Badges and time in a strip of their own, refilled when the account they follow changes.
    auto *badges = new QWidget(column);
    badges->setObjectName(QStringLiteral("badgeStrip"));
    auto *badgeLine = new QHBoxLayout(badges);
    badgeLine->setContentsMargins(0, 0, 0, 0);
    badgeLine->setSpacing(3);
    fillBadges(badgeLine, m, ctx, own, badges);
    header->addWidget(badges);
    // Done after the strip is added: a stretch at the front pushes the header to the right for own
    // messages, and one at the end keeps it left for others.
    if (own)
        header->insertStretch(0);
    else
        header->addStretch();
    v->addLayout(header);

    auto *line = new QHBoxLayout();
    line->setSpacing(6);
    line->setContentsMargins(0, 0, 0, 0);
    if (own)
        line->addStretch();
    // Only own messages show a sending state: dots while sending, an error mark after a failure,
    // and nothing in any other state. The mark is added before the bubble and so appears to its
    // left.
    if (own && m.sendingState == im::SendingState::Sending) {
        auto *dots = new DotLoading(4, 2, theme::argb(theme::kGrey), column);
        dots->setObjectName(QStringLiteral("sendingDots"));
        line->addWidget(dots, 0, Qt::AlignVCenter);
    } else if (own && m.sendingState == im::SendingState::Failed) {
        auto *err = new QWidget(column);
        err->setObjectName(QStringLiteral("sendFailed"));
        err->setFixedSize(16, 16);
        // Paints the mark without a widget subclass. Returning true for the paint event stops the
        // widget's own painting; other events pass through. The cast holds because the filter is
        // installed only on err.
        struct Painter : QObject {
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (e->type() == QEvent::Paint) {
                    auto *w = static_cast<QWidget *>(o);
                    QPainter p(w);
                    paintMessageGlyph(p, MessageGlyph::error, w->rect(), QColor(0xF4, 0x43, 0x36));
                    return true;
                }
                return false;
            }
        };
        auto *painter = new Painter;
        // The filter becomes a child of the widget it watches, so both are deleted together.
        painter->setParent(err);
        err->installEventFilter(painter);
        line->addWidget(err, 0, Qt::AlignVCenter);
    }
    // What is left for the content after the far margin, the avatar and its gap, the status slot
    // and the padding on both sides of the bubble. The slot is taken off for every message, so the
    // wrapping doesn't change when the sending mark goes away. In a very narrow pane the limit
    // stops at 40: a remainder of 25 still gives 40.
    const int maxContent = std::max(40, width - far - message_rows::kAvatar - message_rows::kAvatarGap -
                                            message_rows::kStatusSlot - 2 * message_rows::kBubblePadX);
    // Read once; the bubble has no way to change it later, so a new highlight needs a newly built
    // row.
    const bool highlighted = ctx.isHighlighted && ctx.isHighlighted(m.messageClientId);
    QWidget *content = buildContent(mp, route, ctx, maxContent, column);
    auto *bubble = new Bubble(own, highlighted, content, column);
    bubble->setObjectName(QStringLiteral("bubble"));
    line->addWidget(bubble);
    if (!own)
        line->addStretch();
    v->addLayout(line);

    // The order intent button under merchants' messages, for players in order halls.
    if (ctx.intentButton && ctx.isTeam && ctx.biz && ctx.ownRole == UserRole::player) {
        // Group and sender must both be in the cache with their profiles at this moment, as the
        // later cache updates don't come back to this test. The callback may return null to show
        // no button.
        const auto group = ctx.biz->getGroup(ctx.targetId);
        const auto sender = ctx.biz->getUser(m.senderId);
        if (group && group->profile && group->profile->groupType == 2 && sender && sender->profile &&
            sender->profile->role == UserRole::merchant) {
            if (QWidget *b = ctx.intentButton(m, column))
                v->addWidget(b, 0, side);
        }
    }

    // The stretch factor gives the column all the width the avatar leaves. Top alignment keeps the
    // avatar beside the header of a tall message.
    if (own) {
        h->addWidget(column, 1);
        h->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        h->addWidget(avatar, 0, Qt::AlignTop);
        h->addWidget(column, 1);
    }

    // Name, avatar and badges follow the cache without rebuilding the list.
    if (ctx.biz) {
        BizDataProvider *biz = ctx.biz;
        // Guarded pointers, because an update may arrive after one of these widgets is gone. For
        // own messages the name and avatar pointers are null, so only the badges are refreshed.
        QPointer<QLabel> nameRef(name);
        QPointer<MessageAvatar> avatarRef(own ? nullptr : avatar);
        QPointer<QWidget> badgesRef(badges);
        const QString sender = m.senderId;
        // The callback runs long after this call and needs a context of its own to refill the
        // strip.
        const MessageRowContext rowCtx = ctx;
        row->subs += biz->onUserUpdated().listen([=](const QString &id) {
            if (id == sender && nameRef)
                nameRef->setText(utils::shownName(biz->displayNameFor(sender)));
            if (id == account && avatarRef)
                avatarRef->setPath(biz->displayAvatarFor(account));
            // Both ids count, since the role badge follows the shown account and the official mark
            // follows the sender. In teams they are the same; in one-to-one conversations they can
            // differ.
            if ((id == account || id == sender) && badgesRef) {
                auto *line = static_cast<QHBoxLayout *>(badgesRef->layout());
                // A taken item belongs to the caller and doesn't own its widget, so both are
                // deleted. takeAt(0) gives null once the strip is empty, which ends the loop.
                while (QLayoutItem *item = line->takeAt(0)) {
                    delete item->widget();
                    delete item;
                }
                fillBadges(line, *mp, rowCtx, own, badgesRef);
            }
        });
    }
    return row;
}

// The rounded white card of the two invitations.
class InviteCard : public QWidget {
public:
    // Shared by the group and the merchant invitation, which differ only in the texts, the avatar
    // and the tap callback. The card has a fixed width, so the title can be shortened once here.
    InviteCard(const QString &title, const QString &subtitle, const QString &text, std::optional<QString> avatar,
               std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("inviteCard"));
        setFixedWidth(kCardWidth);
        setCursor(Qt::PointingHandCursor);
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(12, 12, 12, 12);
        v->setSpacing(0);
        auto *top = new QHBoxLayout();
        top->setSpacing(10);
        m_avatar = avatar;
        m_icon = new QWidget(this);
        m_icon->setFixedSize(40, 40);
        m_icon->installEventFilter(this);
        // An unset or empty avatar starts no load, and the icon keeps its drawn fallback.
        // Otherwise the fallback is shown until the image arrives and the icon is repainted.
        if (avatar && !avatar->isEmpty()) {
            message_media::loadImage(*avatar, this, [this](QImage img) {
                m_image = img;
                m_icon->update();
            });
        }
        top->addWidget(m_icon);
        auto *names = new QVBoxLayout();
        names->setSpacing(2);
        auto *t = plainLabel(QString(), 14, theme::kTextPrimary, this, QFont::Medium);
        // The label is made empty first because the shortening needs its font. The room is 260
        // less 24 for the side margins and 50 for the icon with its spacing, which leaves 186
        // pixels.
        t->setText(QFontMetrics(t->font()).elidedText(title, Qt::ElideRight, kCardWidth - 24 - 50));
        names->addWidget(t);
        names->addWidget(plainLabel(subtitle, 11, theme::kGrey, this));
        top->addLayout(names, 1);
        v->addLayout(top);
        v->addSpacing(10);
        auto *divider = new QWidget(this);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme::argb(kCardDivider).name()));
        v->addWidget(divider);
        v->addSpacing(9);
        v->addWidget(new ElidedText(text, 2, theme::font(12), theme::argb(kCardText), this));
        v->addSpacing(8);
        v->addWidget(plainLabel(QStringLiteral("查看详情 >"), 12, kAccent, this), 0, Qt::AlignRight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::argb(kCardBorder), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    }
    // Paints the icon from the card, so the icon can stay a plain widget. Returning true ends the
    // paint event there; all other events go on as usual.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_icon && e->type() == QEvent::Paint) {
            QPainter p(m_icon);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addRoundedRect(m_icon->rect(), 6, 6);
            p.setClipPath(clip);
            if (!m_image.isNull()) {
                p.drawImage(m_icon->rect(), m_image.scaled(40, 40, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            } else {
                p.fillRect(m_icon->rect(), theme::argb(kAccent));
                paintGlyph(p, Glyph::people, QRectF(9, 9, 22, 22), Qt::white);
            }
            return true;
        }
        return QWidget::eventFilter(o, e);
    }
    // Counts as a tap only when the left button is released inside the card, so dragging off the
    // card cancels it.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    std::optional<QString> m_avatar;
    QWidget *m_icon = nullptr;
    QImage m_image;
};

// Centres the card between two stretches. The callback and the route are copied into the tap
// function, because both arguments are only borrowed and the card lives on.
QWidget *groupInviteRow(const MessageRoute &route, const MessageRowContext &ctx, QWidget *parent)
{
    auto *row = new RowWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, message_rows::kSystemRowBottom);
    auto cb = ctx.onGroupInviteTap;
    h->addStretch();
    h->addWidget(new InviteCard(route.name, QString::number(route.count) + QStringLiteral("人"), route.text, route.avatar,
                                [cb, route] { if (cb) cb(route); }, row));
    h->addStretch();
    return row;
}

// Laid out like a received bubble, with the avatar on the left and the wide margin on the right,
// whoever sent the message. It takes no subscription, so name, role badge and avatar path stay as
// they were when the row was built.
QWidget *merchantInviteRow(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx,
                           int width, QWidget *parent)
{
    const im::Message &m = *mp;
    auto *row = new RowWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, message_rows::farSideMargin(width), message_rows::kBubbleRowBottom);
    h->setSpacing(message_rows::kAvatarGap);
    const QString account = shownAccount(m, ctx);
    auto *avatar = new MessageAvatar(ctx.avatars, ctx.biz ? ctx.biz->displayAvatarFor(account) : std::nullopt, row);
    QObject::connect(avatar, &MessageAvatar::tapped, row, [cb = ctx.onAvatarTap, mp] { if (cb) cb(*mp); });
    h->addWidget(avatar, 0, Qt::AlignTop);
    auto *col = new QVBoxLayout();
    col->setSpacing(4);
    auto *header = new QHBoxLayout();
    header->setSpacing(3);
    header->addWidget(plainLabel(ctx.biz ? utils::shownName(ctx.biz->displayNameFor(m.senderId)) : QString(), 12, kNameGrey, row));
    const QString label = ctx.biz ? ctx.biz->roleTextFor(account) : QString();
    if (!label.isEmpty())
        header->addWidget(badge(label, theme::argb(UnifiedConversation::roleColor(ctx.biz->roleFor(account))), row));
    header->addStretch();
    col->addLayout(header);
    auto cb = ctx.onMerchantInviteTap;
    col->addWidget(new InviteCard(route.name, route.inviter + QStringLiteral(" 的团队"),
                                  route.inviter + QStringLiteral(" 邀请你加入商家团队"), QString(),
                                  [cb, route] { if (cb) cb(route); }, row),
                   0, Qt::AlignLeft);
    h->addLayout(col, 1);
    return row;
}

// The order "created" line: a tap copies the order number.
class OrderLineRow : public SystemLineRow {
public:
    // The filter sits on the label, so only the text box reacts to taps and the empty space beside
    // it does not.
    OrderLineRow(const MessageRoute &route, std::function<void(const QString &)> onTap, QWidget *parent)
        : SystemLineRow(route.text, parent), m_orderNo(route.orderNo), m_onTap(std::move(onTap))
    {
        label()->setCursor(Qt::PointingHandCursor);
        label()->installEventFilter(this);
    }

protected:
    // Any mouse button counts. The event isn't swallowed: after the callback it goes on to the
    // base class and the label.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == label() && e->type() == QEvent::MouseButtonRelease && m_onTap)
            m_onTap(m_orderNo);
        return SystemLineRow::eventFilter(o, e);
    }

private:
    QString m_orderNo;
    std::function<void(const QString &)> m_onTap;
};

} // namespace

namespace message_rows {

// Returns a row in every case, with an empty one for messages that show nothing, so the caller
// never has to handle null. The message is shared because several rows keep it for their callbacks
// or later updates.
QWidget *buildRow(const std::shared_ptr<const im::Message> &message, const MessageRowContext &ctx, int width, QWidget *parent)
{
    BizDataProvider *biz = ctx.biz;
    const MessageRoute route =
        message_route::route(*message, [biz](const QString &id) { return biz ? biz->displayNameFor(id) : QString(); });
    switch (route.kind) {
    case RowKind::nothing:
        return new NothingRow(parent);
    case RowKind::systemLine:
        // Team notifications contain user names and get the row that follows the cache; other
        // system lines keep the text the route gave them.
        if (message->messageType == im::MessageType::Notification)
            return new TeamNotificationRow(message, biz, parent);
        return new SystemLineRow(route.text, parent);
    case RowKind::orderCreatedLine:
        return new OrderLineRow(route, ctx.onOrderLineTap, parent);
    case RowKind::groupInviteCard:
        return groupInviteRow(route, ctx, parent);
    case RowKind::merchantInviteCard:
        return merchantInviteRow(message, route, ctx, width, parent);
    case RowKind::bubble:
        return bubbleRow(message, route, ctx, width, parent);
    }
    return new NothingRow(parent);
}

// A rough height from the message type alone, without building a row or knowing the width. Real
// rows can be higher or lower, so it suits a first guess and not a final layout.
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

} // namespace message_rows

// Sets the look shared by all avatars in the list; the path is set last and may be unset, as when
// there is no cache to ask.
MessageAvatar::MessageAvatar(AvatarImages *avatars, const std::optional<QString> &path, QWidget *parent)
    : AvatarView(avatars, message_rows::kAvatar, AvatarShape::rounded, kAvatarRadius, parent)
{
    setObjectName(QStringLiteral("messageAvatar"));
    setBackground(theme::argb(kAvatarFill));
    setCursor(Qt::PointingHandCursor);
    setPath(path);
}

// Emits only when the left button is released over the avatar, so moving away before the release
// cancels the tap.
void MessageAvatar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit tapped();
}

#include "moc_message_rows.cpp"
