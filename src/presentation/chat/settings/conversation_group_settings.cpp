/*
 * Builds the group part of the settings panel and keeps its member list up to date. Members arrive
 * in pages through loadNimMembers(), are merged by account id, sorted by rank and drawn by
 * refreshMemberGrid(), which replaces the whole grid each time. After that, team events edit the
 * same m_members list, and user updates only redraw it. m_memberTid names the team the list
 * belongs to; answers and events for another team are dropped by comparing with it.
 * m_visibleMemberCount limits the tiles drawn separately from how many members are loaded, so
 * collapsing keeps the loaded ones.
 */
#include "presentation/chat/settings/conversation_group_settings.h"

#include "api/nim/nim_service.h"
#include "domain/entities/order_status.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "presentation/chat/chat_glyphs.h"
#include "presentation/chat/chat_style.h"
#include "presentation/avatar/avatar_view.h"
#include "presentation/conversations/conversation_dialogs.h"
#include "presentation/chat/settings/conversation_settings.h"
#include "presentation/chat/settings/settings_rows.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "ui/base_dialog.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

using namespace conversation_settings;
namespace rows = settings_rows;

namespace {

constexpr int kTileNamePx = 11;
constexpr int kMorePx = 12;
constexpr int kMoreSpinner = 12;

// Merges by account id: present ones replaced in place, new ones appended. The number appended.
int mergeMembers(QList<im::TeamMember> &into, const QList<im::TeamMember> &page)
{
    // Maps each account id to its index in the list, so that a page is merged without searching
    // the list for each member.
    QHash<QString, int> at;
    for (int i = 0; i < into.size(); ++i)
        at.insert(into[i].accountId, i);
    // Only appended members count. Merging a page of B and C into a list of A and B replaces B,
    // appends C and returns 1; loadMoreMembers() reads 0 as no progress.
    int added = 0;
    for (const auto &m : page) {
        const auto it = at.constFind(m.accountId);
        if (it != at.constEnd()) {
            into[*it] = m;
        } else {
            // The size before the append is the index the new member gets. Recording it also makes
            // a second entry with the same id in this page replace the first instead of adding a
            // duplicate.
            at.insert(m.accountId, int(into.size()));
            into.append(m);
            ++added;
        }
    }
    return added;
}

// The link below the grid that shows more or fewer members. It is rebuilt with the grid, so it
// keeps no state of its own from one refresh to the next.
class MoreButton : public SettingsTap {
public:
    MoreButton(const QString &label, ChatGlyph arrow, std::function<void()> onTap, QWidget *parent)
        : SettingsTap(std::move(onTap), parent)
    {
        setObjectName(arrow == ChatGlyph::arrowDown ? QStringLiteral("membersMore") : QStringLiteral("membersLess"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(2);
        m_label = rows::text(label, kMorePx, chat_style::settings::kMoreColor, this);
        row->addWidget(m_label);
        m_spinner = new Spinner(kMoreSpinner, theme::argb(chat_style::settings::kMoreColor), this);
        m_spinner->hide();
        row->addWidget(m_spinner);
        m_icon = new ChatIconButton(arrow, 14, 12, theme::argb(chat_style::settings::kMoreColor), this);
        // The icon lets mouse events through, so that a press on the arrow reaches the surrounding
        // tap area like one on the text.
        m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_icon);
    }
    // A small spinner in place of the text while the next page loads.
    void setBusy(bool busy)
    {
        m_label->setVisible(!busy);
        m_icon->setVisible(!busy);
        m_spinner->setVisible(busy);
        // Disabled while busy, so a second tap cannot ask for the next page again.
        setEnabled(!busy);
    }

private:
    QLabel *m_label;
    QWidget *m_icon;
    Spinner *m_spinner;
};

} // namespace

// The panel is the QObject parent, so this object is destroyed with it and m_panel stays valid for
// its lifetime.
ConversationGroupSettings::ConversationGroupSettings(ConversationSettings &panel)
    : QObject(&panel), m_panel(panel), m_actions(panel), m_visibleMemberCount(kFirstMembers)
{
}

// The subscriptions end first, before the members their handlers use are destroyed.
ConversationGroupSettings::~ConversationGroupSettings()
{
    m_memberChangeSubs.clear();
    m_userUpdateSub.cancel();
}

// Forgets the grid and its holder without deleting them. Until build() makes a new holder,
// refreshMemberGrid() returns at once, so a page or event arriving in between changes the list but
// touches no widget.
void ConversationGroupSettings::detach()
{
    m_grid = nullptr;
    m_gridHolder = nullptr;
}

void ConversationGroupSettings::panelOpened(const QString &tid)
{
    // Members already loaded for this team are kept when the panel opens again. A first page that
    // failed leaves m_membersLoaded false, so the next opening tries again.
    if (m_memberTid != tid || !m_membersLoaded) {
        const utils::LifetimeGuard alive = utils::guard(this);
        rows::runAction([this, alive, tid]() -> QCoro::Task<> {
            if (alive)
                co_await loadNimMembers(tid, true);
        });
    }
    // Subscribed even when no load is needed; listenMemberChanges() drops the former subscriptions
    // first.
    listenMemberChanges(tid);
}

// Lower ranks come first. The role is tested before the own account, so a user who is the owner
// gets 0 and not 2.
int ConversationGroupSettings::memberRank(const im::TeamMember &m, const QString &own)
{
    if (m.memberRole == im::TeamMemberRole::Owner)
        return 0;
    if (m.memberRole == im::TeamMemberRole::Manager)
        return 1;
    if (!own.isEmpty() && m.accountId == own)
        return 2;
    return 3;
}

// The sort is stable, so members of equal rank keep the order they were loaded in. A list of
// member X, the user, a manager and the owner becomes owner, manager, user, X.
void ConversationGroupSettings::sortMembers(QList<im::TeamMember> &members, const QString &own)
{
    std::stable_sort(members.begin(), members.end(),
                     [&](const im::TeamMember &a, const im::TeamMember &b) { return memberRank(a, own) < memberRank(b, own); });
}

// The count may exceed the loaded members, for instance while a page is still on its way, so it is
// capped before it is used as an index limit.
int ConversationGroupSettings::shownMemberTiles() const
{
    return std::min<int>(m_visibleMemberCount, int(m_members.size()));
}

// Fills the column from top to bottom with values read from the conversation now. The callbacks
// hold copies of ids and texts and not the conversation itself, so they do not rely on it staying
// alive.
void ConversationGroupSettings::build(QVBoxLayout *col, const TeamConversation &c)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    QWidget *content = m_panel.content();
    const QString tid = c.targetId;
    const QString conversationId = c.conversationId();
    // Owner and admins may edit the name and announcement and get the two extra switches; the
    // others see the fields only.
    const bool manager = c.isOwner() || c.isAdmin();

