/*
 * Shows one tab's message history as a virtual row list and keeps the scroll position, loading
 * dots and new-message pill in step with the history state. Each HistoryState goes through onState
 * into the row model, whose signals drive the row list; the list calls back here to build, rebind,
 * classify and measure rows. Scrolling near the top, or a history too short to scroll, sends
 * HistoryLoadMore to the bloc, and the result returns as another state. m_atBottom decides whether
 * added rows pull the view down or raise the pill, and m_resetAtEnd hands that choice to the
 * model's reset signal. The slot widget at the end ties a list to the tab's selected conversation.
 */
#include "presentation/chat/history/chat_message_list.h"

#include "api/nim/nim_service.h"
#include "presentation/avatar/avatar_images.h"
#include "presentation/chat/chat_detail_slots.h"
#include "presentation/pexo_app_blocs.h"
#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/image_preview_dialog.h"
#include "presentation/chat/history/message_context_menu.h"
#include "presentation/chat/history/message/image_message_content.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "presentation/contacts/dialogs/group_invite_confirm_dialog.h"
#include "presentation/contacts/dialogs/team_invite_confirm_dialog.h"
#include "presentation/app_features.h"
#include "presentation/profile/profile_dialog_helper.h"
#include "service/biz/biz_data_provider.h"
#include "ui/click_label.h"
#include "ui/keyboard_focus.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/clock.h"
#include "utils/lifetime.h"

#include <QClipboard>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
using namespace history_style;

// How far above the list the loading indicator waits between pages.
constexpr int kOutOfView = 64;

// The "有最新消息" pill. Painted here: a style sheet drops a radius above half the height.
class Pill : public ClickLabel {
public:
    using ClickLabel::ClickLabel;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        {
            // This painter lives in its own block so that it has ended before QLabel::paintEvent
            // opens another on the same widget; Qt allows one active painter per device.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme::argb(kPillFill));
            // Capped at half the height, which gives full round ends: a pill 30 px high gets a
            // radius of at most 15.
            const qreal r = std::min<qreal>(kPillRadius, height() / 2.0);
            p.drawRoundedRect(QRectF(rect()), r, r);
        }
        QLabel::paintEvent(e);
    }
};
} // namespace

// Order matters here: the row callbacks are in place before the model is connected, and the
// history subscription comes after the dots and the pill exist, because onState uses them all.
ChatMessageList::ChatMessageList(ChatType type, HistoryBloc &history, ChatMessageListEnv env, QWidget *parent)
    : QWidget(parent), m_type(type), m_history(history), m_env(std::move(env))
{
    setObjectName(QStringLiteral("chatMessageList"));
    // Reads m_env, not the env parameter, which was moved from in the initializer list.
    m_avatars = new AvatarImages(m_env.media, this);
    m_menu = new MessageContextMenu(*this);
    m_list = new VirtualRowList(this);
    m_list->setContentMargins(kSideSpace, kTopSpace, kSideSpace);
    m_list->setFactory([this](int row, int width, QWidget *parent) { return buildRow(row, width, parent); });
    m_list->setEstimate([this](int row, int width) { return knownHeight(row, width); });
    // The kind tells which row widgets can stand in for each other; rebindRow then tries to refill
    // one, and may still refuse.
    m_list->setRecycler([this](int row) { return rowKind(row); },
                        [this](QWidget *w, int row, int width) { return rebindRow(w, row, width); });
    m_list->setMeasured([this](int row, int width, int height) { rememberHeight(row, width, height); });
    // The page's background, filled without a style sheet: one on the list would
    // style-sheet-polish every row. Opaque, so a new message scrolls the rows' pixels.
    m_list->setAutoFillBackground(false);
    m_list->setBackground(theme::argb(kListBackground));
    // A Tab stop that scrolls the history by its keys: its rows cover it, so the ring lies over them.
    KeyboardFocus::follow(m_list)->ringEdges();
    connect(m_list, &VirtualRowList::scrolled, this, &ChatMessageList::onScrolled);
    followModel();

    m_loading = new DotLoading(6, 4, theme::argb(kLoadingGrey), this);
    m_loading->setObjectName(QStringLiteral("historyLoading"));
    m_loading->hide();
    // Shown once and moved out of view between pages: a widget shown under the pointer makes
    // Qt ask the X server where the pointer is, a round trip in the frame of each older page.
    // Out of view its dots stop ticking.
    m_loadingMore = new DotLoading(5, 4, theme::argb(kLoadingGrey), this);
    m_loadingMore->setObjectName(QStringLiteral("historyLoadingMore"));

    // A click hides the pill at once instead of waiting for onScrolled to notice that the end was
    // reached.
    auto *pill = new Pill([this] {
        showPill(false);
        scrollToEndSoon();
    }, this);
    pill->setObjectName(QStringLiteral("newMessagesPill"));
    pill->setText(QStringLiteral("有最新消息"));
    pill->setFont(theme::font(kPillFont));
    QPalette pillText = pill->palette();
    pillText.setColor(QPalette::WindowText, theme::argb(kPillText));
    pillText.setColor(QPalette::Text, theme::argb(kPillText));
    pill->setPalette(pillText);
    pill->setContentsMargins(kPillPadH, kPillPadV, kPillPadH, kPillPadV);
    auto *shadow = new QGraphicsDropShadowEffect(pill);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(theme::argb(kPillShadow));
    pill->setGraphicsEffect(shadow);
    pill->hide();
    m_pill = pill;

    m_subs += m_history.stream().listen([this](const HistoryState &s) { onState(s); });
    // Compares just the avatar and role, so a changed nickname alone redraws nothing. No user
    // counts as no avatar and guest, which is also the initial m_ownLook, so a first report of no
    // user is ignored too.
    m_subs += m_env.userChanges.listen([this](const std::optional<User> &u) {
        const auto key = u ? std::make_pair(u->avatar, u->role) : std::make_pair(std::optional<QString>(), UserRole::guest);
        if (key == m_ownLook)
            return;
        m_ownLook = key;
        m_list->refreshVisible();
    });
    // Stays hidden until onState sees a selected conversation that is not loading.
    m_list->hide();
    // Soon after the page is made, before a conversation opens.
    QTimer::singleShot(0, this, [] { message_rows::primeFonts(); });
}

