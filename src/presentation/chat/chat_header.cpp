/*
 * Shows who the selected conversation of one tab is with and lets the user open the settings panel
 * or copy the order number. Changes reach it from the tab's selection, from update streams
 * filtered to the selected peer or group, and from the panel's state. The first two end in
 * rebuild(), which reads m_shown and touches only the labels that differ; the third only recolours
 * the toggle. ensureListening() moves the update subscription along with the selection, and the
 * destructor ends what is still subscribed. Clicks on the name block and the order line arrive
 * through the event filter.
 */
#include "presentation/chat/chat_header.h"

#include "presentation/chat/chat_glyphs.h"
#include "presentation/chat/chat_style.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/personal_bloc.h"
#include "presentation/conversations/conversation_list_format.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "ui/elided_label.h"
#include "ui/keyboard_focus.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "ui/window_frame.h"
#include "utils/clock.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace chat_header;
using namespace chat_style::header;

namespace {

// The header holds this widget as a plain QWidget and rebuild() casts it back to Dot to set the
// colour, so m_dot must keep pointing at this type.
class Dot : public QWidget {
public:
    explicit Dot(QWidget *parent) : QWidget(parent) { setFixedSize(kDot, kDot); }
    void setColor(QColor c)
    {
        m_color = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

class CopyIcon : public QWidget {
public:
    explicit CopyIcon(QWidget *parent) : QWidget(parent) { setFixedSize(kCopyIcon, kCopyIcon); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintChatGlyph(p, ChatGlyph::copy, rect(), theme::argb(kGrey));
    }
};

// Passing an existing label styles that one and leaves parent unused, which is how the name gets
// an ElidedLabel with the same treatment. Plain text format keeps markup in a conversation name
// from being rendered.
QLabel *label(QWidget *parent, int px, quint32 color, int weight = QFont::Normal, QLabel *l = nullptr)
{
    if (!l)
        l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::font(px, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}

} // namespace

ChatHeader::ChatHeader(ChatType tab, PexoAppBlocs &blocs, QWidget *parent) : QWidget(parent), m_tab(tab), m_blocs(blocs)
{
    setObjectName(QStringLiteral("chatHeader"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the children off the pixel row where paintEvent() draws the
    // separating line.
    row->setContentsMargins(kHPad, 0, kHPad, 1);
    row->setSpacing(0);

    m_nameBlock = new QWidget(this);
    m_nameBlock->setObjectName(QStringLiteral("chatHeaderName"));
    m_nameBlock->installEventFilter(this);
    auto *lines = new QVBoxLayout(m_nameBlock);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto *first = new QHBoxLayout();
    first->setSpacing(4);
    m_name = label(m_nameBlock, kNamePx, kName, QFont::DemiBold, new ElidedLabel(m_nameBlock));
    m_name->setObjectName(QStringLiteral("chatHeaderTitle"));
    m_count = label(m_nameBlock, kCountPx, kGrey);
    m_count->setObjectName(QStringLiteral("chatHeaderCount"));
    m_dot = new Dot(m_nameBlock);
    m_online = label(m_nameBlock, kOnlinePx, kGrey);
    first->addWidget(m_name);
    first->addWidget(m_count);
    first->addSpacing(4);
    first->addWidget(m_dot, 0, Qt::AlignVCenter);
    first->addWidget(m_online);
    first->addStretch(1);
    lines->addLayout(first);
    m_orderLine = new QWidget(m_nameBlock);
    m_orderLine->setObjectName(QStringLiteral("chatHeaderOrderNo"));
    m_orderLine->setCursor(Qt::PointingHandCursor);
    m_orderLine->installEventFilter(this);
    // The keys copy the order number too.
    m_orderLine->setFocusPolicy(Qt::TabFocus);
    KeyboardFocus *orderKeys = KeyboardFocus::follow(m_orderLine);
    orderKeys->ringEdges(kOrderRingRadius);
    orderKeys->setOnPress([this] { copyOrderNo(); });
    auto *orderRow = new QHBoxLayout(m_orderLine);
    orderRow->setContentsMargins(0, 0, 0, 0);
    orderRow->setSpacing(4);
    m_orderNo = label(m_orderLine, kOrderPx, kGrey);
    orderRow->addWidget(m_orderNo);
    orderRow->addWidget(new CopyIcon(m_orderLine), 0, Qt::AlignVCenter);
    orderRow->addStretch(1);
    lines->addWidget(m_orderLine);
    row->addWidget(m_nameBlock, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_toggle = new ChatIconButton(ChatGlyph::threeDots, kToggle, kToggleIcon, theme::argb(kToggleIconColor), this);
    m_toggle->setObjectName(QStringLiteral("chatHeaderToggle"));
    m_toggle->setFocusPolicy(Qt::TabFocus);
    m_toggle->setOnClick([this] { toggleSettingsPanel(); });
    // The header stands at the window's top, where the caption buttons own the strip above the
    // toggle: it is centred in the rest of the header, wholly below them.
    auto *toggleColumn = new QVBoxLayout();
    toggleColumn->setContentsMargins(0, window_frame::kCaptionHeight, 0, 0);
    toggleColumn->addWidget(m_toggle, 0, Qt::AlignVCenter);
    row->addLayout(toggleColumn);

    // The listeners capture this, so each checks the guard first and returns if the header is
    // already gone.
    const utils::LifetimeGuard alive = utils::guard(this);
    m_subs += m_blocs.conversation().stream().listen([this, alive](const ConversationState &s) {
        if (alive)
            onSelection(s.selectionFor(m_tab));
    });
    m_subs += m_blocs.personal().stream().listen([this, alive](const PersonalState &s) {
        if (!alive)
            return;
        m_toggleOn = s == PersonalState::opened;
        m_toggle->setBackground(m_toggleOn ? std::optional<QColor>(theme::argb(kToggleOn)) : std::nullopt, 4);
    });
    // The panel may be open before this header exists, so its state is read directly here and the
    // highlight does not wait for the next stream event.
    m_toggleOn = m_blocs.personal().isOpen();
    if (m_toggleOn)
        m_toggle->setBackground(theme::argb(kToggleOn), 4);

    // The conversation shown at creation is listened to as well.
    m_shown = m_blocs.conversation().selectionFor(m_tab);
    if (m_shown)
        ensureListening(m_shown);
    rebuild();
}

// The task captures the provider pointer and a copy of the id, not this, because it may still be
// running after the header is destroyed.
ChatHeader::~ChatHeader()
{
    m_targetSub.cancel();
    if (m_listenIsP2P && !m_listenTargetId.isEmpty()) {
        BizDataProvider *biz = m_blocs.conversationEnv().biz;
        const QString target = m_listenTargetId;
        utils::fireAndForget("ChatHeader", [biz, target]() { return biz->unsubscribeCurrentUser(target); });
    }
}

// m_shown has to be set before rebuild(), which reads it. An empty selection only hides the name
// block: the listening stays on the last target, so choosing that conversation again needs no new
// subscription.
void ChatHeader::onSelection(const ConversationModel &selection)
{
    if (sameModel(selection, m_shown))
        return;
    m_shown = selection;
    if (selection)
        ensureListening(selection);
    rebuild();
}

// Compares the kind as well as the id, so a peer and a group with equal ids count as different
// targets. An unchanged target returns early, and new models of the same conversation do not
// subscribe again.
void ChatHeader::ensureListening(const ConversationModel &selection)
{
    const QString target = selection->targetId;
    const bool p2p = !selection->isTeam();
    if (target == m_listenTargetId && p2p == m_listenIsP2P)
        return;
    BizDataProvider *biz = m_blocs.conversationEnv().biz;
    if (m_listenIsP2P && !m_listenTargetId.isEmpty() && !p2p) {
        const QString previous = m_listenTargetId;
        utils::fireAndForget("ChatHeader", [biz, previous]() { return biz->unsubscribeCurrentUser(previous); });
    }
    m_listenTargetId = target;
    m_listenIsP2P = p2p;
    // The old subscription ends before the new one starts. The streams carry the id of whichever
    // user or group changed, so the filter keeps its own copy of the target and lets only that id
    // through to rebuild().
    m_targetSub.cancel();
    const utils::LifetimeGuard alive = utils::guard(this);
    auto stream = p2p ? biz->onUserUpdated() : biz->onGroupUpdated();
    m_targetSub = stream.where([target](const QString &key) { return key == target; }).listen([this, alive](const QString &) {
        if (!alive)
            return;
        ++m_refreshTick;
        rebuild();
    });
    if (p2p && !target.isEmpty())
        utils::fireAndForget("ChatHeader", [biz, target]() { return biz->subscribeUserOnlineStatus(target); });
}

// An answer in nimOnline wins even when it is false: with nimOnline false and profile->isOnline
// true the peer is offline. The profile counts only while nimOnline is empty, and an unknown user
// is offline.
bool ChatHeader::isPeerOnline(BizDataProvider &biz, const QString &accountId)
{
    const auto u = biz.getUser(accountId);
    if (!u)
        return false;
    if (u->nimOnline)
        return *u->nimOnline;
    if (u->profile)
        return u->profile->isOnline;
    return false;
}

void ChatHeader::rebuild()
{
    // Only what changed is touched: a message into the open chat hands over a new model that
    // shows the same, and a label's style or visibility set anew costs a polish and a layout.
    const auto sel = m_shown;
    setVisible(true);
    if (!sel) {
        m_nameBlock->hide();
        m_toggle->show();
        return;
    }
    m_nameBlock->show();
    BizDataProvider &biz = *m_blocs.conversationEnv().biz;
    setTextIfChanged(m_name, conversation_format::truncateName(utils::shownName(sel->displayName()), kNameMax));
    // Each flag starts false and is applied at the end, so parts left over from the previous
    // conversation disappear: going from a group to a peer hides the count and the order line
    // without a separate reset.
    bool count = false, order = false, presence = false;
    if (sel->isTeam()) {
        const auto &team = static_cast<const TeamConversation &>(*sel);
        const int members = team.memberCount();
        // A group that is not valid or has no members shows no count instead of "(0)"; five
        // members give "(5)".
        if (team.isValidTeam() && members > 0) {
            setTextIfChanged(m_count, QStringLiteral("(") + QString::number(members) + QStringLiteral(")"));
            count = true;
        }
        const QString orderNo = team.orderNo();
        if (!orderNo.isEmpty()) {
            setTextIfChanged(m_orderNo, orderNo);
            order = true;
        }
    } else {
        const bool online = isPeerOnline(biz, sel->targetId);
        // m_shownOnline starts empty and so differs from both true and false. The first peer
        // therefore sets the dot's colour and the text even when offline.
        if (m_shownOnline != online) {
            m_shownOnline = online;
            const QColor c = theme::argb(online ? kOnline : kOffline);
            static_cast<Dot *>(m_dot)->setColor(c);
            m_online->setText(online ? QStringLiteral("在线") : QStringLiteral("离线"));
            m_online->setStyleSheet(QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb)));
        }
        presence = true;
    }
    setShown(m_count, count);
    setShown(m_orderLine, order);
    setShown(m_dot, presence);
    setShown(m_online, presence);
}

void ChatHeader::setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

void ChatHeader::setShown(QWidget *w, bool shown)
{
    // isHidden() tells the widget's own flag, whereas isVisible() is also false while a parent is
    // hidden. With isVisible() this test would set the visibility again on each rebuild before the
    // window is shown.
    if (w->isHidden() == shown)
        w->setVisible(shown);
}

QString ChatHeader::nameText() const
{
    // m_shown is tested too because isVisible() is false until the window is on screen, though the
    // name is already set by then.
    return m_nameBlock->isVisible() || m_shown ? m_name->text() : QString();
}

QString ChatHeader::countText() const
{
    return m_count->isHidden() ? QString() : m_count->text();
}

QString ChatHeader::onlineText() const
{
    return m_online->isHidden() ? QString() : m_online->text();
}

QString ChatHeader::orderNoText() const
{
    return m_orderLine->isHidden() ? QString() : m_orderNo->text();
}

// Does nothing without a signed-in user or a selection; currentUser may be an empty function, so
// it is tested before it is called. The highlight is not changed here but follows when the
// personal stream reports the new state.
void ChatHeader::toggleSettingsPanel()
{
    if (!m_blocs.conversationEnv().currentUser || !m_blocs.conversationEnv().currentUser())
        return;
    if (!m_blocs.conversation().selectionFor(m_tab))
        return;
    if (m_blocs.personal().isOpen())
        m_blocs.personal().off();
    else
        m_blocs.personal().on();
}

void ChatHeader::copyOrderNo()
{
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    QString orderNo;
    if (sel && sel->isTeam())
        orderNo = static_cast<const TeamConversation &>(*sel).orderNo();
    if (QClipboard *cb = QGuiApplication::clipboard())
        cb->setText(orderNo);
    // The clipboard is written on each call, but the notice is held back for kCopyNoticeGapMs
    // after the last one shown. Copies at 0 s, 10 s and 31 s give a notice at 0 s and 31 s,
    // because the silent copy at 10 s does not move the stored time.
    const qint64 now = utils::Clock::instance().nowMs();
    if (m_lastOrderNoCopyTime && now - *m_lastOrderNoCopyTime <= kCopyNoticeGapMs)
        return;
    m_lastOrderNoCopyTime = now;
    utils::showNotice(this, QStringLiteral("订单号已复制"), utils::NoticeKind::normal, utils::kNoticeDefaultMs);
}

bool ChatHeader::eventFilter(QObject *obj, QEvent *ev)
{
    if (ev->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(ev);
        if (me->button() == Qt::LeftButton) {
            // The order line lies inside the name block, so its release is consumed here. Passed
            // on, it would reach the block as well and a copy would also toggle the panel.
            if (obj == m_orderLine) {
                copyOrderNo();
                return true;
            }
            if (obj == m_nameBlock) {
                toggleSettingsPanel();
                return true;
            }
        }
    }
    return QWidget::eventFilter(obj, ev);
}

void ChatHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), theme::argb(theme::kWhite));
    // The line takes the last pixel row, 66 for a height of 67.
    p.fillRect(QRect(0, height() - 1, width(), 1), theme::argb(kBottomLine));
}

#include "moc_chat_header.cpp"
