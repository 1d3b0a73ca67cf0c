/*
 * Lays out the contacts tab and keeps its right pane in step with the selected section, the user's
 * role and the loaded friends. The page owns the four section holders and lends them to the panes,
 * so panes must be destroyed first. Changes of section, role or friend list end in
 * updateRightPane(), which picks a pane and hands a new one to showPane(). Dragging goes through
 * m_width, whose listener resizes the left column.
 */
#include "presentation/contacts/contact_page.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/detail/friend_profile_view.h"
#include "presentation/contacts/friend_list/contact_list_view.h"
#include "presentation/contacts/friend_list/friend_list_bloc.h"
#include "presentation/contacts/friend_request/friend_request_bloc.h"
#include "presentation/contacts/friend_request/friend_request_list_view.h"
#include "presentation/contacts/group_list/group_list_bloc.h"
#include "presentation/contacts/group_list/group_list_view.h"
#include "presentation/contacts/team_member/team_member_bloc.h"
#include "presentation/contacts/team_member/team_member_list_view.h"
#include "presentation/home/home_tab_bloc.h"
#include "service/biz/biz_data_provider.h"
#include "ui/drag_handle.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr quint32 kHandleLine = theme::kDivider;

} // namespace

ContactPage::ContactPage(ContactServices &services, ContactBloc &contactBloc, HomeTabBloc &homeTab, QWidget *parent)
    : QWidget(parent), m_services(services), m_contactBloc(contactBloc)
{
    setObjectName("contactPage");
    const utils::LifetimeGuard alive = utils::guard(this);

    // 1. The unread friend-request count is read again at every sign-in.
    if (m_services.authStatus) {
        BizDataProvider *biz = m_services.biz;
        // Captures biz and not the page, so the listener needs no lifetime guard.
        m_authStatusSub = m_services.authStatus().distinct().listen([biz](const AuthStatus &status) {
            if (status == AuthStatus::authenticated && biz)
                utils::fireAndForget("Contact", [biz]() { return biz->refreshFriendRequestUnread(); });
        });
    }
    // 2. The section holders, in this order; none loads yet.
    m_friendRequestBloc = std::make_unique<FriendRequestBloc>(m_services);
    m_friendListBloc = std::make_unique<FriendListBloc>(m_services);
    m_teamMemberBloc = std::make_unique<TeamMemberBloc>(m_services);
    m_groupListBloc = std::make_unique<GroupListBloc>(m_services);

    // The first visit of the tab loads the friends; later tab states retry until one load worked.
    m_subs += homeTab.stream().listen([this, alive](const HomeTabState &s) {
        if (!alive || s.currentTab != HomeTabType::contact)
            return;
        // Visiting the tab again during a load starts no second one; after a failed load the next
        // tab state tries again.
        const FriendListState &f = m_friendListBloc->state();
        if (!f.loaded && !f.isLoading)
            m_friendListBloc->add(LoadFriends{});
    });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_left = new QWidget(this);
    m_left->setObjectName("contactLeftPane");
    m_left->setFixedWidth(kMinListWidth);
    auto *lc = new QHBoxLayout(m_left);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(0);
    m_list = new ContactListView(m_services, m_contactBloc, *m_friendListBloc, *m_friendRequestBloc, m_left);
    lc->addWidget(m_list, 1);
    // Filled: the window is translucent, so an unpainted strip shows the desktop.
    auto *handle = new DragHandle(kHandleWidth, theme::argb(kHandleLine), theme::argb(theme::kWhite), m_left);
    handle->setObjectName("contactDragHandle");
    handle->onDragStart = [this](int x) { beginDrag(x); };
    handle->onDragMove = [this](int x) { dragTo(x); };
    m_handle = handle;
    lc->addWidget(m_handle);
    row->addWidget(m_left);

    m_rightHost = new QWidget(this);
    m_rightHost->setObjectName("contactRightPane");
    m_rightHost->setAttribute(Qt::WA_StyledBackground);
    m_rightHost->setStyleSheet(QStringLiteral("#contactRightPane { background: %1; }").arg(theme::cssColor(contacts_style::kSidePane)));
    auto *rc = new QVBoxLayout(m_rightHost);
    rc->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_rightHost, 1);

    m_subs += m_width.stream().listen([this, alive](const int &w) {
        if (alive)
            m_left->setFixedWidth(w);
    });
    // Read once here so the first pane is right even before the role stream delivers anything.
    m_merchant = m_services.currentRole() == UserRole::merchant;
    if (m_services.role) {
        m_subs += m_services.role().listen([this, alive](const std::optional<UserRole> &role) {
            if (!alive)
                return;
            // An empty role, as when nobody is signed in, counts as not a merchant.
            m_merchant = role && *role == UserRole::merchant;
            updateRightPane();
        });
    }
    m_subs += m_contactBloc.stream().listen([this, alive](const ContactState &) {
        if (alive)
            updateRightPane();
    });
    m_subs += m_friendListBloc->stream().listen([this, alive](const FriendListState &) {
        // Only the friend profile is built from this list here; the other sections' panes need no
        // update when it changes.
        if (alive && m_contactBloc.state().section == ContactSection::none)
            updateRightPane();
    });
    // m_pane already says hint, but m_hint is still null, so a first hint widget does get built.
    updateRightPane();
}

