/*
 * Shows the conversations of one tab and turns clicks, keys and scrolling into events for the
 * state holders. List states arrive by stream in applyListState, which fills the model and picks
 * one of four stack pages; the open conversation goes through applySelection to the delegate.
 * Clicks and menu items don't edit the rows: they add events or call the NIM service, and the rows
 * follow with a later state. New rows and scrolling end in preloadVisibleConversations. Callbacks
 * that may run late are tied to the widget's lifetime, because they use its members.
 */
#include "presentation/conversations/conversation_list.h"

#include "api/nim/nim_service.h"
#include "presentation/avatar/avatar_images.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "presentation/conversations/bloc/personal_bloc.h"
#include "utils/lifetime.h"
#include "presentation/conversations/conversation_list_format.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/conversations/conversation_row_delegate.h"
#include "presentation/conversations/conversation_rows_view.h"
#include "presentation/conversations/conversation_search_bar.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "ui/base_dialog.h"
#include "ui/focus_mark.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/popup_menu.h"
#include "ui/theme.h"
#include "utils/stall_detector.h"
#include "utils/shown_text.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace conversation_list;

namespace {

// The sample rows' width when the list has none yet.
constexpr int kRowWarmUpWidth = 320;

// Plain text matters for the not-found label: it shows the typed keyword, whose markup would
// otherwise be rendered.
QLabel *makeLabel(QWidget *parent, int px, quint32 color, Qt::Alignment align)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::font(px));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    l->setAlignment(align);
    l->setWordWrap(true);
    return l;
}

} // namespace

ConversationList::ConversationList(ChatType tab, PexoAppBlocs &blocs, OnSelect onSelect, QWidget *parent)
    : QWidget(parent), m_tab(tab), m_blocs(blocs), m_onSelect(std::move(onSelect))
{
    setObjectName(tab == ChatType::all ? QStringLiteral("conversationListAll") : QStringLiteral("conversationListOngoing"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_searchBar = new ConversationSearchBar(blocs, this);
    col->addWidget(m_searchBar);

    m_stack = new QStackedWidget(this);
    col->addWidget(m_stack, 1);

    m_loading = new QWidget(m_stack);
    auto *lc = new QVBoxLayout(m_loading);
    lc->setContentsMargins(0, kLoadingTop, 0, 0);
    lc->addWidget(new DotLoading(kDotSize, kDotSpacing, theme::argb(kDotColor), m_loading), 0, Qt::AlignHCenter | Qt::AlignTop);
    lc->addStretch(1);
    m_stack->addWidget(m_loading);

    m_empty = makeLabel(m_stack, kEmptyPx, kEmptyColor, Qt::AlignCenter);
    m_empty->setText(QStringLiteral("暂无会话"));
    m_stack->addWidget(m_empty);

    // The label sits in a page of its own for the inset and the stretch below it, so
    // applyListState switches to the label's parent and not to the label.
    auto *nf = new QWidget(m_stack);
    auto *nfl = new QVBoxLayout(nf);
    nfl->setContentsMargins(kNotFoundInset, kNotFoundInset, kNotFoundInset, kNotFoundInset);
    m_notFound = makeLabel(nf, kNotFoundPx, kNotFoundColor, Qt::AlignHCenter | Qt::AlignTop);
    nfl->addWidget(m_notFound);
    nfl->addStretch(1);
    m_stack->addWidget(nf);

    auto *rowsView = new ConversationRowsView(m_stack);
    rowsView->setBackground(theme::argb(kBackground));
    m_view = rowsView;
    m_view->setObjectName(QStringLiteral("conversationRows"));
    m_model = new ConversationListModel(m_view);
    m_avatars = new AvatarImages(m_blocs.conversationEnv().media, this);
    // The delegate fetches rows by number through this function; a number outside the model gives
    // null instead of a read past the end.
    m_delegate = new ConversationRowDelegate(
        [this](int row) -> ConversationRowPtr {
            if (row < 0 || row >= m_model->rowCount())
                return nullptr;
            return m_model->row(row);
        },
        *m_blocs.conversationEnv().biz, m_avatars, m_view);
    connect(m_delegate, &ConversationRowDelegate::avatarArrived, m_model, &ConversationListModel::repaintRow);
    m_view->setModel(m_model);
    m_delegate->setBackground(theme::argb(kBackground));
    m_view->setItemDelegate(m_delegate);
    // The view takes one item's size for all of them. Rows must keep one height, which the preload
    // range's division also relies on.
    m_view->setUniformItemSizes(true);
    m_view->setFrameShape(QFrame::NoFrame);
    // Makes the scroll bar's value a pixel offset; the preload range and the scroll speed are
    // computed from it as pixels.
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The open conversation is marked through the delegate's selectedId, not through the view's
    // own selection.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click takes the keyboard focus, so the search field lets go of it; Tab reaches it too.
    m_view->setFocusPolicy(Qt::StrongFocus);
    rowsView->setOnOpen([this](int row) { clickRow(row); });
    // Focus and key events go to the view and not to this widget, so eventFilter picks them up
    // there.
    m_view->installEventFilter(this);
    m_view->setMouseTracking(true);
    m_view->viewport()->setAttribute(Qt::WA_Hover);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_stack->addWidget(m_view);

    connect(m_view, &QListView::clicked, this, [this](const QModelIndex &i) { clickRow(i.row()); });
    connect(m_view, &QListView::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The position is in viewport coordinates, as indexAt and mapToGlobal expect. Below the
        // last row the index is invalid and no menu opens.
        const QModelIndex i = m_view->indexAt(pos);
        if (i.isValid())
            openMenu(i.row(), m_view->viewport()->mapToGlobal(pos));
    });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });

    // Only this tab filters by activeTids, so only this tab asks for them.
    if (tab == ChatType::ongoing)
        m_blocs.conversationList().add(ConversationListLoadActiveTids{});

    const auto alive = utils::guard(this);
    m_subs += m_blocs.conversationList().stream().listen(
        utils::guarded(alive, [this](const ConversationListState &s) { applyListState(s, false); }));
    m_subs += m_blocs.conversation().stream().listen(utils::guarded(alive, [this](const ConversationState &) { applySelection(); }));
    // The current state is applied by hand, after the view, model and delegate exist. Passing true
    // fills a tab that is still hidden and only records a scroll signal already in the state,
    // without scrolling for it.
    applyListState(m_blocs.conversationList().state(), true);
    applySelection();
}