ChatMessageList::~ChatMessageList() = default;

// isVisible is also false while a parent is hidden, so a list on a page that is not showing does
// not count as shown.
bool ChatMessageList::selectedAndShown() const
{
    return m_conversation.has_value() && m_list->isVisible();
}

bool ChatMessageList::isPillShown() const
{
    // Tests the pill's own hidden flag, not isVisible, so a raised pill still counts while the
    // whole page is out of sight.
    return !m_pill->isHidden();
}

void ChatMessageList::showPill(bool shown)
{
    m_pill->setVisible(shown);
    if (shown) {
        m_pill->adjustSize();
        m_pill->raise();
        placeOverlays();
    }
}

MessagePtr ChatMessageList::messageAt(int row) const
{
    return m_model.rowPtrAt(row);
}

// Takes the current history state at once rather than waiting for the next one. The selection and
// m_atBottom are set first because onState reads both: the first decides visibility, the second
// where the rows open. The rows themselves come from the conversation id inside the state.
void ChatMessageList::setConversation(std::optional<QString> conversationId)
{
    m_conversation = std::move(conversationId);
    m_atBottom = true;
    showPill(false);
    onState(m_history.state());
}

// Applies one history state: visibility first, then the rows. Either the state belongs to another
// conversation and the rows start afresh, or it updates the shown one and the row changes are
// replayed.
void ChatMessageList::onState(const HistoryState &s)
{
    const TabHistory &tab = s.tabFor(m_type);
    const bool selected = m_conversation.has_value();
    m_loading->setVisible(selected && tab.loading);
    // Set before the rows change, since both scrollToEndSoon and askForMoreWhenShort skip a hidden
    // list.
    m_list->setVisible(selected && !tab.loading);
    m_loadingMoreShown = selected && !tab.loading && tab.loadingMore;
    placeOverlays();

    if (tab.conversationId != m_shownConversationId) {
        m_shownConversationId = tab.conversationId;
        m_anchorIndex = tab.anchorIndex;
        // Opened at the bottom: the rows are placed from their end, never from their start first.
        m_resetAtEnd = m_atBottom;
        if (tab.messages == m_model.rows())
            m_list->resetRows(m_model.rowCount(), m_resetAtEnd); // the same (empty) rows: only the position starts again
        else
            m_model.setRows(tab.messages);
        // The modelReset handler runs inside setRows and has read the flag by now; left set, it
        // would send a later, unrelated reset to the end.
        m_resetAtEnd = false;
        if (m_model.rowCount() > 0 && m_atBottom)
            scrollToEndSoon();
        askForMoreWhenShort(tab);
        return;
    }
    // Taken before the model changes, to tell growth from edits and removals. If 50 rows become 51
    // with the same anchorIndex, the view follows when at the bottom, else the pill appears. If
    // anchorIndex changed as well, neither happens.
    const int before = m_model.rowCount();
    const bool sameAnchor = tab.anchorIndex == m_anchorIndex;
    // Stored before the early return below, so the next state is compared with the latest anchor
    // even when the rows stayed the same.
    m_anchorIndex = tab.anchorIndex;
    if (tab.messages == m_model.rows())
        return;
    // Matters if the model resets: the view reopens at the end when it was there already and the
    // anchor did not move.
    m_resetAtEnd = m_atBottom && sameAnchor;
    // A list taken whole (a first page) has no changes to replay.
    if (tab.changes().empty())
        m_model.setRows(tab.messages);
    else
        m_model.apply(tab.update());
    m_resetAtEnd = false;
    if (m_model.rowCount() > before && sameAnchor) {
        if (m_atBottom)
            scrollToEndSoon();
        else
            showPill(true);
    }
    askForMoreWhenShort(tab);
}

