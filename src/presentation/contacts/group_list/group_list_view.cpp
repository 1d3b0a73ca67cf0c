/*
 * Shows the group list as one of four stacked pages and turns clicks into a detail dialog or a
 * conversation jump. The constructor builds the pages, subscribes to the bloc and sends
 * LoadGroups; after that the bloc's states go through render, which picks the page and fills the
 * list model. Scrolling near the end sends LoadMoreGroups and the retry button sends
 * RefreshGroups, and their results come back through render too. The row delegate and the click
 * handler share chatIconRect, so the painted icon and its click area stay together. The bloc and
 * the services are held by reference and must outlive the view.
 */
#include "presentation/contacts/group_list/group_list_view.h"

#include "presentation/contacts/contact_row_diff.h"
#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/group_detail_dialog.h"
#include "presentation/contacts/group_list/group_list_bloc.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kPadH = 20;
constexpr int kAvatarSize = 36;
constexpr int kAvatarRadius = 4;
constexpr int kIconSize = 20;
constexpr int kHeaderHeight = 52;

// Null when the index belongs to another kind of model or to none, so callers have to check the
// result before using it.
const GroupRow *rowOf(const QModelIndex &index)
{
    auto *model = dynamic_cast<const GroupListModel *>(index.model());
    return model ? model->rowAt(index.row()) : nullptr;
}

// Paints from the GroupRow itself rather than from model roles, so a new field in GroupRow needs
// no new role to be drawn.
class GroupRowDelegate : public QStyledItemDelegate {
public:
    GroupRowDelegate(QListView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The height is the same for every row, which setUniformItemSizes on the list relies on. A
        // row of another height would be laid out wrongly unless that setting goes too.
        return QSize(100, GroupListView::kRowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override
    {
        const GroupRow *row = rowOf(index);
        // The loading entry holds no group; render puts a spinner widget over it, so there is
        // nothing to paint here.
        if (!row || row->loadingMore)
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = opt.rect;
        if (opt.state & QStyle::State_MouseOver)
            p->fillRect(r, theme::argb(contacts_style::kHover));
        // The first row gets no line of its own because the header's separator already lies
        // directly above it.
        if (index.row() > 0) {
            p->setPen(theme::argb(contacts_style::kRowBorder));
            p->drawLine(r.left(), r.top(), r.right(), r.top());
        }
        const GroupProfileData &g = row->group;
        const QRectF avatar(r.left() + kPadH, r.center().y() - kAvatarSize / 2.0, kAvatarSize, kAvatarSize);
        const QString url = g.avatar.isEmpty() ? QString() : AppConstants::fullUrl(g.avatar);
        const QImage img = contact_ui::avatarImage(url, kAvatarSize, m_view->viewport());
        contact_ui::paintAvatar(*p, avatar, false, kAvatarRadius, img, contact_ui::firstLetter(g.name, true),
                                theme::argb(contacts_style::kAccent), theme::argb(theme::kWhite));
        const QRect icon = GroupListView::chatIconRect(r);
        contact_ui::paintIcon(*p, contact_ui::Icon::chat, icon, theme::argb(theme::kAccent));
        p->setPen(theme::argb(theme::kTextPrimary));
        p->setFont(theme::font(14));
        // The name gets what is left between avatar and icon, with 12 px free on both sides. In a
        // row 300 px wide starting at 0, the avatar ends at 56 and the icon starts at 259, so the
        // text starts at 68, is 259 - 56 - 24 = 179 px wide and ends at 247.
        const QRect text(int(avatar.right()) + 12, r.top(), icon.left() - int(avatar.right()) - 24, r.height());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, p->fontMetrics().elidedText(utils::shownName(g.name), Qt::ElideRight, text.width()));
        p->restore();
    }

private:
    QListView *m_view;
};

} // namespace

// The loading entry yields an empty value for the display role, since its group is
// default-constructed. Other roles yield nothing for either kind of row.
QVariant GroupListModel::dataFor(const GroupRow &row, int role) const
{
    if (role == Qt::DisplayRole)
        return row.loadingMore ? QVariant() : QVariant(row.group.name);
    return {};
}

