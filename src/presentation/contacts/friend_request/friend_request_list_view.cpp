#include "presentation/contacts/friend_request/friend_request_list_view.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/add_friend_dialog.h"
#include "ui/base_dialog.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/popup_menu.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 64;
constexpr int kAvatarSize = 40;
constexpr int kAvatarRadius = 0; // a square
constexpr int kRowPadH = 20;
constexpr int kTitleSize = 16;
constexpr int kNameSize = 14;
constexpr int kMessageSize = 12;
constexpr int kStatusSize = 13;
constexpr int kMenuWidth = 80;
constexpr int kLoadMoreLeadPx = 100;
constexpr int kAcceptWidth = 56;
constexpr int kAcceptHeight = 28;
constexpr quint32 kRowDivider = theme::kDivider;

} // namespace

FriendRequestRow::StatusKind FriendRequestRow::statusKind(const FriendRequestItem &item)
{
    if (item.status == 1)
        return StatusKind::added;
    if (item.isExpired())
        return StatusKind::expired;
    if (item.status == 0 && item.isReceived())
        return StatusKind::acceptButton;
    if (item.isPending() && item.direction == QLatin1String("sent"))
        return StatusKind::waiting;
    return StatusKind::none;
}

QString FriendRequestRow::acceptQuestion(const FriendRequestItem &item)
{
    const auto &party = item.displayUser();
    return QStringLiteral("确定要添加 ") + (party ? utils::isolatedName(party->nickname) : QStringLiteral("该用户")) +
           QStringLiteral(" 为好友吗？");
}

FriendRequestRow::FriendRequestRow(const FriendRequestItem &item, QWidget *parent) : QWidget(parent), m_item(item)
{
    setObjectName("friendRequestRow");
    setFixedHeight(kRowHeight);
    const auto &party = item.displayUser();
    if (party)
        setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kRowPadH, 0, kRowPadH, 0);
    row->setSpacing(12);

    auto *avatar = new contact_ui::Avatar(kAvatarSize, contact_ui::Avatar::Shape::rounded, this);
    avatar->setCornerRadius(kAvatarRadius);
    avatar->setObjectName("requestAvatar");
    avatar->setLetter(contact_ui::firstLetter(party ? party->nickname : QString(), true));
    const QString url = party ? party->avatar.value_or(QString()) : QString();
    if (!url.isEmpty())
        avatar->setImageUrl(AppConstants::fullUrl(url));
    row->addWidget(avatar);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch();
    auto *name = contact_ui::plainLabel(party ? utils::shownName(party->nickname) : QStringLiteral("未知用户"), kNameSize,
                                        theme::kTextPrimary, this);
    name->setObjectName("requestName");
    name->setMinimumWidth(1);
    texts->addWidget(name);
    if (!item.message.isEmpty()) {
        auto *msg = contact_ui::plainLabel(item.message, kMessageSize, theme::kGrey, this);
        msg->setObjectName("requestMessage");
        msg->setMinimumWidth(1);
        texts->addWidget(msg);
    }
    texts->addStretch();
    row->addLayout(texts, 1);

    switch (statusKind(item)) {
    case StatusKind::added:
    case StatusKind::expired:
    case StatusKind::waiting: {
        const StatusKind k = statusKind(item);
        const QString text = k == StatusKind::added     ? QStringLiteral("已添加")
                             : k == StatusKind::expired ? QStringLiteral("已过期")
                                                        : QStringLiteral("等待验证");
        auto *status = contact_ui::plainLabel(text, kStatusSize, contacts_style::kTagGrey, this);
        status->setObjectName("requestStatus");
        row->addWidget(status);
        break;
    }
    case StatusKind::acceptButton: {
        auto *accept = new QPushButton(QStringLiteral("同意"), this);
        accept->setObjectName("acceptButton");
        accept->setFixedSize(kAcceptWidth, kAcceptHeight);
        accept->setCursor(Qt::PointingHandCursor);
        accept->setFont(theme::font(kStatusSize));
        accept->setStyleSheet(
            QStringLiteral("QPushButton { color: %2; background: %1; border: none; border-radius: 4px; }")
                .arg(theme::cssColor(theme::kAccent)).arg(theme::cssColor(theme::kWhite)));
        connect(accept, &QPushButton::clicked, this, &FriendRequestRow::acceptClicked);
        row->addWidget(accept);
        break;
    }
    case StatusKind::none:
        break;
    }
}

