#include "presentation/chat/history/message/message_rows.h"

#include "presentation/chat/history/message/elided_text.h"
#include "presentation/chat/history/message/file_message_content.h"
#include "presentation/chat/history/message/image_message_content.h"
#include "presentation/chat/history/message/intent_message_content.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/message_glyphs.h"
#include "presentation/chat/history/message/message_media.h"
#include "presentation/chat/history/message/quote_message_content.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/message/unsupported_content.h"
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
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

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

QLabel *plainLabel(const QString &text, int size, quint32 colour, QWidget *parent, int weight = QFont::Normal)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::argb(colour).name(QColor::HexArgb)));
    return l;
}

QString badgeStyle(QColor fill)
{
    return QStringLiteral("color: white; background: %1; border: 1px solid rgba(0,0,0,31); border-radius: 5px;"
                          " padding: 1px 4px;")
        .arg(fill.name());
}

QLabel *badge(const QString &text, QColor fill, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(9));
    l->setStyleSheet(badgeStyle(fill));
    return l;
}

// A centred grey line in a rounded box.
class SystemLineRow : public QWidget {
public:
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
    void setText(const QString &text)
    {
        if (m_natural > 0 && text == m_label->text())
            return;
        m_label->setText(text);
        m_label->setVisible(!text.isEmpty());
        const QFontMetrics fm(m_label->font());
        int natural = 0;
        for (const auto &l : text.split(QLatin1Char('\n')))
            natural = std::max(natural, fm.horizontalAdvance(l));
        m_natural = natural + 24 + 2;
        fit();
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        fit();
    }
    int heightForWidth(int w) const override
    {
        if (m_label->text().isEmpty())
            return 0;
        return m_label->heightForWidth(std::min(m_natural, w)) + message_rows::kSystemRowBottom;
    }
    bool hasHeightForWidth() const override { return true; }
    QLabel *label() const { return m_label; }

private:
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
    TeamNotificationRow(std::shared_ptr<const im::Message> m, BizDataProvider *biz, QWidget *parent)
        : SystemLineRow(text(*m, biz), parent), m_message(std::move(m)), m_biz(biz)
    {
        if (!biz)
            return;
        m_ids = message_route::teamNotificationAccounts(*m_message);
        m_sub = biz->onUserUpdated().listen([this](const QString &id) {
            if (m_ids.contains(id))
                setText(text(*m_message, m_biz));
        });
    }
    void bind(std::shared_ptr<const im::Message> m)
    {
        m_message = std::move(m);
        m_ids = message_route::teamNotificationAccounts(*m_message);
        setText(text(*m_message, m_biz));
    }

private:
    static QString text(const im::Message &m, BizDataProvider *biz)
    {
        return message_route::teamNotificationText(m, [biz](const QString &id) { return biz ? biz->displayNameFor(id) : QString(); });
    }
    std::shared_ptr<const im::Message> m_message;
    BizDataProvider *m_biz;
    QStringList m_ids;
    utils::Subscription m_sub;
};

class NothingRow : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {0, 0}; }
};

// The bubble behind a content view: one square top corner on the owner's side.
class Bubble : public QWidget {
public:
    Bubble(bool own, bool highlighted, QWidget *content, QWidget *parent) : QWidget(parent), m_own(own), m_highlighted(highlighted)
    {
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(message_rows::kBubblePadX, message_rows::kBubblePadY, message_rows::kBubblePadX,
                              message_rows::kBubblePadY);
        content->setParent(this);
        l->addWidget(content);
        m_content = content;
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }
    QWidget *content() const { return m_content; }
    void setContent(QWidget *content)
    {
        if (content == m_content)
            return;
        delete m_content;
        content->setParent(this);
        layout()->addWidget(content);
        m_content = content;
    }
    void setHighlighted(bool highlighted)
    {
        if (highlighted == m_highlighted)
            return;
        m_highlighted = highlighted;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Rasterising the antialiased outline costs more than the text inside; while
        // scrolling, a bubble is painted many times at one size and look.
        const qreal dpr = devicePixelRatioF();
        const int look = (m_own ? 1 : 0) | (m_highlighted ? 2 : 0);
        if (m_shape.isNull() || m_shapeSize != size() || m_shapeLook != look || m_shape.devicePixelRatio() != dpr) {
            m_shape = QPixmap(size() * dpr);
            m_shape.setDevicePixelRatio(dpr);
            m_shape.fill(Qt::transparent);
            QPainter p(&m_shape);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            const qreal rad = kBubbleRadius;
            QPainterPath path;
            path.addRoundedRect(r, rad, rad);
            QPainterPath corner;
            corner.addRect(m_own ? QRectF(r.right() - rad, r.top(), rad, rad) : QRectF(r.left(), r.top(), rad, rad));
            path = path.united(corner);
            p.setPen(QPen(theme::argb(kBubbleBorder), 1));
            p.setBrush(theme::argb(m_highlighted ? kHighlightBubble : (m_own ? kOwnBubble : kOtherBubble)));
            p.drawPath(path.simplified());
            m_shapeSize = size();
            m_shapeLook = look;
        }
        QPainter p(this);
        p.drawPixmap(0, 0, m_shape);
    }

private:
    bool m_own, m_highlighted;
    QPixmap m_shape;
    QSize m_shapeSize;
    int m_shapeLook = -1;
    QWidget *m_content = nullptr;
};

