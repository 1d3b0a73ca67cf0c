/*
 * Runs the chat pane of one tab: a placeholder, or the selected conversation with its header,
 * messages, composer and sliding settings panel. The content is built in parts, with m_nextPart
 * marking how far it got; after sign-in the parts are made one per event-loop turn and kept
 * hidden, and rebuild() completes and shows them once a conversation is selected. The panel
 * follows the personal stream: applyPersonal() starts the slide, whose values go through
 * setPanelPosition() to layoutStack(). Selection changes also feed the order sync.
 */
#include "presentation/chat/chat_detail.h"

#include "presentation/chat/chat_announcement.h"
#include "presentation/chat/chat_glyphs.h"
#include "presentation/chat/chat_header.h"
#include "presentation/chat/chat_history_port.h"
#include "presentation/chat/chat_outside_tap.h"
#include "presentation/chat/chat_style.h"
#include "presentation/chat/settings/conversation_settings.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/pexo_app_blocs.h"
#include "ui/layer_stack.h"
#include "ui/screen_tab_order.h"
#include "ui/theme.h"
#include "utils/lifetime.h"

#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

using namespace chat_page;
using namespace chat_style::page;

namespace {

class Placeholder : public QWidget {
public:
    explicit Placeholder(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("chatPlaceholder")); }
    static QString text() { return QStringLiteral("选择会话开始聊天"); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme::argb(kDetailBackground));
        const QFont f = theme::font(kPlaceholderPx);
        const QFontMetrics fm(f);
        // Icon, a gap of 12 and one text line are centred as one block, so the same 12 returns in
        // the text's position below.
        const int total = kPlaceholderIcon + 12 + fm.height();
        const int top = (height() - total) / 2;
        paintChatGlyph(p, ChatGlyph::chatBubble, QRectF((width() - kPlaceholderIcon) / 2.0, top, kPlaceholderIcon, kPlaceholderIcon),
                       theme::argb(kPlaceholderIconColor));
        p.setFont(f);
        p.setPen(theme::argb(kPlaceholderColor));
        p.drawText(QRect(0, top + kPlaceholderIcon + 12, width(), fm.height()), Qt::AlignHCenter, text());
    }
};

class Filled : public QWidget {
public:
    Filled(quint32 color, QWidget *parent) : QWidget(parent), m_color(color) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme::argb(m_color));
    }

private:
    quint32 m_color;
};

// Has no layout of its own, since the chat column and the settings panel overlap in it; it reports
// its resizes so that the owner can place both.
class StackArea : public Filled {
public:
    StackArea(std::function<void()> onResize, QWidget *parent) : Filled(kDetailBackground, parent), m_onResize(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (m_onResize)
            m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

// Gives "no selection" a value of its own, so that opening or closing a conversation compares as a
// change, just as switching does.
std::optional<QString> idOf(const ConversationModel &m)
{
    return m ? std::optional<QString>(m->conversationId()) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- detail pane

ChatDetail::ChatDetail(ChatType tab, PexoAppBlocs &blocs, QWidget *parent)
    : QWidget(parent), m_tab(tab), m_blocs(blocs), m_orderSlot(createChatOrderSlot(tab, blocs)), m_orderSync(*m_orderSlot)
{
    setObjectName(tab == ChatType::all ? QStringLiteral("chatDetailAll") : QStringLiteral("chatDetailOngoing"));
    m_placeholder = new Placeholder(this);

    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    QEasingCurve ease(QEasingCurve::BezierSpline);
    // One cubic segment from 0 to 1 that starts and ends slowly; its last point must be (1, 1) for
    // the slide to arrive.
    ease.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    m_slide->setEasingCurve(ease);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setPanelPosition(v.toReal()); });

    const utils::LifetimeGuard alive = utils::guard(this);
    ConversationEnv &env = m_blocs.conversationEnv();
    if (env.authStatus) {
        m_subs += env.authStatus().listen([this, alive](const AuthStatus &) {
            // The event's value is ignored; rebuild() asks currentUser itself.
            if (alive)
                rebuild();
        });
    }
    // Read before listening, so the first event is compared with the selection the pane started
    // from.
    m_lastSelection = m_blocs.conversation().selectionFor(m_tab);
    m_subs += m_blocs.conversation().stream().listen([this, alive](const ConversationState &s) {
        if (!alive)
            return;
        const auto next = s.selectionFor(m_tab);
        // The new selection is stored before anything reacts to it, so a nested event would
        // compare against the current one.
        const auto previous = std::exchange(m_lastSelection, next);
        if (ChatOrderSync::differs(previous, next))
            m_orderSync.sync(next);
        // New data for the same conversation keeps the widgets; only another id, or none, leads to
        // a rebuild.
        if (idOf(previous) != idOf(next))
            rebuild();
    });
    m_subs += m_blocs.personal().stream().listen([this, alive](const PersonalState &s) {
        if (alive)
            applyPersonal(s);
    });
    // The first order sync waits for the next turn of the event loop and uses the selection of
    // that moment.
    QTimer::singleShot(0, this, [this, alive] {
        if (alive)
            m_orderSync.sync(m_blocs.conversation().selectionFor(m_tab));
    });
    rebuild();
}

ChatDetail::~ChatDetail()
{
    // Ends the subscriptions first, so no event reaches the pane while its members are being
    // destroyed.
    m_subs.clear();
}

void ChatDetail::rebuild()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const bool signedIn = env.currentUser && env.currentUser().has_value();
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    const bool wantContent = signedIn && sel;
    if (wantContent) {
        // Completes what was begun ahead, or does nothing when all parts exist, so rebuild() can
        // be called repeatedly.
        buildContent();
        if (std::exchange(m_ahead, false))
            m_content->show();
    } else if (m_content && (!m_ahead || !signedIn)) {
        // Content that was opened goes when the selection does; content built ahead and still
        // hidden stays, unless the user has signed out.
        dropContent();
    }
    m_placeholder->setVisible(showsPlaceholder());
    if (m_content)
        m_content->setGeometry(rect());
    m_placeholder->setGeometry(rect());
}