void FriendRequestRow::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit tapped();
}

void FriendRequestRow::contextMenuEvent(QContextMenuEvent *e)
{
    // From the row's own position: the event's global position and the window's idea of where
    // it stands on screen need not agree (no window manager), and the menu lands in the window.
    emit contextMenuAt(mapToGlobal(e->pos()));
}

void FriendRequestRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(theme::argb(kRowDivider));
    p.drawLine(kRowPadH + kAvatarSize + 12, height() - 1, width(), height() - 1);
}

FriendRequestListView::FriendRequestListView(ContactServices &services, FriendRequestBloc &bloc, QWidget *parent)
    : QWidget(parent), m_services(services), m_bloc(bloc)
{
    setObjectName("friendRequestListView");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#friendRequestListView { background: %1; }").arg(theme::cssColor(theme::kWhite)));
    m_stack = new QStackedLayout(this);

    m_spinnerPage = new QWidget(this);
    auto *sl = new QVBoxLayout(m_spinnerPage);
    sl->addWidget(new Spinner(20, theme::argb(theme::kAccent), m_spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);

    m_emptyPage = new QWidget(this);
    m_emptyPage->setObjectName("requestsEmpty");
    auto *el = new QVBoxLayout(m_emptyPage);
    el->setAlignment(Qt::AlignCenter);
    el->setSpacing(16);
    auto *emptyText = contact_ui::plainLabel(QStringLiteral("暂无好友申请"), 14, theme::kGrey, m_emptyPage);
    el->addWidget(emptyText, 0, Qt::AlignHCenter);
    auto *add = new QPushButton(QStringLiteral("添加好友"), m_emptyPage);
    add->setObjectName("addFriendButton");
    add->setCursor(Qt::PointingHandCursor);
    add->setFixedSize(120, 36);
    add->setFont(theme::font(14));
    add->setStyleSheet(QStringLiteral("QPushButton { color: %2; background: %1; border: none; border-radius: 18px; }")
                           .arg(theme::cssColor(theme::kAccent)).arg(theme::cssColor(theme::kWhite)));
    connect(add, &QPushButton::clicked, this, &FriendRequestListView::openAddFriend);
    el->addWidget(add, 0, Qt::AlignHCenter);
    m_stack->addWidget(m_emptyPage);

    m_listPage = new QWidget(this);
    auto *ll = new QVBoxLayout(m_listPage);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    auto *title = contact_ui::plainLabel(QStringLiteral("好友申请"), kTitleSize, theme::kTextPrimary, m_listPage,
                                         QFont::Bold);
    title->setObjectName("requestsTitle");
    title->setContentsMargins(kRowPadH, 16, kRowPadH, 12);
    ll->addWidget(title);
    m_scroll = new QScrollArea(m_listPage);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHost = new QWidget;
    m_rowsHost->setObjectName("requestRows");
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    m_scroll->setWidget(m_rowsHost);
    // The area's viewport and setWidget's row host both fill in the window's grey otherwise.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rowsHost->setAutoFillBackground(false);
    ll->addWidget(m_scroll, 1);
    m_stack->addWidget(m_listPage);
    m_moreSpinner = nullptr;

    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &FriendRequestListView::onScroll);

    const utils::LifetimeGuard alive = utils::guard(this);
    m_sub = m_bloc.stream().listen([this, alive](const FriendRequestState &s) {
        if (alive)
            render(s);
    });
    m_seenFailures = m_bloc.state().actionFailures;
    render(m_bloc.state());
    m_bloc.add(LoadFriendRequests{});
}

QList<FriendRequestRow *> FriendRequestListView::rows() const
{
    return m_rowsHost->findChildren<FriendRequestRow *>(Qt::FindDirectChildrenOnly);
}

bool FriendRequestListView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyPage;
}