// The column of a bubble row: a right click anywhere in it opens the message menu.
class BubbleColumn : public QWidget {
public:
    BubbleColumn(std::function<void(QPoint)> onMenu, QWidget *parent) : QWidget(parent), m_onMenu(std::move(onMenu)) {}

protected:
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
    utils::SubscriptionBag subs;
};

// The account whose role and avatar a row shows: the conversation's target in one-to-one
// conversations, the sender in teams.
QString shownAccount(const im::Message &m, const MessageRowContext &ctx)
{
    return ctx.isTeam ? m.senderId : ctx.targetId;
}

bool linksAllowedFor(const im::Message &m, const MessageRowContext &ctx)
{
    if (!ctx.biz || m.senderId.isEmpty())
        return false;
    const auto u = ctx.biz->getUser(m.senderId);
    return u && u->profile && (u->profile->role == UserRole::service || u->profile->role == UserRole::admin);
}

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
        auto onTap = ctx.onImageTap;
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
    return new UnsupportedContent(QStringLiteral("[未知消息]"), own, parent);
}

// The badges and time of a header, kept as labels and refilled in place: a style-sheeted
// label is costly to make. Hidden labels take no room in the strip.
class BadgeStrip {
public:
    BadgeStrip(QWidget *strip, QHBoxLayout *line, bool own) : m_strip(strip), m_line(line), m_own(own) {}

    void fill(const im::Message &m, const MessageRowContext &ctx)
    {
        BizDataProvider *biz = ctx.biz;
        const QString account = shownAccount(m, ctx);
        const QString label = biz ? biz->roleTextFor(account) : QString();
        QString role, official;
        QColor roleFill;
        if (m_own) {
            const UserRole r = ctx.ownRole.value_or(UserRole::guest);
            if (!label.isEmpty()) {
                role = userRoleLabel(r);
                roleFill = theme::argb(UnifiedConversation::roleColor(r));
            }
            if (r == UserRole::service || r == UserRole::admin)
                official = QStringLiteral("官方");
        } else {
            if (!label.isEmpty()) {
                role = label;
                roleFill = theme::argb(UnifiedConversation::roleColor(biz->roleFor(account)));
            }
            if (biz && biz->isOfficial(m.senderId))
                official = QStringLiteral("官方");
        }
        const auto time = message_format::sendTimeText(m.createTime, QDateTime::fromMSecsSinceEpoch(ctx.nowMs));
        if (!m_time)
            make();
        show(m_official, official);
        show(m_time, time.value_or(QString()));
        if (!role.isEmpty() && roleFill != m_roleFill) {
            m_roleFill = roleFill;
            m_role->setStyleSheet(badgeStyle(roleFill));
        }
        show(m_role, role);
    }

private:
    void make()
    {
        m_time = plainLabel(QString(), 11, kNameGrey, m_strip);
        m_time->setContentsMargins(4, 1, 4, 1);
        m_time->setObjectName(QStringLiteral("sendTime"));
        m_role = badge(QString(), m_roleFill, m_strip);
        m_role->setObjectName(QStringLiteral("roleBadge"));
        m_official = badge(QStringLiteral("官方"), theme::argb(kOfficialGold), m_strip);
        m_official->setObjectName(QStringLiteral("officialBadge"));
        const QList<QLabel *> order = m_own ? QList<QLabel *>{m_time, m_role, m_official} : QList<QLabel *>{m_official, m_role, m_time};
        for (QLabel *l : order) {
            l->setVisible(false);
            m_line->addWidget(l);
        }
    }
    static void show(QLabel *l, const QString &text)
    {
        if (!text.isEmpty() && l->text() != text)
            l->setText(text);
        l->setVisible(!text.isEmpty());
    }