ConversationList::~ConversationList()
{
    m_scrollDebounce.stop();
}

// Keeps the order of the state's rows. A row has to pass both filters: in the ongoing tab it must
// be a team whose targetId is in activeTids, and with a keyword set it must match that too.
ConversationRows ConversationList::visibleRows(ChatType tab, const ConversationListState &state, BizDataProvider &biz)
{
    ConversationRows out;
    out.reserve(state.conversations().size());
    const bool search = !state.keyword.isEmpty();
    for (const auto &row : state.conversations()) {
        if (tab == ChatType::ongoing && !(row->isTeam() && state.activeTids.contains(row->targetId)))
            continue;
        if (search && !conversation_format::matchesKeyword(*row, state.keyword, biz))
            continue;
        out.push_back(row);
    }
    return out;
}

const ConversationRows &ConversationList::visibleConversations() const
{
    return m_model->shownRows();
}

QString ConversationList::notFoundText() const
{
    return m_notFound->text();
}

// Returning true swallows the event. The focus branch doesn't return, so the view still handles
// its own focus change.
bool ConversationList::eventFilter(QObject *obj, QEvent *ev)
{
    // Reached by Tab, the list starts at the open conversation.
    if (obj == m_view && ev->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent *>(ev)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            const auto sel = m_blocs.conversation().selectionFor(m_tab);
            // With nothing open, or the open conversation filtered out, the current row stays as
            // it was.
            const int row = sel ? m_model->indexOfId(sel->conversationId()) : -1;
            if (row >= 0)
                m_view->setCurrentIndex(m_model->index(row));
        }
    }
    // The keyboard's menu key and Shift+F10 open the current row's menu at the row (the
    // platform's own menu event of the key comes without the row).
    if (obj == m_view && ev->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(ev);
        // The keypad flag is dropped before the exact comparison, so it can't spoil a match; other
        // extra modifiers do, as in Ctrl+Shift+F10.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier) || (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            openMenuAtCurrentRow();
            return true;
        }
    }
    if (obj == m_view && ev->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(ev)->reason() == QContextMenuEvent::Keyboard) {
        // One key press can arrive both as a key event and as this menu event. If the menu is
        // already open, the event is swallowed without opening it again.
        if (!InstantContextMenu::isOpen())
            openMenuAtCurrentRow();
        return true;
    }
    return QWidget::eventFilter(obj, ev);
}