bool FriendRequestListView::showsSpinner() const
{
    return m_stack->currentWidget() == m_spinnerPage;
}

void FriendRequestListView::render(const FriendRequestState &state)
{
    if (state.actionFailures > m_seenFailures) {
        m_seenFailures = state.actionFailures;
        if (state.actionError)
            utils::showFailureNotice(this, *state.actionError);
    }
    if (state.isLoading && state.requests.isEmpty()) {
        m_stack->setCurrentWidget(m_spinnerPage);
        return;
    }
    if (state.requests.isEmpty()) {
        m_stack->setCurrentWidget(m_emptyPage);
        return;
    }
    m_stack->setCurrentWidget(m_listPage);
    while (m_rows->count() > 0) {
        QLayoutItem *it = m_rows->takeAt(0);
        if (QWidget *w = it->widget())
            w->deleteLater();
        delete it;
    }
    for (const FriendRequestItem &item : state.requests) {
        auto *row = new FriendRequestRow(item, m_rowsHost);
        connect(row, &FriendRequestRow::tapped, this, [this, item] { openProfile(item); });
        connect(row, &FriendRequestRow::acceptClicked, this, [this, item] { confirmAccept(item); });
        connect(row, &FriendRequestRow::contextMenuAt, this,
                [this, item](QPoint global) { showRowMenu(item, global); });
        m_rows->addWidget(row);
    }
    if (state.isLoadingMore) {
        auto *more = new QWidget(m_rowsHost);
        more->setObjectName("moreSpinner");
        auto *ml = new QHBoxLayout(more);
        ml->addWidget(new Spinner(16, theme::argb(theme::kAccent), more), 0, Qt::AlignCenter);
        m_rows->addWidget(more);
    }
    m_rows->addStretch();
}

void FriendRequestListView::onScroll()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (bar->value() >= bar->maximum() - kLoadMoreLeadPx)
        m_bloc.add(LoadMoreRequests{});
}

void FriendRequestListView::openProfile(const FriendRequestItem &item)
{
    const auto &party = item.displayUser();
    if (!party)
        return;
    ContactServices &services = m_services;
    if (!services.openUserProfile)
        return;
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString accid = party->accid;
    utils::fireAndForget("FriendRequestListView", [this, alive, accid, &services]() -> QCoro::Task<> {
        QWidget *context = this;
        if (context)
            co_await services.openUserProfile(context, accid);
    });
}

void FriendRequestListView::confirmAccept(const FriendRequestItem &item)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString question = FriendRequestRow::acceptQuestion(item);
    const qint64 id = item.id;
    utils::fireAndForget("FriendRequestListView", [this, alive, question, id]() -> QCoro::Task<> {
        if (!alive)
            co_return;
        const std::optional<QString> title = QStringLiteral("添加好友");
        const QColor blue = theme::argb(theme::kAccent);
        QWidget *context = this;
        const bool ok = co_await BaseDialog::showConfirm(context, question, title, blue);
        if (ok && alive)
            m_bloc.add(AcceptRequest{id});
    });
}

void FriendRequestListView::showRowMenu(const FriendRequestItem &item, QPoint globalPos)
{
    QWidget *win = window();
    const QPointF at = win->mapFromGlobal(QPointF(globalPos));
    const utils::LifetimeGuard alive = utils::guard(this);
    const qint64 id = item.id;
    auto *remove = new MenuItem(QStringLiteral("删除"), [this, alive, id] {
        InstantContextMenu::dismiss();
        if (alive)
            m_bloc.add(DeleteRequest{id});
    });
    InstantContextMenu::show(this, at, {remove}, kMenuWidth);
}

void FriendRequestListView::openAddFriend()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    ContactServices *services = &m_services;
    utils::fireAndForget("FriendRequestListView", [this, alive, services]() -> QCoro::Task<> {
        if (!alive)
            co_return;
        QWidget *context = this;
        const bool sent = co_await AddFriendDialog::present(*services, context);
        if (sent && alive && isVisible())
            m_bloc.add(LoadFriendRequests{});
    });
}

#include "moc_friend_request_list_view.cpp"