    QWidget *m_strip;
    QHBoxLayout *m_line;
    bool m_own;
    QLabel *m_time = nullptr;
    QLabel *m_role = nullptr;
    QLabel *m_official = nullptr;
    QColor m_roleFill;
};

// The row of a bubble: avatar, name, badges and time, the send state, the bubble with its
// content and the order intent button. Built once per side and bound to one message at a time.
class BubbleRow : public RowWidget {
public:
    BubbleRow(bool own, AvatarImages *avatars, QWidget *parent) : RowWidget(parent), m_own(own)
    {
        setObjectName(QStringLiteral("bubbleRow"));
        m_h = new QHBoxLayout(this);
        m_h->setSpacing(message_rows::kAvatarGap);
        m_avatar = new MessageAvatar(avatars, std::nullopt, this);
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
        if (!own) {
            m_name = plainLabel(QString(), 12, kNameGrey, m_column);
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
        m_badgeStrip.emplace(m_badges, m_badgeLine, own);
        if (own)
            header->insertStretch(0);
        else
            header->addStretch();
        m_v->addLayout(header);

        m_line = new QHBoxLayout();
        m_line->setSpacing(6);
        m_line->setContentsMargins(0, 0, 0, 0);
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

    bool own() const { return m_own; }

    void bind(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx, int width)
    {
        const im::Message &m = *mp;
        m_message = mp;
        m_ctx = ctx;
        m_account = shownAccount(m, ctx);
        const int far = message_rows::farSideMargin(width);
        m_h->setContentsMargins(m_own ? far : 0, 0, m_own ? 0 : far, message_rows::kBubbleRowBottom);
        m_avatar->setPath(m_own ? ctx.ownAvatar : (ctx.biz ? ctx.biz->displayAvatarFor(m_account) : std::nullopt));
        if (m_name)
            m_name->setText(ctx.biz ? utils::shownName(ctx.biz->displayNameFor(m.senderId)) : QString());
        refillBadges();
        bindState(m);

        const int maxContent = std::max(40, width - far - message_rows::kAvatar - message_rows::kAvatarGap -
                                                message_rows::kStatusSlot - 2 * message_rows::kBubblePadX);
        const bool highlighted = ctx.isHighlighted && ctx.isHighlighted(m.messageClientId);
        auto *text = m_bubble ? qobject_cast<TextMessageContent *>(m_bubble->content()) : nullptr;
        if (text && route.content == BubbleContent::text) {
            text->setMessage(m, linksAllowedFor(m, ctx), {ctx.ownAccid, ctx.ownNickname});
            text->fitTo(maxContent);
        } else if (m_bubble) {
            m_bubble->setContent(buildContent(mp, route, ctx, maxContent, m_bubble));
        } else {
            QWidget *content = buildContent(mp, route, ctx, maxContent, m_column);
            m_bubble = new Bubble(m_own, highlighted, content, m_column);
            m_bubble->setObjectName(QStringLiteral("bubble"));
            m_line->addWidget(m_bubble);
            if (!m_own)
                m_line->addStretch();
        }
        m_bubble->setHighlighted(highlighted);
        bindIntentButton(m);

        if (ctx.biz && !m_sub.active()) {
            // Name, avatar and badges follow the cache without rebuilding the list.
            m_sub = ctx.biz->onUserUpdated().listen([this](const QString &id) { onUserUpdated(id); });
        }
    }

private:
    void onUserUpdated(const QString &id)
    {
        if (!m_message || !m_ctx.biz)
            return;
        BizDataProvider *biz = m_ctx.biz;
        const QString &sender = m_message->senderId;
        if (id == sender && m_name)
            m_name->setText(utils::shownName(biz->displayNameFor(sender)));
        if (id == m_account && !m_own)
            m_avatar->setPath(biz->displayAvatarFor(m_account));
        if (id == m_account || id == sender)
            refillBadges();
    }

    void refillBadges() { m_badgeStrip->fill(*m_message, m_ctx); }

    void bindState(const im::Message &m)
    {
        const int state = !m_own ? 0 : m.sendingState == im::SendingState::Sending ? 1 : m.sendingState == im::SendingState::Failed ? 2 : 0;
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
            painter->setParent(err);
            err->installEventFilter(painter);
            m_stateWidget = err;
        }
        if (m_stateWidget) {
            // Own rows only: after the leading stretch, before the bubble.
            m_line->insertWidget(1, m_stateWidget, 0, Qt::AlignVCenter);
        }
    }

    // The order intent button under merchants' messages, for players in order halls.
    void bindIntentButton(const im::Message &m)
    {
        delete m_intent;
        m_intent = nullptr;
        const MessageRowContext &ctx = m_ctx;
        if (!(ctx.intentButton && ctx.isTeam && ctx.biz && ctx.ownRole == UserRole::player))
            return;
        const auto group = ctx.biz->getGroup(ctx.targetId);
        const auto sender = ctx.biz->getUser(m.senderId);
        if (group && group->profile && group->profile->groupType == 2 && sender && sender->profile &&
            sender->profile->role == UserRole::merchant) {
            if (QWidget *b = ctx.intentButton(m, m_column)) {
                m_v->addWidget(b, 0, m_own ? Qt::AlignRight : Qt::AlignLeft);
                m_intent = b;
            }
        }
    }

    bool m_own;
    std::shared_ptr<const im::Message> m_message;
    MessageRowContext m_ctx;
    QString m_account;
    QHBoxLayout *m_h = nullptr;
    QVBoxLayout *m_v = nullptr;
    QHBoxLayout *m_line = nullptr;
    QHBoxLayout *m_badgeLine = nullptr;
    MessageAvatar *m_avatar = nullptr;
    BubbleColumn *m_column = nullptr;
    QLabel *m_name = nullptr;
    QWidget *m_badges = nullptr;
    std::optional<BadgeStrip> m_badgeStrip;
    int m_state = 0;
    QPointer<QWidget> m_stateWidget;
    Bubble *m_bubble = nullptr;
    QPointer<QWidget> m_intent;
    utils::Subscription m_sub;
};

// The rounded white card of the two invitations.
class InviteCard : public QWidget {
public:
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
    OrderLineRow(const MessageRoute &route, std::function<void(const QString &)> onTap, QWidget *parent)
        : SystemLineRow(route.text, parent), m_orderNo(route.orderNo), m_onTap(std::move(onTap))
    {
        label()->setCursor(Qt::PointingHandCursor);
        label()->installEventFilter(this);
    }
    void bind(const MessageRoute &route)
    {
        setText(route.text);
        m_orderNo = route.orderNo;
    }

protected:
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

namespace {

constexpr char kKindProperty[] = "_messageRowKind";
enum Kind { kNothing, kSystemLine, kTeamNotification, kOrderLine, kOwnBubble, kOtherBubble };

MessageRoute routeOf(const im::Message &message, const MessageRowContext &ctx)
{
    BizDataProvider *biz = ctx.biz;
    return message_route::route(message, [biz](const QString &id) { return biz ? biz->displayNameFor(id) : QString(); });
}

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

int rowKind(const im::Message &message, const MessageRowContext &ctx)
{
    return kindOf(message, routeOf(message, ctx));
}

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

MessageAvatar::MessageAvatar(AvatarImages *avatars, const std::optional<QString> &path, QWidget *parent)
    : AvatarView(avatars, message_rows::kAvatar, AvatarShape::rounded, kAvatarRadius, parent)
{
    setObjectName(QStringLiteral("messageAvatar"));
    setBackground(theme::argb(kAvatarFill));
    setCursor(Qt::PointingHandCursor);
    setPath(path);
}

void MessageAvatar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit tapped();
}

#include "moc_message_rows.cpp"