ContactPage::~ContactPage()
{
    m_authStatusSub.cancel();
    m_subs.clear();
    // The panes go before the holders they listen to.
    delete m_left;
    m_left = nullptr;
    delete m_rightHost;
    m_rightHost = nullptr;
    m_friendRequestBloc->close();
    m_friendListBloc->close();
    m_teamMemberBloc->close();
    m_groupListBloc->close();
}

int ContactPage::dragWidth(int startWidth, int travel, int pageWidth, int currentWidth)
{
    const int low = kMinListWidth;
    const int high = pageWidth - kRightReserve;
    // std::clamp is undefined when low exceeds high. A 600 px page gives high 150, below 240, so
    // the width stays as it is.
    if (low > high)
        return currentWidth;
    // On a 1000 px page the range is 240 to 550: starting at 300, a travel of 400 gives 700, cut
    // to 550.
    return std::clamp(startWidth + travel, low, high);
}

QString ContactPage::p2pConversationId(const QString &ownAccid, const QString &friendAccid)
{
    return ownAccid + QStringLiteral("|1|") + friendAccid;
}

int ContactPage::listWidth() const
{
    return m_width.value();
}

QString ContactPage::hintText() const
{
    return m_pane == Pane::hint && m_hint ? m_hint->text() : QString();
}

void ContactPage::beginDrag(int globalX)
{
    m_dragStartX = globalX;
    // Both start values stay fixed for the whole drag, so each move is worked out from the total
    // travel and clamping at a limit adds up no error.
    m_dragStartWidth = m_width.value();
}

void ContactPage::dragTo(int globalX)
{
    const int w = dragWidth(m_dragStartWidth, globalX - m_dragStartX, width(), m_width.value());
    if (w != m_width.value())
        m_width.publish(w);
}

void ContactPage::showPane(Pane pane, QWidget *widget)
{
    if (m_right) {
        m_right->hide();
        // Deferred, because the switch may be set off from inside the old pane's own handler.
        m_right->deleteLater();
    }
    // Both may point into the pane just scheduled for deletion. The caller sets the matching one
    // again after this returns, so assigning it before the call would lose it.
    m_profile = nullptr;
    m_hint = nullptr;
    m_pane = pane;
    m_right = widget;
    m_rightHost->layout()->addWidget(widget);
    // A child added to a parent that is already visible stays hidden until shown.
    widget->show();
}

void ContactPage::updateRightPane()
{
    const ContactState &s = m_contactBloc.state();
    const auto hint = [this](const QString &text) {
        // The same text keeps the same widget, so repeated states cause no rebuild.
        if (m_pane == Pane::hint && m_hint && m_hint->text() == text)
            return;
        auto *view = new contact_ui::Hint(text, m_rightHost);
        showPane(Pane::hint, view);
        m_hint = view;
    };
    switch (s.section) {
    case ContactSection::groupChat:
        // A pane already open is kept, and with it whatever it holds, such as its scroll position.
        if (m_pane != Pane::groups)
            showPane(Pane::groups, new GroupListView(m_services, *m_groupListBloc, m_rightHost));
        return;
    case ContactSection::teamMembers:
        // The role can change while this section is open: losing merchant replaces the team list
        // with the hint, and gaining it builds the list.
        if (!m_merchant)
            hint(QStringLiteral("团队成员"));
        else if (m_pane != Pane::team)
            showPane(Pane::team, new TeamMemberListView(*m_teamMemberBloc, m_rightHost));
        return;
    case ContactSection::newFriends:
        if (m_pane != Pane::requests)
            showPane(Pane::requests, new FriendRequestListView(m_services, *m_friendRequestBloc, m_rightHost));
        return;
    case ContactSection::none:
        break;
    }
    // Zero and negative ids count as no selection.
    if (s.contactId && *s.contactId > 0) {
        const auto &friends = m_friendListBloc->state().friends;
        const auto it = std::find_if(friends.begin(), friends.end(),
                                     [&](const FriendItem &f) { return f.id == *s.contactId; });
        // An id not in the list falls through to the hint; the friend list listener comes back
        // here once the list changes.
        if (it != friends.end()) {
            // Copied, since the callback outlives this call and the list may be replaced by a
            // later state.
            const FriendItem found = *it;
            const utils::LifetimeGuard alive = utils::guard(this);
            const auto send = [this, alive, found] {
                if (alive)
                    openP2pConversation(found);
            };
            if (m_pane == Pane::friendDetail && m_profile) {
                m_profile->setFriend(found);
                // The old callback holds the previous friend, so it must be replaced together with
                // the profile, or messages would go to the wrong person.
                m_profile->setOnSendMessage(send);
            } else {
                auto *view = new FriendProfileView(m_services.biz, found, send, m_rightHost);
                showPane(Pane::friendDetail, view);
                m_profile = view;
            }
            return;
        }
    }
    hint(QStringLiteral("选择联系人查看用户资料"));
}

void ContactPage::openP2pConversation(const FriendItem &friendItem)
{
    // Built before the task starts, so the task holds its own string and not friendItem, a
    // reference that may end before the jump does. Accounts a and b give "a|1|b".
    const QString id = p2pConversationId(m_services.ownAccountId(), friendItem.accid);
    const utils::LifetimeGuard alive = utils::guard(this);
    auto &services = m_services;
    utils::fireAndForget("Contact", [this, alive, id, &services]() -> QCoro::Task<> {
        QWidget *context = this;
        if (context && services.jumpToConversation)
            co_await services.jumpToConversation(context, id);
    });
}

#include "moc_contact_page.cpp"