// The row list replays what the model reports, one range at a time.
void ChatMessageList::followModel()
{
    // Model ranges include both ends while the row list takes a count: first 3 and last 5 give 3
    // rows.
    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { m_list->insertRows(first, last - first + 1); });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { m_list->removeRows(first, last - first + 1); });
    connect(&m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        for (int r = from.row(); r <= to.row(); ++r)
            m_list->refreshRow(r);
    });
    // The history never moves messages; a move is taken as a new list.
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, [this] { m_list->resetRows(m_model.rowCount()); });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { m_list->resetRows(m_model.rowCount(), m_resetAtEnd); });
}

// Asks for one older page. When it arrives, onState comes back here, so pages keep loading until
// the rows are taller than the view or hasMore is false. An empty history asks for nothing, and a
// page already on its way is not asked for twice.
void ChatMessageList::askForMoreWhenShort(const TabHistory &tab)
{
    // A history shorter than the view cannot be scrolled near its top, so ask here.
    if (selectedAndShown() && !tab.loading && !tab.loadingMore && tab.hasMore && m_model.rowCount() > 0 &&
        m_list->contentHeight() <= m_list->viewport()->height())
        m_history.add(HistoryLoadMore{m_type});
}

// Jumps now, on the next event loop turn and on the one after.
void ChatMessageList::scrollToEndSoon()
{
    // Rows measure themselves while they are built; jump again on the next two turns.
    auto jump = utils::guarded(utils::guard(this), [this] {
        // Checked at each jump, because a state arriving between the turns may have hidden the
        // list.
        if (m_list->isVisible())
            m_list->scrollToEnd();
    });
    jump();
    QTimer::singleShot(0, this, jump);
    // The nested timer is what reaches the second turn: the inner one is queued when the outer one
    // fires.
    QTimer::singleShot(0, this, [this, jump] { QTimer::singleShot(0, this, jump); });
}

void ChatMessageList::onScrolled()
{
    // Positions reported by a hidden or empty list say nothing about the reader, so they neither
    // ask for a page nor change m_atBottom.
    if (!m_list->isVisible() || m_model.rowCount() == 0)
        return;
    // Asks before the top is reached: 80 px below it sends the request, 140 px does not.
    if (m_list->distanceFromTop() <= kLoadMoreDistance)
        m_history.add(HistoryLoadMore{m_type});
    // The end has some slack: 120 px above it still counts as the bottom, so a new message pulls
    // the view down instead of raising the pill.
    const bool atBottom = m_list->distanceFromEnd() <= kAtBottomDistance;
    // Hides the pill on entering the bottom zone, not on every scroll within it.
    if (atBottom && !m_atBottom && isPillShown())
        showPill(false);
    m_atBottom = atBottom;
}

// The overlays lie on top of the list, so everything is placed by hand instead of by a layout.
void ChatMessageList::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    m_list->setGeometry(rect());
    placeOverlays();
}