void ConversationList::openMenuAtCurrentRow()
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid())
        return;
    // Scrolling comes first: visualRect depends on the scroll position, and a row out of view
    // would put the menu outside the list.
    m_view->scrollTo(current);
    const QRect row = m_view->visualRect(current);
    // A named local, so that it lives until openMenu has returned.
    const focus_mark::PressByKey byKey;
    openMenu(current.row(), m_view->viewport()->mapToGlobal(row.center()));
}

void ConversationList::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Makes up for the state that applyListState put off while the tab was hidden. Qt already
    // reports the widget as visible here, so it isn't put off again, and the row count below is up
    // to date.
    if (m_stateOutdated)
        applyListState(m_blocs.conversationList().state(), false);
    // Shown before its rows came (the sign-in): what their first paint would open first is
    // opened at idle moments, a part a turn, once the IM login is through.
    static bool warmed = false;
    // The flag is shared by both tabs' lists, so the warm-up starts at most once per process. It
    // is set only when the row count is 0: a list first shown with rows doesn't use it up.
    if (m_model->rowCount() == 0 && !std::exchange(warmed, true))
        m_blocs.afterImLogin(this, [this] { warmUpStep(0); });
}

// Runs one part per turn of the event loop and queues the next for as long as the delegate answers
// true, so input and painting get their turn in between. With this as the timer's context, a
// pending step is dropped when the list is destroyed.
void ConversationList::warmUpStep(int step)
{
    QTimer::singleShot(0, this, [this, step] {
        // The viewport may still be narrow before its layout: 280 pixels become 320, while 500
        // stay 500.
        const QSize row(std::max(kRowWarmUpWidth, m_view->viewport()->width()), conversation_row::kRowHeight);
        if (m_delegate->warmUp(step, row, devicePixelRatioF())) {
            warmUpStep(step + 1);
            return;
        }
        // Reached after the last part. If rows came in the meantime, the spares are no longer
        // needed.
        if (m_model->rowCount() == 0) {
            // The view takes the stack's place when rows come; rows that overflow it leave
            // room for the scroll bar then shown.
            const int frame = 2 * m_view->frameWidth();
            int width = m_stack->width() - frame;
            if (m_view->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
                && !m_view->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, m_view->verticalScrollBar()))
                width -= m_view->verticalScrollBar()->sizeHint().width();
            // The division drops the rest, and a scrolled view can cut a row at both ends. With
            // rows 60 high, a height of 500 gives 8 + 2 = 10: eight whole rows and 10 pixels of
            // one more at each end.
            const int rows = (m_stack->height() - frame) / conversation_row::kRowHeight + 2;
            if (width > 0)
                m_delegate->prepareSpares(QSize(width, conversation_row::kRowHeight), devicePixelRatioF(), rows);
        }
    });
}

// Brings model, page and scroll position in line with one state. The constructor calls it with
// first set; the stream and showEvent call it without.
void ConversationList::applyListState(const ConversationListState &state, bool first)
{
    // Puts off the costly filtering only: a state without rows is still applied while hidden. The
    // return also comes before the scroll signal is recorded, so a new signal is noticed when the
    // tab shows.
    if (!first && m_tab != ChatType::all && !isVisible() && !state.rows().isEmpty()) {
        m_stateOutdated = true;
        return;
    }
    m_stateOutdated = false;
    utils::StallDetector::Section section("ConversationList::applyListState");
    const bool rowsEmpty = state.rows().isEmpty();
    // Counts only while there are no rows; a reload with rows present keeps them on screen.
    const bool busy = state.kind == ConversationListKind::syncing || state.kind == ConversationListKind::loading
                      || state.kind == ConversationListKind::initial;
    if (rowsEmpty) {
        m_model->setRows(ConversationRows{});
        m_shows = busy ? Shows::loading : Shows::empty;
        m_stack->setCurrentWidget(busy ? m_loading : static_cast<QWidget *>(m_empty));
    } else {
        qDebug().noquote() << QStringLiteral("ConversationListBloc build: ") + QString::number(state.rows().size());
        // The list of all conversations follows the holder's row changes; a filtered one is compared.
        if (m_tab == ChatType::all && state.keyword.isEmpty())
            m_model->show(state.lastUpdate());
        else
            m_model->setRows(visibleRows(m_tab, state, *m_blocs.conversationEnv().biz));
        if (!state.keyword.isEmpty() && m_model->rowCount() == 0) {
            m_notFound->setText(QStringLiteral("未找到'") + state.keyword + QStringLiteral("'"));
            m_shows = Shows::notFound;
            m_stack->setCurrentWidget(m_notFound->parentWidget());
        } else {
            m_shows = Shows::rows;
            m_stack->setCurrentWidget(m_view);
        }
        // Waits for the next turn of the event loop, so the view can take in the new rows before
        // its scroll offset and height are read.
        QTimer::singleShot(0, this, [this] { preloadVisibleConversations(); });
    }
    const auto signal = state.scrollToTopSignal;
    // The signal acts by changing: from 3 to 4 scrolls, a second state with 4 doesn't. An absent
    // signal doesn't scroll but is recorded, so a later 4 would scroll again.
    if (!first && signal && signal != m_lastSignal)
        scrollToTop();
    m_lastSignal = signal;
}