    auto *holder = new QWidget(content);
    // The holder has to exist before refreshMemberGrid(), which does nothing without it. It also
    // marks the place in the column where later grids are put.
    m_gridHolder = new QVBoxLayout(holder);
    m_gridHolder->setContentsMargins(0, 0, 0, 0);
    col->addWidget(holder);
    refreshMemberGrid();

    col->addWidget(new SettingsDivider(content));
    const QString name = c.displayName();
    col->addWidget(rows::editableInfoItem(QStringLiteral("群名称"), name, manager, 1, [this, alive, name, tid] {
        if (alive)
            rows::runAction([this, alive, name, tid]() -> QCoro::Task<> {
                if (!alive)
                    co_return;
                // The edit starts from the name as it was when the form was built, not as it is at
                // the time of the tap.
                conversation_dialogs::GroupFieldEdit edit{QStringLiteral("群名称"), name, kNameMaxLength, 1, QStringLiteral("name"), tid};
                co_await conversation_dialogs::editGroupField(m_panel.blocs().contactServices(), &m_panel, edit);
            });
    }, content));
    col->addSpacing(kInfoGap);
    const QString announcement = c.announcement();
    // The placeholder is for display only. The edit dialog gets the real announcement, so it opens
    // empty when there is none.
    col->addWidget(rows::editableInfoItem(QStringLiteral("群公告"), announcement.isEmpty() ? QStringLiteral("暂无公告") : announcement,
                                          manager, kAnnouncementLines, [this, alive, announcement, tid] {
                                              if (alive)
                                                  rows::runAction([this, alive, announcement, tid]() -> QCoro::Task<> {
                                                      if (!alive)
                                                          co_return;
                                                      conversation_dialogs::GroupFieldEdit edit{
                                                          QStringLiteral("群公告"), announcement, kAnnouncementMaxLength,
                                                          kAnnouncementEditLines, QStringLiteral("announcement"), tid};
                                                      co_await conversation_dialogs::editGroupField(m_panel.blocs().contactServices(), &m_panel, edit);
                                                  });
                                          },
                                          content));
    col->addWidget(new SettingsDivider(content));
    if (manager) {
        // These switches only send an event to the list bloc; the mute-all switch below runs an
        // action instead, because it has to undo its change when the server refuses.
        col->addWidget(rows::switchItem(QStringLiteral("展示群公告"), c.scrolling(), [this, alive, tid](bool v) {
            if (alive)
                m_panel.blocs().conversationList().add(ConversationListToggleScrolling{tid, v});
        }, content));
        col->addSpacing(kSwitchGap);
        col->addWidget(rows::switchItem(QStringLiteral("全体禁言"), c.isChatBanned(), [this, alive](bool v) {
            if (alive)
                rows::runAction([this, alive, v]() -> QCoro::Task<> {
                    if (alive)
                        co_await m_actions.changeMuteAll(v);
                });
        }, content));
        col->addSpacing(kSwitchGap);
    }
    col->addWidget(rows::switchItem(QStringLiteral("消息免打扰"), c.conversation->mute, [this, alive, tid](bool v) {
        if (alive)
            m_panel.blocs().conversationList().add(ConversationListToggleTeamMute{tid, v});
    }, content));
    col->addSpacing(kSwitchGap);
    col->addWidget(rows::switchItem(QStringLiteral("置顶聊天"), c.conversation->stickTop, [this, alive, conversationId](bool v) {
        if (alive)
            m_panel.blocs().conversationList().add(ConversationListToggleStickTop{conversationId, v});
    }, content));
    col->addWidget(new SettingsDivider(content));
    // Taps made with tapRunning receive this object as s, so their lambdas need to capture nothing
    // but plain values.
    col->addWidget(rows::actionItem(QStringLiteral("投诉"), rows::tapRunning(*this, [tid](ConversationGroupSettings &s) -> QCoro::Task<> { co_await conversation_dialogs::complaint(s.m_panel.blocs().contactServices(), &s.m_panel, QStringLiteral("group"), tid); }), content));
    col->addWidget(new SettingsDivider(content));
    col->addWidget(rows::actionItem(QStringLiteral("清空聊天记录"), rows::tapRunning(*this, [](ConversationGroupSettings &s) -> QCoro::Task<> { co_await s.m_panel.clearHistory(); }), content));
    col->addWidget(new SettingsDivider(content));
    // An owner is offered dismissal in place of leaving, in line with leaveGroup(), which refuses
    // the owner.
    if (c.isOwner()) {
        col->addWidget(rows::dangerButton(QStringLiteral("解散群聊"), rows::tapRunning(*this, [](ConversationGroupSettings &s) -> QCoro::Task<> { co_await s.m_actions.dismissGroup(); }), content));
    } else {
        col->addWidget(rows::dangerButton(QStringLiteral("删除并退出群聊"), rows::tapRunning(*this, [](ConversationGroupSettings &s) -> QCoro::Task<> { co_await s.m_actions.leaveGroup(); }), content));
    }
}