// Centres the three overlays by their size hints. It runs on resize, on each history state and
// when the pill is shown, since each can change a position or a size.
void ChatMessageList::placeOverlays()
{
    const QSize l = m_loading->sizeHint();
    m_loading->setGeometry((width() - l.width()) / 2, kLoadingTop, l.width(), l.height());
    const QSize lm = m_loadingMore->sizeHint();
    // Parked fully above the widget while idle: dots 10 px high go to y = -10 - 64 = -74.
    m_loadingMore->setGeometry((width() - lm.width()) / 2, m_loadingMoreShown ? kLoadingMoreTop : -lm.height() - kOutOfView,
                               lm.width(), lm.height());
    m_loadingMore->raise();
    const QSize p = m_pill->sizeHint();
    // Measured up from the lower edge: in a list 600 px high, a 32 px pill starts at 600 - 16 - 32
    // = 552.
    m_pill->setGeometry((width() - p.width()) / 2, height() - kPillBottom - p.height(), p.width(), p.height());
}

// Redraws the row that loses the highlight and the one that gains it. The new id is stored before
// either redraw, because rows ask isHighlighted while they are refreshed.
void ChatMessageList::setHighlightedMessageId(std::optional<QString> clientId)
{
    if (clientId == m_highlighted)
        return;
    const auto old = m_highlighted;
    m_highlighted = std::move(clientId);
    for (const auto &id : {old, m_highlighted}) {
        if (!id)
            continue;
        const int row = rowOf(*id);
        // A row with no widget needs no redraw; it asks for its highlight when it is built.
        if (row >= 0 && m_list->rowWidget(row))
            m_list->refreshRow(row);
    }
}

// Gathers what a row needs to draw itself and to answer clicks, afresh for each build or rebind,
// so the user, the clock and the conversation are current. The callbacks hold a bare pointer to
// this list and must not outlive it.
MessageRowContext ChatMessageList::rowContext() const
{
    MessageRowContext ctx;
    // The id of the rows on show, not of the selection: the two can differ until the history state
    // catches up.
    ctx.conversationId = m_shownConversationId;
    if (const auto item = ConversationCachItem::parse(m_shownConversationId)) {
        ctx.isTeam = item->isTeam();
        ctx.targetId = item->targetId;
    }
    // A missing currentUser function is treated like no signed-in user, and the own fields keep
    // their defaults.
    if (const auto u = m_env.currentUser ? m_env.currentUser() : std::nullopt) {
        ctx.ownAccid = u->accid;
        ctx.ownNickname = u->nickname;
        ctx.ownRole = u->role;
        ctx.ownAvatar = u->avatar;
    }
    ctx.nowMs = utils::Clock::instance().nowMs();
    ctx.biz = m_env.biz;
    ctx.avatars = m_avatars;
    // The callbacks run later and call non-const methods, while building the context itself
    // changes nothing.
    auto *self = const_cast<ChatMessageList *>(this);
    // Compared when asked, not when the context is made; with no highlight set it matches no id.
    ctx.isHighlighted = [self](const QString &id) { return self->m_highlighted == id; };
    ctx.onContextMenu = [self](const im::Message &m, QPoint g) { self->openMessageMenu(m, g); };
    ctx.onAvatarTap = [self](const im::Message &m) { self->openProfileOf(m); };
    ctx.onOwnAvatarTap = [self] {
        if (self->m_env.openOwnProfile)
            self->m_env.openOwnProfile(self);
    };
    ctx.onImageTap = [self](const im::Message &m, const QString &url) { self->openGallery(m, url); };
    ctx.onOrderLineTap = [self](const QString &no) { self->copyOrderNo(no); };
    ctx.onGroupInviteTap = [self](const MessageRoute &r) {
        GroupInviteConfirmDialog::open(self, r.tid, r.name, r.avatar, int(r.count), r.inviter);
    };
    ctx.onMerchantInviteTap = [self](const MessageRoute &r) {
        TeamInviteConfirmDialog::open(self, r.count, r.name, r.inviter);
    };
    ctx.intentButton = m_env.intentButton;
    return ctx;
}