// Runs for each conversation state, so an unchanged id returns early and saves a repaint. With
// nothing open the id is empty.
void ConversationList::applySelection()
{
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    const QString id = sel ? sel->conversationId() : QString();
    if (id == m_delegate->selectedId())
        return;
    m_delegate->setSelectedId(id);
    m_view->viewport()->update();
}

void ConversationList::scrollToTop()
{
    QScrollBar *bar = m_view->verticalScrollBar();
    // A hidden view jumps, since an animation there would not be seen.
    if (!m_view->isVisible() || bar->value() == 0) {
        bar->setValue(0);
        return;
    }
    if (!m_scrollAnim) {
        m_scrollAnim = new QVariantAnimation(this);
        m_scrollAnim->setDuration(kScrollToTopMs);
        m_scrollAnim->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_scrollAnim, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &v) { m_view->verticalScrollBar()->setValue(v.toInt()); });
    }
    // The one animation object is reused. Stopping it first lets a signal that comes mid-scroll
    // start over from the present position.
    m_scrollAnim->stop();
    m_scrollAnim->setStartValue(bar->value());
    m_scrollAnim->setEndValue(0);
    m_scrollAnim->start();
}

// A click on another conversation opens it; a click on the one already open clears its unread
// count.
void ConversationList::clickRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // Fetched before the search field is cleared: clearing may bring back the full list, where the
    // same row number can mean another conversation.
    const ConversationRowPtr conv = m_model->row(row);
    if (!m_blocs.conversationList().state().keyword.isEmpty())
        m_searchBar->field()->clear();
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    if (!sel || sel->conversationId() != conv->conversationId()) {
        if (m_onSelect)
            m_onSelect(conv);
        // Without the isOpen test, a panel already closed would be switched to forceClosed.
        if (m_blocs.personal().isOpen())
            m_blocs.personal().forceClose();
        return;
    }
    if (conv->conversation->unreadCount > 0) {
        // The task gets the service pointer and the id as copies, so it needs neither this list
        // nor the row while the request runs.
        NimService *nim = m_blocs.conversationEnv().nim;
        const QString id = conv->conversationId();
        utils::fireAndForget("ConversationList", [nim, id]() { return nim->clearConversationUnreadCount(id); });
    }
}

void ConversationList::openMenu(int row, QPoint globalPos)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const ConversationRowPtr conv = m_model->row(row);
    // Read once, when the menu opens, so an item does what its text says even if the row changes
    // meanwhile: opened on a muted row, the first item sends mute = false.
    const bool muted = conv->conversation->mute;
    const bool pinned = conv->conversation->stickTop;
    const int unread = conv->conversation->unreadCount;
    const QString id = conv->conversationId();
    const QString target = conv->targetId;
    const bool team = conv->isTeam();
    const QString name = conv->displayName();
    const auto alive = utils::guard(this);
    // The toggle and read items capture this pointer and copied values instead of the list, so
    // they don't depend on it. The blocs must outlive the menu.
    PexoAppBlocs *blocs = &m_blocs;

    QList<QWidget *> children;
    children << new MenuItem(muted ? QStringLiteral("取消免打扰") : QStringLiteral("免打扰"), [blocs, team, target, muted] {
        InstantContextMenu::dismiss();
        if (team)
            blocs->conversationList().add(ConversationListToggleTeamMute{target, !muted});
        else
            blocs->conversationList().add(ConversationListToggleP2PMute{target, !muted});
    });
    children << new MenuItem(pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶"), [blocs, id, pinned] {
        InstantContextMenu::dismiss();
        blocs->conversationList().add(ConversationListToggleStickTop{id, !pinned});
    });
    if (unread >= 1) {
        children << new MenuItem(QStringLiteral("标记已读"), [blocs, id] {
            InstantContextMenu::dismiss();
            NimService *nim = blocs->conversationEnv().nim;
            utils::fireAndForget("ConversationList", [nim, id]() { return nim->clearConversationUnreadCount(id); });
        });
    }
    children << new MenuDivider(theme::argb(kMenuDivider));
    children << new MenuItem(QStringLiteral("删除"), [alive, this, id, name] {
        // The menu goes before the confirmation opens, so it never shows under it.
        InstantContextMenu::dismiss();
        // Tested at the click and again inside the coroutine, as showDeleteConfirm is a member and
        // needs a living list.
        if (alive)
            utils::fireAndForget("ConversationList", [alive, this, id, name]() -> QCoro::Task<> {
                if (alive)
                    co_await showDeleteConfirm(id, name);
            });
    });
    QWidget *win = window();
    // The menu is placed in the window's coordinates, hence the conversion from the global point.
    const QPointF pointer = win->mapFromGlobal(globalPos);
    InstantContextMenu::show(this, pointer, children, kMenuWidth);
}