// Replaces the whole grid with one drawn from the current state. It can be called at any time:
// without a holder, or when the panel shows no team, it does nothing.
void ConversationGroupSettings::refreshMemberGrid()
{
    if (!m_gridHolder || !m_panel.shown() || !m_panel.shown()->isTeam())
        return;
    if (m_grid) {
        // Hidden at once so that it does not show beside its replacement, but deleted later: the
        // call may come from a button inside this grid, as with collapseMembers(), and that button
        // must outlive its own handler.
        m_grid->hide();
        m_grid->deleteLater();
    }
    m_grid = buildMemberGrid(static_cast<const TeamConversation &>(*m_panel.shown()));
    m_gridHolder->addWidget(m_grid);
}

// Draws the first shownMemberTiles() members, then the add tile for managers, then the buttons for
// more or fewer. The box is created without a parent and gets one when refreshMemberGrid() adds it
// to the holder.
QWidget *ConversationGroupSettings::buildMemberGrid(const TeamConversation &c)
{
    auto *box = new QWidget();
    box->setObjectName(QStringLiteral("memberGrid"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kGridGap);
    auto *grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kGridGap);
    grid->setVerticalSpacing(kGridGap);
    col->addLayout(grid);

    const bool manager = c.isOwner() || c.isAdmin();
    const QString tid = c.targetId;
    const QString own = m_panel.blocs().conversationEnv().ownAccountId();
    BizDataProvider &biz = *m_panel.blocs().conversationEnv().biz;
    const int contentWidth = kWidth - 7 - 2 * kHPad;
    // The gaps between the columns, one fewer than the columns, are taken off before the width is
    // divided. Integer division may leave a few pixels unused on the right.
    const int tileWidth = (contentWidth - (kGridColumns - 1) * kGridGap) / kGridColumns;
    const int tileHeight = int(tileWidth / kTileAspect);
    const utils::LifetimeGuard alive = utils::guard(this);

    const int shown = shownMemberTiles();
    // Counts grid cells across both members and the add tile: after five members in cells 0 to 4,
    // the add tile takes cell 5. Row and column are the quotient and remainder by kGridColumns.
    int cell = 0;
    for (int i = 0; i < shown; ++i, ++cell) {
        const auto &m = m_members[i];
        // Copied because the tap handler outlives this loop, while the list the member sits in may
        // change at any time.
        const QString accid = m.accountId;
        QWidget *tile;
        // The user's own tile is a plain widget, so tapping it opens no profile.
        if (accid == own) {
            tile = new QWidget(box);
        } else {
            tile = new SettingsTap(rows::tapRunning(*this, [accid](ConversationGroupSettings &s) -> QCoro::Task<> { co_await s.m_actions.openMember(accid); }), box);
        }
        tile->setObjectName(QStringLiteral("memberTile"));
        tile->setAccessibleName(accid);
        tile->setFixedSize(tileWidth, tileHeight);
        auto *tl = new QVBoxLayout(tile);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(4);
        auto *a = rows::avatar(m_panel.avatars(), biz.displayAvatarFor(accid).value_or(QString()), kMemberAvatar, tile);
        a->setObjectName(QStringLiteral("memberAvatar"));
        tl->addWidget(a, 0, Qt::AlignHCenter);
        // The name known to the provider comes first and the team nick only fills in when that is
        // empty. A name that arrives later is drawn through listenUserUpdates().
        QString name = biz.displayNameFor(accid);
        if (name.isEmpty())
            name = m.teamNick.value_or(QString());
        // The label is made empty first, because the text can be shortened to the tile's width
        // only once the label's font is known.
        auto *nl = rows::text(QString(), kTileNamePx, chat_style::settings::kValue, tile);
        nl->setText(QFontMetrics(nl->font()).elidedText(utils::shownName(name), Qt::ElideRight, tileWidth));
        nl->setAlignment(Qt::AlignHCenter);
        tl->addWidget(nl);
        tl->addStretch(1);
        grid->addWidget(tile, cell / kGridColumns, cell % kGridColumns);
    }
    if (manager) {
        auto *add = rows::addTile(kGroupAddTile, QStringLiteral("添加"), rows::tapRunning(*this, [](ConversationGroupSettings &s) -> QCoro::Task<> { co_await s.m_actions.addGroupMembers(); }), box);
        add->setFixedSize(tileWidth, tileHeight);
        grid->addWidget(add, cell / kGridColumns, cell % kGridColumns, Qt::AlignTop);
        ++cell;
    }
    // Columns without a tile keep their width too, so a group with fewer tiles than columns is not
    // spread across the row.
    for (int k = 0; k < kGridColumns; ++k)
        grid->setColumnMinimumWidth(k, tileWidth);

    // There is more to show either when the server has further pages or when loaded members lie
    // beyond the visible count, as after a collapse.
    const bool more = m_hasMoreMembers || m_visibleMemberCount < int(m_members.size());
    if (more || m_visibleMemberCount > kFirstMembers) {
        auto *row = new QHBoxLayout();
        row->addStretch(1);
        if (more) {
            auto *btn = new MoreButton(QStringLiteral("查看更多"), ChatGlyph::arrowDown, rows::tapRunning(*this, [](ConversationGroupSettings &s) -> QCoro::Task<> { co_await s.loadMoreMembers(); }), box);
            // Each refresh makes a new button, so a load in progress has to be put back on it
            // here.
            if (m_isLoadingMembers)
                btn->setBusy(true);
            row->addWidget(btn);
        }
        if (m_visibleMemberCount > kFirstMembers) {
            row->addWidget(new MoreButton(QStringLiteral("收起"), ChatGlyph::arrowUp, [this, alive] {
                if (alive)
                    collapseMembers();
            }, box));
        }
        row->addStretch(1);
        col->addLayout(row);
    }
    return box;
}