GroupListView::GroupListView(ContactServices &services, GroupListBloc &bloc, QWidget *parent)
    : QWidget(parent), m_services(services), m_bloc(bloc)
{
    setObjectName("groupListView");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#groupListView { background: %1; }").arg(theme::cssColor(theme::kWhite)));
    m_stack = new QStackedLayout(this);

    m_spinnerPage = new QWidget(this);
    auto *sl = new QVBoxLayout(m_spinnerPage);
    sl->addWidget(new Spinner(20, theme::argb(theme::kAccent), m_spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);

    m_errorPage = new QWidget(this);
    auto *el = new QVBoxLayout(m_errorPage);
    el->setAlignment(Qt::AlignCenter);
    m_errorText = contact_ui::plainLabel(QString(), 12, theme::kGrey, m_errorPage);
    m_errorText->setObjectName("groupError");
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    el->addWidget(m_errorText, 0, Qt::AlignHCenter);
    auto *retryButton = new QPushButton(QStringLiteral("重试"), m_errorPage);
    retryButton->setObjectName("retryButton");
    retryButton->setFlat(true);
    retryButton->setCursor(Qt::PointingHandCursor);
    retryButton->setFont(theme::font(13));
    retryButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                                   .arg(theme::cssColor(theme::kAccent)));
    connect(retryButton, &QPushButton::clicked, this, &GroupListView::retry);
    el->addWidget(retryButton, 0, Qt::AlignHCenter);
    m_stack->addWidget(m_errorPage);

    m_emptyPage = new QWidget(this);
    auto *ml = new QVBoxLayout(m_emptyPage);
    auto *empty = contact_ui::plainLabel(QStringLiteral("暂无群聊"), 14, theme::kGrey, m_emptyPage);
    empty->setObjectName("groupsEmpty");
    ml->addWidget(empty, 0, Qt::AlignCenter);
    m_stack->addWidget(m_emptyPage);

    m_listPage = new QWidget(this);
    auto *ll = new QVBoxLayout(m_listPage);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    auto *title = contact_ui::plainLabel(QStringLiteral("群聊"), 16, theme::kTextPrimary, m_listPage, QFont::Bold);
    title->setObjectName("groupsTitle");
    title->setFixedHeight(kHeaderHeight);
    title->setContentsMargins(kPadH, 0, kPadH, 0);
    // Appended to the sheet the label already has; setting the background alone would replace the
    // styling done by plainLabel.
    title->setStyleSheet(title->styleSheet() + QStringLiteral("background: %1;").arg(theme::cssColor(theme::kWhite)));
    ll->addWidget(title);
    auto *sep = new QWidget(m_listPage);
    sep->setFixedHeight(1);
    sep->setStyleSheet(QStringLiteral("background: %1;").arg(theme::cssColor(theme::kDivider)));
    ll->addWidget(sep);
    m_list = new QListView(m_listPage);
    m_list->setObjectName("groupList");
    m_list->setFrameShape(QFrame::NoFrame);
    // Pointer moves without a pressed button reach the list this way, which the hover fill in the
    // delegate's paint is meant for.
    m_list->setMouseTracking(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(true);
    m_model = new GroupListModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new GroupRowDelegate(m_list));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const GroupRow *row = rowOf(index);
        if (!row || row->loadingMore)
            return;
        // The clicked signal carries only the index, so the position is taken from the cursor and
        // mapped to the viewport, the same coordinates visualRect uses.
        const QPoint at = m_list->viewport()->mapFromGlobal(QCursor::pos());
        // The icon's click area is 8 px larger on each side than the painted icon: 36 by 36 px
        // instead of 20 by 20. A click elsewhere in the row opens the group's details.
        if (chatIconRect(m_list->visualRect(index)).adjusted(-8, -8, 8, 8).contains(at))
            openGroupConversation(row->group.tid);
        else
            showGroupDetail(row->group);
    });
    ll->addWidget(m_list, 1);
    m_stack->addWidget(m_listPage);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &GroupListView::onScroll);

    // The order matters: the subscription is in place before LoadGroups is sent, so no state of
    // that load is missed, and render shows the bloc's present state in the meantime. The guard
    // keeps the listener from calling render on a destroyed view.
    const utils::LifetimeGuard alive = utils::guard(this);
    m_sub = m_bloc.stream().listen([this, alive](const GroupListState &s) {
        if (alive)
            render(s);
    });
    render(m_bloc.state());
    m_bloc.add(LoadGroups{});
}

QString GroupListView::conversationIdFor(const QString &ownAccid, const QString &tid)
{
    return ownAccid + QStringLiteral("|2|") + tid;
}