// Takes its strings by value, since they are used after the caller has moved on. The list may be
// destroyed during either wait, so alive is tested after each one before members are touched.
QCoro::Task<> ConversationList::showDeleteConfirm(QString conversationId, QString name)
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const auto alive = utils::guard(this);
    const QString title = QStringLiteral("删除”") + utils::isolatedName(name) + QStringLiteral("”");
    const bool ok = co_await BaseDialog::showConfirm(this, QStringLiteral("删除聊天后？聊天记录也将被清空。"), title);
    if (!ok || !alive)
        co_return;
    NimService *nim = env.nim;
    const auto result = co_await nim->deleteConversation(conversationId);
    // The deletion stands even if the list is gone by now; only the selection change and the
    // notice are left out.
    if (!alive)
        co_return;
    if (!im::isSuccessCode(result.code)) {
        utils::showFailureNotice(this, result.errorDetails.isEmpty() ? QStringLiteral("操作失败") : result.errorDetails);
        co_return;
    }
    // Read after the request, because another conversation may have been opened during it. Only a
    // selection that still points to the deleted one is cleared.
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    if (sel && sel->conversationId() == conversationId)
        m_blocs.conversation().add(ConversationSelect{m_tab, nullptr});
    utils::showNotice(this, QStringLiteral("已删除"), utils::NoticeKind::normal, utils::kNoticeMinorMs);
}

// Called for each change of the bar's value, the steps of the scroll-to-top animation included, so
// the preload goes through the timer instead of running every time.
void ConversationList::onScroll()
{
    m_scrollDebounce.start(kScrollDebounceMs, utils::guarded(utils::guard(this), [this] { preloadVisibleConversations(); }));
}

// Measures the speed between two preloads and stores the new offset and time, so a preload must
// call it just once. From offset 0 to 1200 in 800 ms is 1500 pixels a second, which gives a buffer
// of 30 rows.
int ConversationList::calculatePreloadBuffer()
{
    const qint64 now = utils::Clock::instance().nowMs();
    const qreal offset = m_view->verticalScrollBar()->value();
    qreal speed = 0;
    // The first call has no earlier sample. Requiring a later time also avoids dividing by zero
    // and a negative speed if the clock steps back. In these cases the speed stays 0 and the
    // smallest buffer applies.
    if (m_lastScrollTime > 0 && now > m_lastScrollTime)
        speed = std::abs(offset - m_lastScrollOffset) / qreal(now - m_lastScrollTime) * 1000.0;
    m_lastScrollOffset = offset;
    m_lastScrollTime = now;
    return conversation_format::preloadBuffer(speed);
}

// Collects the ids of the rows on screen plus the buffer on both sides. They are copied out of the
// model's rows before the event is added.
void ConversationList::preloadVisibleConversations()
{
    const ConversationRows &visible = visibleConversations();
    if (visible.empty() || m_shows != Shows::rows)
        return;
    const qreal offset = m_view->verticalScrollBar()->value();
    const qreal height = m_view->viewport()->height();
    const int buffer = calculatePreloadBuffer();
    const auto range = conversation_format::preloadRange(offset, height, int(visible.size()), buffer);
    QStringList ids;
    for (int i = range.from; i < range.to; ++i)
        ids << visible[std::size_t(i)]->conversationId();
    // Small scrolls often give the same range; an equal list in the same order sends no second
    // event.
    if (ids.isEmpty() || (m_lastPreloadIds && *m_lastPreloadIds == ids))
        return;
    m_lastPreloadIds = ids;
    m_blocs.conversationList().add(ConversationListPreloadVisible{ids});
}

#include "moc_conversation_list.cpp"