// Members beyond the first ones stay loaded, so expanding again can show them without a request.
void ConversationGroupSettings::collapseMembers()
{
    m_visibleMemberCount = kFirstMembers;
    refreshMemberGrid();
}

void ConversationGroupSettings::publishMembers()
{
    refreshMemberGrid();
}

// Loads one page and returns how many members it added, or -1 when it failed, was overtaken or
// another load was running. With reset the list starts over for the given team; without it the
// page after m_nextToken is fetched. Managers and the user added by the two helpers are not part
// of the returned number.
QCoro::Task<int> ConversationGroupSettings::loadNimMembers(QString tid, bool reset)
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(this);
    if (reset) {
        m_memberTid = tid;
        m_members.clear();
        m_nextToken.reset();
        m_hasMoreMembers = true;
        m_visibleMemberCount = kFirstMembers;
        m_membersLoaded = false;
        // Cleared along with the rest, as otherwise the check below would refuse a reset made
        // while an earlier load is still waiting.
        m_isLoadingMembers = false;
    }
    if (m_isLoadingMembers)
        co_return -1;
    m_isLoadingMembers = true;
    // Drawn before the wait so that the busy button shows while the page loads.
    refreshMemberGrid();
    NimService *nim = env.nim;
    int added = -1;
    try {
        im::TeamMemberQueryOption option;
        option.roleQueryType = im::TeamMemberRoleQueryType::All;
        option.nextToken = m_nextToken.value_or(QString());
        option.limit = kMemberPage;
        const auto page = co_await nim->getTeamMemberList(tid, option);
        if (!alive)
            co_return -1;
        if (m_memberTid != tid) {
            m_isLoadingMembers = false;
            co_return -1;
        }
        // m_hasMoreMembers keeps its value on failure, so the button for more members stays and
        // the page can be asked for again.
        if (!im::isSuccessCode(page.code) || !page.data) {
            m_isLoadingMembers = false;
            refreshMemberGrid();
            co_return -1;
        }
        QList<im::TeamMember> merged = m_members;
        added = mergeMembers(merged, page.data->memberList);
        m_nextToken = page.data->nextToken;
        m_hasMoreMembers = !page.data->finished;
        m_membersLoaded = true;
        m_isLoadingMembers = false;
        // The page must be in m_members before the helpers run, since they merge into that list
        // and look the user up in it.
        m_members = merged;
        // Only for the first page: managers and the user may sit on later pages, and sorting can
        // bring them to the front only if they are in the list.
        if (reset) {
            co_await ensureManagersInList(tid);
            if (!alive)
                co_return -1;
            co_await ensureSelfInList(tid);
            if (!alive)
                co_return -1;
        }
        sortMembers(m_members, env.ownAccountId());
        publishMembers();
        // Listens before asking for the users below, so that names and avatars arriving from that
        // request cause a redraw.
        listenUserUpdates();
        QStringList ids;
        for (const auto &m : std::as_const(m_members))
            ids << m.accountId;
        if (!ids.isEmpty())
            env.biz->ensureUsers(ids);
    } catch (const std::exception &e) {
        qDebug().noquote() << "[ConversationSettings] member page failed:" << e.what();
        if (alive) {
            m_isLoadingMembers = false;
            refreshMemberGrid();
        }
        co_return -1;
    }
    co_return added;
}