void ChatDetail::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The first conversation opened would build the whole pane (widgets, their style, fonts and
    // layout) inside the tap; it is built here beforehand, a part a turn, and kept hidden.
    if (!m_content && !std::exchange(m_aheadStarted, true))
        m_blocs.afterImLogin(this, [this] { buildAheadStep(); });
}

// Builds one part and posts itself for the next, so input and painting get their turn in between.
// It stops once the content is complete, has been opened by rebuild(), or nobody is signed in.
void ChatDetail::buildAheadStep()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const bool signedIn = env.currentUser && env.currentUser().has_value();
    // Opened meanwhile (built in full then) or signed out: nothing left to do ahead.
    if (!signedIn || (m_content && !m_ahead) || m_nextPart == Part::done)
        return;
    // Set before the part is built, because the panel part reads it to decide whether to show the
    // content.
    m_ahead = true;
    buildPart(m_nextPart);
    if (m_nextPart == Part::done) {
        // Styles and lays out the finished content while it is hidden, so that this work is not
        // left for the first opening.
        m_content->ensurePolished();
        if (QLayout *l = m_content->layout())
            l->activate();
        return;
    }
    const utils::LifetimeGuard alive = utils::guard(this);
    QTimer::singleShot(0, this, [this, alive] {
        if (alive)
            buildAheadStep();
    });
}

void ChatDetail::buildContent()
{
    // Starts from m_nextPart, so parts already made ahead are not made a second time.
    while (m_nextPart != Part::done)
        buildPart(m_nextPart);
}