// right() is the last pixel inside the rectangle, not the edge after it. A 300 by 56 row at 0,0
// has right() 299 and center().y() 27, so the icon's top left corner is 259,17.
QRect GroupListView::chatIconRect(const QRect &row)
{
    return QRect(row.right() - kPadH - kIconSize, row.center().y() - kIconSize / 2, kIconSize, kIconSize);
}

QString GroupListView::errorText() const
{
    return m_errorText->text();
}

// The first matching case wins, and spinner and error count only while there are no groups. Once
// groups are loaded, a refresh or a failed next page therefore leaves the list on screen instead
// of swapping it for another page.
void GroupListView::render(const GroupListState &state)
{
    if (state.isLoading && state.groups.isEmpty())
        m_content = Content::spinner;
    else if (state.error && state.groups.isEmpty())
        m_content = Content::error;
    else if (state.groups.isEmpty())
        m_content = Content::empty;
    else
        m_content = Content::list;
    m_errorText->setText(state.error.value_or(QString()));
    switch (m_content) {
    case Content::spinner:
        m_stack->setCurrentWidget(m_spinnerPage);
        break;
    case Content::error:
        m_stack->setCurrentWidget(m_errorPage);
        break;
    case Content::empty:
        m_stack->setCurrentWidget(m_emptyPage);
        break;
    case Content::list:
        m_stack->setCurrentWidget(m_listPage);
        break;
    }
    std::vector<GroupRow> rows;
    for (const GroupProfileData &g : state.groups)
        rows.push_back(GroupRow{false, g});
    // The loading entry has to be the last row, because the spinner below is attached to the index
    // rowCount() - 1.
    if (state.isLoadingMore)
        rows.push_back(GroupRow{true, {}});
    m_model->apply(contact_ui::diffRows(m_model->rows(), rows));
    if (state.isLoadingMore) {
        const QModelIndex last = m_model->index(m_model->rowCount() - 1);
        // Several states can arrive while one page is loading; the check keeps the spinner already
        // there instead of building a new one for each. The view takes ownership of the holder in
        // setIndexWidget, so it needs no parent here.
        if (!m_list->indexWidget(last)) {
            auto *holder = new QWidget;
            auto *l = new QHBoxLayout(holder);
            l->setAlignment(Qt::AlignCenter);
            l->addWidget(new Spinner(16, theme::argb(theme::kAccent), holder));
            m_list->setIndexWidget(last, holder);
        }
    }
}

// Asks for the next page from 100 px before the end. With 30 rows of 56 px in a 600 px viewport
// the maximum is 1680 - 600 = 1080, so values from 980 on send the event. It goes out again on
// each further scroll step in that zone; nothing here holds repeats back.
void GroupListView::onScroll()
{
    QScrollBar *bar = m_list->verticalScrollBar();
    if (bar->value() >= bar->maximum() - kLoadMoreLeadPx)
        m_bloc.add(LoadMoreGroups{});
}

void GroupListView::retry()
{
    m_bloc.add(RefreshGroups{});
}

void GroupListView::openGroupConversation(const QString &tid)
{
    const QString id = conversationIdFor(m_services.ownAccountId(), tid);
    const utils::LifetimeGuard alive = utils::guard(this);
    auto &services = m_services;
    utils::fireAndForget("GroupListView", [this, alive, id, &services]() -> QCoro::Task<> {
        QWidget *context = this;
        // The jump is an optional callback; when it is unset, the click has no effect.
        if (context && services.jumpToConversation)
            co_await services.jumpToConversation(context, id);
    });
}

void GroupListView::showGroupDetail(const GroupProfileData &group)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    // Copied because the group can be a reference into a model row, which a later render may
    // replace while the dialog is still open.
    const QString tid = group.tid;
    // The send callback has to exist before the dialog it closes, so both share this holder, which
    // is filled right after construction. The QPointer turns null when the dialog is deleted, and
    // the callback then skips the close.
    auto dialogHolder = std::make_shared<QPointer<QDialog>>();
    const auto onSend = [this, alive, tid, dialogHolder] {
        if (*dialogHolder)
            (*dialogHolder)->close();
        if (alive)
            openGroupConversation(tid);
    };
    auto *dialog = new GroupDetailDialog(m_services, group, onSend, this);
    *dialogHolder = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, unlike exec(), so the dialog must live on the heap; WA_DeleteOnClose
    // frees it when it closes.
    dialog->open();
}

#include "moc_group_list_view.cpp"