// Adds the managers with a single request of at most kManagerLimit. They may land anywhere in the
// list, as the caller sorts afterwards.
QCoro::Task<> ConversationGroupSettings::ensureManagersInList(QString tid)
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(this);
    try {
        im::TeamMemberQueryOption option;
        option.roleQueryType = im::TeamMemberRoleQueryType::Manager;
        option.limit = kManagerLimit;
        const auto r = co_await env.nim->getTeamMemberList(tid, option);
        // The team may have changed during the wait; merging then would mix one group's managers
        // into another's list.
        if (!alive || m_memberTid != tid || !im::isSuccessCode(r.code) || !r.data || r.data->memberList.isEmpty())
            co_return;
        mergeMembers(m_members, r.data->memberList);
    } catch (...) {
    }
}

// Makes sure the user is in the list, with a request only if the loaded members do not include
// them. A failure is swallowed and leaves the list as it was.
QCoro::Task<> ConversationGroupSettings::ensureSelfInList(QString tid)
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString own = env.ownAccountId();
    if (own.isEmpty())
        co_return;
    for (const auto &m : std::as_const(m_members)) {
        if (m.accountId == own)
            co_return;
    }
    try {
        const QStringList ids{own};
        const auto r = co_await env.nim->getTeamMemberListByIds(tid, ids);
        if (!alive || m_memberTid != tid || !im::isSuccessCode(r.code) || !r.data || r.data->isEmpty())
            co_return;
        m_members.append(r.data->first());
    } catch (...) {
    }
}