void ChatDetail::buildPart(Part part)
{
    // The next part is the next enumerator, so the enum's order is the build order: the later
    // parts need the column made by the frame, and done has to follow the panel.
    m_nextPart = Part(int(part) + 1);
    switch (part) {
    case Part::frame: {
        m_content = new QWidget(this);
        m_content->setObjectName(QStringLiteral("chatContent"));
        m_content->hide();
        auto *col = new QVBoxLayout(m_content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        m_header = new ChatHeader(m_tab, m_blocs, m_content);
        col->addWidget(m_header);

        m_stack = new StackArea([this] { layoutStack(); }, m_content);
        m_stack->setObjectName(QStringLiteral("chatStack"));
        col->addWidget(m_stack, 1);

        // A child of the stack but in no layout; layoutStack() gives it its geometry, as it does
        // for the panel.
        m_column = new QWidget(m_stack);
        auto *inner = new QVBoxLayout(m_column);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        break;
    }
    case Part::bars:
        m_announcement = new AnnouncementBar(m_tab, m_blocs, m_column);
        m_column->layout()->addWidget(m_announcement);
        m_orderBar = m_orderSlot->createStatusBar(m_column);
        // The order slot may supply no status bar, and then m_orderBar stays null.
        if (m_orderBar)
            m_column->layout()->addWidget(m_orderBar);
        break;
    case Part::messages:
        m_messageList = createChatMessageList(m_tab, m_blocs, m_blocs.conversationEnv().media, m_column);
        // The cast reaches the overload with a stretch factor, which gives the message list the
        // spare height. It holds because the frame part made this layout a QVBoxLayout.
        static_cast<QVBoxLayout *>(m_column->layout())->addWidget(m_messageList, 1);
        break;
    case Part::composer:
        m_inputBar = createChatInputBar(m_tab, m_blocs, m_blocs.conversationEnv().media, m_column);
        m_column->layout()->addWidget(m_inputBar);
        // What opens over the chat (menus, dialogs, the settings panel) gives the typing back
        // to the composer when it closes.
        ui::LayerStack::setFocusHome(this, m_inputBar);
        // Tab goes down the screen, also past the order bar's buttons made when the order comes.
        (new ui::ScreenTabOrder(m_content))
            ->setAreas({{m_header}, {m_orderBar}, {m_messageList, true}, {m_inputBar}});
        break;
    case Part::panel: {
        m_outside = new OutsideTapWatcher(m_column, [this] { m_blocs.personal().off(); });
        m_panel = new ConversationSettings(m_tab, m_blocs, m_stack);

        // Sized before it is shown, so the first visible layout already has the pane's real size.
        m_content->setGeometry(rect());
        if (!m_ahead)
            m_content->show();
        m_slide->stop();
        // applyPersonal() ignores events until the panel exists, so the current state is read here
        // and taken over at once, without a slide.
        const bool open = m_blocs.personal().state() == PersonalState::opened;
        m_panelPos = open ? 1.0 : 0.0;
        m_outside->setArmed(open);
        layoutStack();
        break;
    }
    case Part::done:
        break;
    }
}

void ChatDetail::dropContent()
{
    m_slide->stop();
    m_content->hide();
    // Deleted later rather than here, so that a call coming from a widget inside the content can
    // still return into it.
    m_content->deleteLater();
    m_content = nullptr;
    m_ahead = false;
    // The next build starts again from the frame. The pointers below are cleared because their
    // objects go with the content, and null is what the other methods test for.
    m_nextPart = Part::frame;
    m_header = nullptr;
    m_stack = nullptr;
    m_column = nullptr;
    m_announcement = nullptr;
    m_orderBar = nullptr;
    m_messageList = nullptr;
    m_inputBar = nullptr;
    m_outside = nullptr;
    m_panel = nullptr;
}

void ChatDetail::layoutStack()
{
    // The stack can be resized before the panel part is built. Once the panel exists, the stack
    // and the column do too.
    if (!m_panel)
        return;
    const QRect r = m_stack->rect();
    m_column->setGeometry(r);
    // With a panel 300 wide in a stack 900 wide, position 0.25 gives a shift of 225 and x 825, so
    // 75 pixels show.
    const int hiddenShift = qRound(kPanelWidth * (1.0 - m_panelPos));
    m_panel->setGeometry(r.width() - kPanelWidth + hiddenShift, 0, kPanelWidth, r.height());
    if (m_panelPos <= 0 && m_panel->isVisible())
        // Before the hide, which would move the focus on along the window's chain (into the
        // list's search field).
        ui::LayerStack::returnFocusHome(m_panel);
    // At position 0 the panel is hidden, not just moved past the edge, which also takes it out of
    // the focus chain.
    m_panel->setVisible(m_panelPos > 0);
    m_panel->raise();
}

void ChatDetail::setPanelPosition(qreal pos)
{
    m_panelPos = pos;
    layoutStack();
}

void ChatDetail::applyPersonal(PersonalState state)
{
    if (!m_panel)
        return;
    // Outside taps count only while the panel is opened; they are disarmed as the closing begins,
    // not when the slide ends.
    m_outside->setArmed(state == PersonalState::opened);
    m_slide->stop();
    if (state != PersonalState::opened)
        // The keys go back to the chat as the panel starts to go, not when it has slid away.
        ui::LayerStack::returnFocusHome(m_panel);
    if (state == PersonalState::forceClosed) {
        // A forced close skips the slide and puts the panel away in one step.
        setPanelPosition(0);
        return;
    }
    const qreal target = state == PersonalState::opened ? 1.0 : 0.0;
    // qFuzzyCompare does not work against 0, so both sides are raised by 1. Already at the target,
    // the panel needs only its layout refreshed.
    if (qFuzzyCompare(m_panelPos + 1, target + 1)) {
        layoutStack();
        return;
    }
    // Starts from where the panel is now: closed again at 0.4 on its way in, it runs from 0.4 to 0
    // without a jump.
    m_slide->setStartValue(m_panelPos);
    m_slide->setEndValue(target);
    m_slide->start();
}

void ChatDetail::resizeEvent(QResizeEvent *)
{
    // Neither child is in a layout, so both are fitted by hand; the content's new size then
    // reaches layoutStack() through the stack's own resize.
    m_placeholder->setGeometry(rect());
    if (m_content)
        m_content->setGeometry(rect());
}

bool ChatDetail::closesOnOutsideTap() const
{
    // The watcher is null until the panel part is built and after the content is dropped, and the
    // answer is then false.
    return m_outside && m_outside->isArmed();
}