void ChatMessageList::noteShown(const im::Message &m)
{
    // Drawing a message with a server extension clears the conversation's mention reminder.
    if (m_env.biz && !m.conversationId.isEmpty() && !m.serverExtension.isEmpty() &&
        m_clearingMentionConversationId != m.conversationId && m_env.biz->hasMention(m.conversationId)) {
        // Noted before the call is queued: the other rows of this conversation built in the same
        // pass then queue no further clears.
        m_clearingMentionConversationId = m.conversationId;
        // Left to the next turn, so the reminder is not changed in the middle of building rows;
        // the guard covers a list destroyed before then.
        QTimer::singleShot(0, this, utils::guarded(utils::guard(this), [this] {
            if (!m_clearingMentionConversationId)
                return;
            m_env.biz->clearMentionReminderByConversationId(*m_clearingMentionConversationId);
            // Forgotten once cleared, so a mention that arrives later can be cleared again.
            m_clearingMentionConversationId.reset();
        }));
    }
}

QWidget *ChatMessageList::buildRow(int row, int width, QWidget *parent)
{
    const MessagePtr m = messageAt(row);
    if (!m)
        return nullptr;
    noteShown(*m);
    return message_rows::buildRow(m, rowContext(), width, parent);
}

// Sorts a row for reuse; -1 stands for a row without a message.
int ChatMessageList::rowKind(int row) const
{
    const MessagePtr m = messageAt(row);
    if (!m)
        return -1;
    // Only biz is filled in: the full rowContext would look up the user and make every callback
    // just to classify a row.
    MessageRowContext ctx;
    ctx.biz = m_env.biz;
    return message_rows::rowKind(*m, ctx);
}

// Refills an existing row widget with another message. False means the widget was not taken over;
// noteShown is then skipped, as the message was not drawn.
bool ChatMessageList::rebindRow(QWidget *w, int row, int width)
{
    const MessagePtr m = messageAt(row);
    if (!m || !message_rows::rebindRow(w, m, rowContext(), width))
        return false;
    noteShown(*m);
    return true;
}

// Gives the measured height if there is one for this width, else an estimate. A row measured at
// 700 px and asked for at 640 gets the estimate until it is measured again.
int ChatMessageList::knownHeight(int row, int width) const
{
    // Asked for every row of a new list: found by the message value, not by hashing its id.
    const im::Message *m = m_model.rowAt(row);
    if (!m)
        return 0;
    const auto it = m_heights.constFind(m);
    // Valid for the same message value at the same width only.
    if (it != m_heights.constEnd() && it->width == width)
        return it->height;
    return message_rows::estimateHeight(*m);
}

// Stores what a built row really measured, for knownHeight to find. A message without an id is
// left out, since all such messages would share one key in m_heightKeys.
void ChatMessageList::rememberHeight(int row, int width, int height)
{
    const MessagePtr m = messageAt(row);
    if (!m || m->messageClientId.isEmpty())
        return;
    // Both tables are emptied together: m_heightKeys holds bare pointers that stay valid just as
    // long as m_heights holds the messages.
    if (m_heights.size() >= kHeightLimit) {
        m_heights.clear();
        m_heightKeys.clear();
    }
    // One height per message id: another value of the message takes the place of the old one.
    const im::Message *&key = m_heightKeys[m->messageClientId];
    // The same value measured at a new width skips this, and the insert below overwrites its
    // entry.
    if (key && key != m.get())
        m_heights.remove(key);
    key = m.get();
    m_heights.insert(key, KnownHeight{m, width, height});
}

void ChatMessageList::openMessageMenu(const im::Message &message, QPoint globalPos)
{
    m_menu->open(message, globalPos);
}

// The clipboard is written on each copy, but the notice is held back. Copies at 0, 10 and 31 s
// show it at 0 and 31 s.
void ChatMessageList::copyOrderNo(const QString &orderNo)
{
    if (!orderNo.isEmpty())
        QGuiApplication::clipboard()->setText(orderNo);
    const qint64 now = utils::Clock::instance().nowMs();
    if (!m_lastOrderNoCopyTime || now - *m_lastOrderNoCopyTime > kCopyNoticeIntervalMs) {
        utils::showNotice(this, QStringLiteral("已复制"));
        // The time of the last notice, not of the last copy, so frequent copying does not put the
        // next notice off.
        m_lastOrderNoCopyTime = now;
    }
}