// Raises the visible count first and then loads pages until enough members are there. If enough
// are loaded already, the loop does not run and only the grid is redrawn.
QCoro::Task<> ConversationGroupSettings::loadMoreMembers()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    if (m_isLoadingMembers || !m_memberTid)
        co_return;
    m_visibleMemberCount += kMoreMembers;
    refreshMemberGrid();
    while (m_hasMoreMembers && int(m_members.size()) < m_visibleMemberCount) {
        const QString tid = *m_memberTid;
        // Each path on which this call ends its own load clears the busy flag, so a flag found set
        // afterwards belongs to another load, and the loop leaves the paging to it.
        const int added = co_await loadNimMembers(tid, false);
        if (!alive)
            co_return;
        // A failed page or one that brings nobody new ends the paging for now.
        if (m_isLoadingMembers || added <= 0)
            break;
    }
    // Drawn once more for the cases where the loop stopped early or never ran.
    refreshMemberGrid();
}

void ConversationGroupSettings::cancelMemberChangeSubs()
{
    m_memberChangeSubs.clear();
}

void ConversationGroupSettings::listenMemberChanges(const QString &tid)
{
    // Without this, opening the panel again would leave the former handlers in place and each
    // event would be handled twice.
    cancelMemberChangeSubs();
    NimService &nim = *m_panel.blocs().conversationEnv().nim;
    const utils::LifetimeGuard alive = utils::guard(this);
    // An event can carry members of several teams, so each handler first narrows it to this one.
    auto ofTeam = [tid](const QList<im::TeamMember> &list) {
        QList<im::TeamMember> out;
        for (const auto &m : list) {
            if (m.teamId == tid)
                out << m;
        }
        return out;
    };
    // The handlers also ask whether the list still belongs to their team, since m_memberTid can
    // move on while they are subscribed.
    auto current = [this, alive, tid] { return alive && m_memberTid == tid; };
    m_memberChangeSubs += nim.teamMemberJoined().listen([this, ofTeam, current](const QList<im::TeamMember> &list) {
        const auto mine = ofTeam(list);
        if (mine.isEmpty() || !current())
            return;
        QSet<QString> loaded;
        for (const auto &m : std::as_const(m_members))
            loaded.insert(m.accountId);
        QStringList ids;
        for (const auto &m : mine) {
            if (loaded.contains(m.accountId))
                continue;
            m_members.append(m);
            // Added as it goes, so that an account named twice in one event is appended once.
            loaded.insert(m.accountId);
            ids << m.accountId;
        }
        if (ids.isEmpty())
            return;
        sortMembers(m_members, m_panel.blocs().conversationEnv().ownAccountId());
        publishMembers();
        m_panel.blocs().conversationEnv().biz->ensureUsers(ids);
    });
    // Shared by leaving and being kicked, which differ only in their event. The grid is redrawn
    // only when somebody was really removed, not for members on pages not yet loaded.
    auto removeThem = [this, ofTeam, current](const QList<im::TeamMember> &list) {
        const auto mine = ofTeam(list);
        if (mine.isEmpty() || !current())
            return;
        QSet<QString> gone;
        for (const auto &m : mine)
            gone.insert(m.accountId);
        const auto before = m_members.size();
        m_members.removeIf([&](const im::TeamMember &m) { return gone.contains(m.accountId); });
        if (m_members.size() != before)
            publishMembers();
    };
    m_memberChangeSubs += nim.teamMemberLeft().listen(removeThem);
    m_memberChangeSubs += nim.teamMemberKicked().listen(removeThem);
    m_memberChangeSubs += nim.teamMemberInfoUpdated().listen([this, ofTeam, current](const QList<im::TeamMember> &list) {
        const auto mine = ofTeam(list);
        if (mine.isEmpty() || !current())
            return;
        QHash<QString, im::TeamMember> byId;
        for (const auto &m : mine)
            byId.insert(m.accountId, m);
        // Replaces loaded members only; one who is not in the list yet is left for a later page to
        // bring.
        for (auto &m : m_members) {
            const auto it = byId.constFind(m.accountId);
            if (it != byId.constEnd())
                m = *it;
        }
        // An update may change a role and with it the rank: a member made manager moves from rank
        // 3 to 1.
        sortMembers(m_members, m_panel.blocs().conversationEnv().ownAccountId());
        publishMembers();
    });
}

// Called after each loaded page; the new subscription takes the place of the former one in
// m_userUpdateSub. A user who is not among the loaded members causes no redraw.
void ConversationGroupSettings::listenUserUpdates()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    m_userUpdateSub = m_panel.blocs().conversationEnv().biz->onUserUpdated().listen([this, alive](const QString &accid) {
        if (!alive)
            return;
        for (const auto &m : std::as_const(m_members)) {
            if (m.accountId == accid) {
                refreshMemberGrid();
                return;
            }
        }
    });
}