// Outside a team the profile opens at once with no team id or roles. In a team, the sender's role
// is fetched first and the profile opens when it is known.
void ChatMessageList::openProfileOf(const im::Message &m)
{
    if (!m_env.openProfile)
        return;
    const QString accid = m.senderId;
    const auto item = ConversationCachItem::parse(m_shownConversationId);
    if (!item || !item->isTeam()) {
        m_env.openProfile(this, accid, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    const QString tid = item->targetId;
    // Stays "member" when there is no biz or the group's profile is not at hand. Someone who is
    // both owner and admin counts as owner.
    QString myRole = QStringLiteral("member");
    if (m_env.biz) {
        if (const auto g = m_env.biz->getGroup(tid); g && g->profile) {
            if (g->profile->isOwner)
                myRole = QStringLiteral("owner");
            else if (g->profile->isAdmin)
                myRole = QStringLiteral("admin");
        }
    }
    // The lookup may outlast the message and the list: ids and role are captured by value, and
    // alive is tested before m_env is touched.
    utils::fireAndForget("ChatMessageList", [this, alive = utils::guard(this), tid, accid, myRole]() -> QCoro::Task<> {
        const std::optional<QString> target = co_await targetGroupRoleFor(tid, accid);
        if (!alive)
            co_return;
        m_env.openProfile(this, accid, tid, myRole, target);
    });
}

void ChatMessageList::openGallery(const im::Message &m, const QString &url)
{
    // Gathered from the history state rather than from the row widgets, so images in rows that are
    // not built can be included.
    const Gallery g = gatherGallery(m_history.state(), m.conversationId, url);
    if (g.urls.isEmpty())
        return;
    ImagePreviewDialog::open(this, g.urls, g.start);
}

// Keeps the list's order and skips empty rows and rows without a conversation.
std::vector<ForwardCandidate> forwardCandidatesOf(const ConversationListState &state)
{
    std::vector<ForwardCandidate> out;
    out.reserve(state.conversations().size());
    for (const ConversationRowPtr &row : state.conversations()) {
        if (!row || !row->conversation)
            continue;
        out.push_back(ForwardCandidate{row->conversationId(), row->targetId, row->isTeam(), row->displayName(),
                                       row->avatarUrl()});
    }
    return out;
}

namespace {

// The list as the chat page holds it: follows the tab's selection by itself and offers the
// conversation list when forwarding.
class ChatMessageListSlot : public QWidget {
public:
    ChatMessageListSlot(ChatType tab, PexoAppBlocs &blocs, MediaLoader *media, QWidget *parent) : QWidget(parent), m_tab(tab)
    {
        setObjectName(QStringLiteral("chatMessageListSlot"));
        // Without features the environment has empty functions and no biz, which is why the list
        // tests them before use.
        ChatMessageListEnv env = blocs.features() ? blocs.features()->messageList() : ChatMessageListEnv{};
        env.media = media;
        // The holders live for the whole run, longer than any page.
        PexoAppBlocs *all = &blocs;
        // Reads the conversation list when called, so forwarding offers its state at that moment,
        // not the one from when the page was made.
        env.forwardCandidates = [all] { return forwardCandidatesOf(all->conversationList().state()); };
        m_list = new ChatMessageList(tab, blocs.history(), std::move(env), this);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_list);
        m_subs += blocs.conversation().stream().listen(
            utils::guarded(utils::guard(this), [this](const ConversationState &s) { follow(s.selectionFor(m_tab)); }));
        // Takes up a selection made before this widget existed; the subscription above handles the
        // later ones. Both need m_list, so it is created first.
        follow(blocs.conversation().selectionFor(tab));
    }

private:
    // Turns the selection into an id, or none when nothing is selected, which hides the list.
    // Passing on an unchanged id would mark the list as at the bottom and hide its pill while the
    // user reads older messages.
    void follow(const ConversationModel &selection)
    {
        std::optional<QString> id;
        if (selection && selection->conversation)
            id = selection->conversationId();
        // A new view model of the same conversation is no new selection for the list.
        if (id == m_list->conversation())
            return;
        m_list->setConversation(id);
    }

    ChatType m_tab;
    ChatMessageList *m_list;
    utils::SubscriptionBag m_subs;
};

} // namespace

// Returns the slot rather than the list itself, so the chat page needs no code of its own to pass
// on the selection.
QWidget *createChatMessageList(ChatType tab, PexoAppBlocs &blocs, MediaLoader *media, QWidget *parent)
{
    return new ChatMessageListSlot(tab, blocs, media, parent);
}

#include "moc_chat_message_list.cpp"
