// The group form of the conversation settings panel and its member grid.

#include "presentation/chat/settings/conversation_settings.h"

#include "api/nim/nim_service.h"
#include "domain/entities/order_status.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "presentation/chat/chat_glyphs.h"
#include "presentation/avatar/avatar_view.h"
#include "presentation/conversations/conversation_dialogs.h"
#include "presentation/chat/settings/settings_rows.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "ui/base_dialog.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

using namespace conversation_settings;
namespace rows = settings_rows;

namespace {

constexpr int kTileNamePx = 11;
constexpr int kMorePx = 12;
constexpr int kMoreSpinner = 12;
constexpr quint32 kMoreColor = 0xFF666666;

// These strings end up in the profile request built by openMember. The default branch covers
// ordinary members and every other role value, so a role that is neither owner nor manager reads
// as "member".
QString roleText(im::TeamMemberRole role)
{
    switch (role) {
    case im::TeamMemberRole::Owner:
        return QStringLiteral("owner");
    case im::TeamMemberRole::Manager:
        return QStringLiteral("admin");
    default:
        return QStringLiteral("member");
    }
}

// Merges by account id: present ones replaced in place, new ones appended. The number appended.
int mergeMembers(QList<im::TeamMember> &into, const QList<im::TeamMember> &page)
{
    // Maps account id to position, so each incoming member is looked up once rather than by
    // scanning the list.
    QHash<QString, int> at;
    for (int i = 0; i < into.size(); ++i)
        at.insert(into[i].accountId, i);
    int added = 0;
    for (const auto &m : page) {
        const auto it = at.constFind(m.accountId);
        if (it != at.constEnd()) {
            into[*it] = m;
        } else {
            // Recording the new position at once lets a repeated id within the same page hit the
            // replace branch. With [a, b] loaded and a page of [b, c, c], b is replaced, c is
            // appended, the second c overwrites the first, and the result is 1.
            at.insert(m.accountId, int(into.size()));
            into.append(m);
            ++added;
        }
    }
    return added;
}

// The pill under the member grid, used both to show more and to collapse. The arrow passed in also
// picks the object name, so any glyph other than arrowDown is named as the collapse button.
class MoreButton : public SettingsTap {
public:
    MoreButton(const QString &label, ChatGlyph arrow, std::function<void()> onTap, QWidget *parent)
        : SettingsTap(std::move(onTap), parent)
    {
        setObjectName(arrow == ChatGlyph::arrowDown ? QStringLiteral("membersMore") : QStringLiteral("membersLess"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(2);
        m_label = rows::text(label, kMorePx, kMoreColor, this);
        row->addWidget(m_label);
        m_spinner = new Spinner(kMoreSpinner, theme::argb(kMoreColor), this);
        m_spinner->hide();
        row->addWidget(m_spinner);
        m_icon = new ChatIconButton(arrow, 14, 12, theme::argb(kMoreColor), this);
        // Clicks on the arrow have to fall through to this widget, because the tap handling sits
        // in SettingsTap and not in the icon.
        m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_icon);
    }
    // A small spinner in place of the text while the next page loads.
    void setBusy(bool busy)
    {
        m_label->setVisible(!busy);
        m_icon->setVisible(!busy);
        m_spinner->setVisible(busy);
        // A disabled widget gets no mouse events, so a second tap cannot arrive while the spinner
        // is showing.
        setEnabled(!busy);
    }

private:
    QLabel *m_label;
    QWidget *m_icon;
    Spinner *m_spinner;
};

} // namespace

// Lower ranks come first in the grid. Owner and manager are tested before the own account, so a
// user who is also the owner ranks 0, not 2. An empty own id matches nobody and leaves ordinary
// members at 3.
int ConversationSettings::memberRank(const im::TeamMember &m, const QString &own)
{
    if (m.memberRole == im::TeamMemberRole::Owner)
        return 0;
    if (m.memberRole == im::TeamMemberRole::Manager)
        return 1;
    if (!own.isEmpty() && m.accountId == own)
        return 2;
    return 3;
}

void ConversationSettings::sortMembers(QList<im::TeamMember> &members, const QString &own)
{
    // The sort must be stable: members of equal rank keep the order in which they were loaded, so
    // re-sorting after a further page does not shuffle the tiles. With own id u3, [u1 member, u2
    // manager, u3 member, u4 owner] becomes [u4, u2, u3, u1].
    std::stable_sort(members.begin(), members.end(),
                     [&](const im::TeamMember &a, const im::TeamMember &b) { return memberRank(a, own) < memberRank(b, own); });
}

// Gate used by leaveGroup and dismissGroup. A null selection, a conversation that is not a team
// and a team without an order number all count as having no active order. The status on the loaded
// order wins; the team's own orderStatus is the fallback when the order or its status is absent.
bool ConversationSettings::hasActiveOrder(const ConversationModel &selection)
{
    if (!selection || !selection->isTeam())
        return false;
    const auto &team = static_cast<const TeamConversation &>(*selection);
    if (team.orderNo().isEmpty())
        return false;
    // Only an order still being worked on keeps members in; a finished or voided one does not.
    const std::optional<int> status = team.order && team.order->status ? team.order->status : team.orderStatus;
    return order_status::isActive(order_status::fromInt(status));
}

int ConversationSettings::shownMemberTiles() const
{
    // The visible count is a target and may exceed what is loaded: with a target of 20 and 7
    // members loaded, 7 tiles are drawn.
    return std::min<int>(m_visibleMemberCount, int(m_members.size()));
}

// Builds the group form from top to bottom. The reference c is used only while building; the
// callbacks outlive this call, so they copy the ids and texts they need and reach the panel
// through a QPointer that turns null when the panel is destroyed.
void ConversationSettings::buildGroup(QVBoxLayout *col, const TeamConversation &c)
{
    m_form = Form::group;
    QPointer<ConversationSettings> self(this);
    const QString tid = c.targetId;
    const QString conversationId = c.conversationId();
    // Owners and admins count as managers here: they get the edit pencils and the two group-wide
    // switches further down.
    const bool manager = c.isOwner() || c.isAdmin();

    // The grid gets a holder with its own layout so that refreshMemberGrid can swap the grid later
    // without disturbing the rows below it.
    auto *holder = new QWidget(m_content);
    m_gridHolder = new QVBoxLayout(holder);
    m_gridHolder->setContentsMargins(0, 0, 0, 0);
    col->addWidget(holder);
    refreshMemberGrid();

    col->addWidget(new SettingsDivider(m_content));
    const QString name = c.displayName();
    // The name is captured when the form is built, and that captured text is what the edit dialog
    // starts from. The panel pointer is tested at the tap and again inside the coroutine.
    col->addWidget(rows::editableInfoItem(QStringLiteral("群名称"), name, manager, 1, [self, name, tid] {
        if (self)
            self->run([self, name, tid]() -> QCoro::Task<> {
                if (!self)
                    co_return;
                conversation_dialogs::GroupFieldEdit edit{QStringLiteral("群名称"), name, kNameMaxLength, 1, QStringLiteral("name"), tid};
                co_await conversation_dialogs::editGroupField(self->m_blocs.contactServices(), self, edit);
            });
    }, m_content));
    col->addSpacing(kInfoGap);
    const QString announcement = c.announcement();
    // The placeholder for an empty announcement goes to the row alone. The editor receives the raw
    // announcement, so the placeholder never becomes editable text.
    col->addWidget(rows::editableInfoItem(QStringLiteral("群公告"), announcement.isEmpty() ? QStringLiteral("暂无公告") : announcement,
                                          manager, kAnnouncementLines, [self, announcement, tid] {
                                              if (self)
                                                  self->run([self, announcement, tid]() -> QCoro::Task<> {
                                                      if (!self)
                                                          co_return;
                                                      conversation_dialogs::GroupFieldEdit edit{
                                                          QStringLiteral("群公告"), announcement, kAnnouncementMaxLength,
                                                          kAnnouncementEditLines, QStringLiteral("announcement"), tid};
                                                      co_await conversation_dialogs::editGroupField(self->m_blocs.contactServices(), self, edit);
                                                  });
                                          },
                                          m_content));
    col->addWidget(new SettingsDivider(m_content));
    if (manager) {
        // The handler just posts an event with the wanted value. SettingsSwitch does not flip
        // itself on a click, so the row keeps its old look until something sets its value or
        // rebuilds it.
        col->addWidget(rows::switchItem(QStringLiteral("展示群公告"), c.scrolling(), [self, tid](bool v) {
            if (self)
                self->m_blocs.conversationList().add(ConversationListToggleScrolling{tid, v});
        }, m_content));
        col->addSpacing(kSwitchGap);
        // Unlike the neighbouring switches this one awaits a request, so it runs as a coroutine
        // through changeMuteAll, which also handles the failure case.
        col->addWidget(rows::switchItem(QStringLiteral("全体禁言"), c.isChatBanned(), [self](bool v) {
            if (self)
                self->run([self, v]() -> QCoro::Task<> {
                    if (self)
                        co_await self->changeMuteAll(v);
                });
        }, m_content));
        col->addSpacing(kSwitchGap);
    }
    col->addWidget(rows::switchItem(QStringLiteral("消息免打扰"), c.conversation->mute, [self, tid](bool v) {
        if (self)
            self->m_blocs.conversationList().add(ConversationListToggleTeamMute{tid, v});
    }, m_content));
    col->addSpacing(kSwitchGap);
    // Pinning is keyed by the conversation id, while the mute and announcement switches above use
    // the team id. The two are not interchangeable in these events.
    col->addWidget(rows::switchItem(QStringLiteral("置顶聊天"), c.conversation->stickTop, [self, conversationId](bool v) {
        if (self)
            self->m_blocs.conversationList().add(ConversationListToggleStickTop{conversationId, v});
    }, m_content));
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::actionItem(QStringLiteral("投诉"), tapRunning([tid](ConversationSettings &s) -> QCoro::Task<> { co_await conversation_dialogs::complaint(s.m_blocs.contactServices(), &s, QStringLiteral("group"), tid); }), m_content));
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::actionItem(QStringLiteral("清空聊天记录"), tapRunning([](ConversationSettings &s) -> QCoro::Task<> { co_await s.clearHistory(); }), m_content));
    col->addWidget(new SettingsDivider(m_content));
    // Owners are offered dissolving the group, everyone else leaving it. dismissGroup has no owner
    // test of its own and relies on this choice; leaveGroup does turn owners away.
    if (c.isOwner()) {
        col->addWidget(rows::dangerButton(QStringLiteral("解散群聊"), tapRunning([](ConversationSettings &s) -> QCoro::Task<> { co_await s.dismissGroup(); }), m_content));
    } else {
        col->addWidget(rows::dangerButton(QStringLiteral("删除并退出群聊"), tapRunning([](ConversationSettings &s) -> QCoro::Task<> { co_await s.leaveGroup(); }), m_content));
    }
}

// Replaces the whole grid instead of patching tiles, so any change to the members, the visible
// count or the loading flag is shown by calling this. It does nothing until the holder exists and
// a team is shown.
void ConversationSettings::refreshMemberGrid()
{
    if (!m_gridHolder || !m_shown || !m_shown->isTeam())
        return;
    if (m_grid) {
        // The refresh can start from a button inside the old grid, as with collapsing, while that
        // button's handler is still on the stack. Deletion is therefore deferred to the event
        // loop, and hiding keeps the old and new grids from showing together meanwhile.
        m_grid->hide();
        m_grid->deleteLater();
    }
    m_grid = buildMemberGrid(static_cast<const TeamConversation &>(*m_shown));
    // The grid is created without a parent; adding it to the holder's layout gives it one, and
    // with it an owner.
    m_gridHolder->addWidget(m_grid);
}

// Draws the current state only and fetches nothing: the tiles come from m_members in their present
// order, cut at shownMemberTiles, followed by the add tile for managers and a footer row for
// paging.
QWidget *ConversationSettings::buildMemberGrid(const TeamConversation &c)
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
    const QString own = m_blocs.conversationEnv().ownAccountId();
    BizDataProvider &biz = *m_blocs.conversationEnv().biz;
    const int contentWidth = kWidth - 7 - 2 * kHPad;
    // The gaps between columns are taken off before dividing, and the result is cut to whole
    // pixels. For example, 260 px with 5 columns and 8 px gaps gives (260 - 4 * 8) / 5 = 45.6, so
    // tiles are 45 px wide.
    const int tileWidth = (contentWidth - (kGridColumns - 1) * kGridGap) / kGridColumns;
    const int tileHeight = int(tileWidth / kTileAspect);
    QPointer<ConversationSettings> self(this);

    const int shown = shownMemberTiles();
    int cell = 0;
    for (int i = 0; i < shown; ++i, ++cell) {
        const auto &m = m_members[i];
        // Copied by value for the tap handler, since m refers into m_members, which may be
        // re-sorted or replaced before the tap comes.
        const QString accid = m.accountId;
        QWidget *tile;
        // The user's own tile is a plain widget, so tapping it does not open a profile.
        if (accid == own) {
            tile = new QWidget(box);
        } else {
            tile = new SettingsTap(tapRunning([accid](ConversationSettings &s) -> QCoro::Task<> { co_await s.openMember(accid); }), box);
        }
        tile->setObjectName(QStringLiteral("memberTile"));
        tile->setAccessibleName(accid);
        tile->setFixedSize(tileWidth, tileHeight);
        auto *tl = new QVBoxLayout(tile);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(4);
        auto *a = rows::avatar(m_avatars, biz.displayAvatarFor(accid).value_or(QString()), kMemberAvatar, tile);
        a->setObjectName(QStringLiteral("memberAvatar"));
        tl->addWidget(a, 0, Qt::AlignHCenter);
        // The name from the business data comes first and the nickname inside the team is the
        // fallback. With neither, the tile keeps an empty label until an update for that user
        // redraws the grid.
        QString name = biz.displayNameFor(accid);
        if (name.isEmpty())
            name = m.teamNick.value_or(QString());
        // The label is created empty because the text must be measured with the label's own font
        // before it can be cut to the tile width.
        auto *nl = rows::text(QString(), kTileNamePx, rows::kValue, tile);
        nl->setText(QFontMetrics(nl->font()).elidedText(name, Qt::ElideRight, tileWidth));
        nl->setAlignment(Qt::AlignHCenter);
        tl->addWidget(nl);
        tl->addStretch(1);
        grid->addWidget(tile, cell / kGridColumns, cell % kGridColumns);
    }
    if (manager) {
        auto *add = rows::addTile(kGroupAddTile, QStringLiteral("添加"), tapRunning([](ConversationSettings &s) -> QCoro::Task<> { co_await s.addGroupMembers(); }), box);
        add->setFixedSize(tileWidth, tileHeight);
        // The counter still points one past the last member, so the add tile takes the next free
        // cell. After 7 members in 5 columns that is row 1, column 2.
        grid->addWidget(add, cell / kGridColumns, cell % kGridColumns, Qt::AlignTop);
        ++cell;
    }
    // Columns without a tile would otherwise collapse, and a group of two would be spread over the
    // full width instead of sitting at the left.
    for (int k = 0; k < kGridColumns; ++k)
        grid->setColumnMinimumWidth(k, tileWidth);

    // There is more to show either when the server has further pages or when loaded members are
    // still hidden, for instance after collapsing. Collapsing is offered separately, so both
    // buttons can appear side by side.
    const bool more = m_hasMoreMembers || m_visibleMemberCount < int(m_members.size());
    if (more || m_visibleMemberCount > kFirstMembers) {
        auto *row = new QHBoxLayout();
        row->addStretch(1);
        if (more) {
            auto *btn = new MoreButton(QStringLiteral("查看更多"), ChatGlyph::arrowDown, tapRunning([](ConversationSettings &s) -> QCoro::Task<> { co_await s.loadMoreMembers(); }), box);
            // Every refresh makes a new button, so the busy look has to be restored from the
            // loading flag here.
            if (m_isLoadingMembers)
                btn->setBusy(true);
            row->addWidget(btn);
        }
        if (m_visibleMemberCount > kFirstMembers) {
            row->addWidget(new MoreButton(QStringLiteral("收起"), ChatGlyph::arrowUp, [self] {
                if (self)
                    self->collapseMembers();
            }, box));
        }
        row->addStretch(1);
        col->addLayout(row);
    }
    return box;
}

void ConversationSettings::collapseMembers()
{
    // Only the target shrinks. The loaded members and the paging token stay, so expanding again
    // shows them without a new request as long as enough are loaded.
    m_visibleMemberCount = kFirstMembers;
    refreshMemberGrid();
}

void ConversationSettings::publishMembers()
{
    refreshMemberGrid();
}

// Loads one page and returns how many of its members were new, or -1 when a load was already
// running, the request failed, the group changed meanwhile or the panel is gone. The id is taken
// by value because a coroutine's reference parameters may dangle after the first wait.
QCoro::Task<int> ConversationSettings::loadNimMembers(QString tid, bool reset)
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
    // Starting a group afresh drops the previous members and token. The loading flag is cleared
    // too, so a request still pending for the former group cannot block this one.
    if (reset) {
        m_memberTid = tid;
        m_members.clear();
        m_nextToken.reset();
        m_hasMoreMembers = true;
        m_visibleMemberCount = kFirstMembers;
        m_membersLoaded = false;
        m_isLoadingMembers = false;
    }
    if (m_isLoadingMembers)
        co_return -1;
    // Set before the first wait, so a second call is turned away by the test above, and before the
    // refresh, so the new button shows its spinner.
    m_isLoadingMembers = true;
    refreshMemberGrid();
    NimService *nim = env.nim;
    int added = -1;
    try {
        im::TeamMemberQueryOption option;
        option.roleQueryType = im::TeamMemberRoleQueryType::All;
        option.nextToken = m_nextToken.value_or(QString());
        option.limit = kMemberPage;
        const auto page = co_await nim->getTeamMemberList(tid, option);
        // The panel may be destroyed during any wait, so self is checked before a member is
        // touched again.
        if (!self)
            co_return -1;
        // A late answer for a group that is no longer current must not be mixed into the new
        // group's list.
        if (m_memberTid != tid) {
            m_isLoadingMembers = false;
            co_return -1;
        }
        // On failure the members loaded so far and the token stay as they were, so a later attempt
        // asks for the same page. The refresh removes the spinner.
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
        m_members = merged;
        // The first page need not contain the managers or the user, yet both belong near the top
        // of a grid that shows only the first few members. They are fetched before sorting so that
        // the first published list already has them in place.
        if (reset) {
            co_await ensureManagersInList(tid);
            if (!self)
                co_return -1;
            co_await ensureSelfInList(tid);
            if (!self)
                co_return -1;
        }
        sortMembers(m_members, env.ownAccountId());
        publishMembers();
        // The listener is in place before the user data is requested, so an update raised by that
        // request finds it and redraws the names and avatars.
        listenUserUpdates();
        QStringList ids;
        for (const auto &m : std::as_const(m_members))
            ids << m.accountId;
        if (!ids.isEmpty())
            env.biz->ensureUsers(ids);
    } catch (const std::exception &e) {
        qDebug().noquote() << "[ConversationSettings] member page failed:" << e.what();
        if (self) {
            m_isLoadingMembers = false;
            refreshMemberGrid();
        }
        co_return -1;
    }
    // Counts new members of the page itself. Managers and the own account added by the two helper
    // calls are not included.
    co_return added;
}

// Best effort: a failed request or an exception leaves the list as the first page made it. One
// request is made, limited to kManagerLimit, without following further pages.
QCoro::Task<> ConversationSettings::ensureManagersInList(QString tid)
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
    try {
        im::TeamMemberQueryOption option;
        option.roleQueryType = im::TeamMemberRoleQueryType::Manager;
        option.limit = kManagerLimit;
        const auto r = co_await env.nim->getTeamMemberList(tid, option);
        if (!self || m_memberTid != tid || !im::isSuccessCode(r.code) || !r.data || r.data->memberList.isEmpty())
            co_return;
        // Merged rather than appended, because some managers may already have come with the first
        // page.
        mergeMembers(m_members, r.data->memberList);
    } catch (...) {
    }
}

// Appends the own member record if the loaded list lacks it. The list is scanned first, which
// saves a request when the first page already held the user; errors are swallowed, as the grid
// works without this entry.
QCoro::Task<> ConversationSettings::ensureSelfInList(QString tid)
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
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
        if (!self || m_memberTid != tid || !im::isSuccessCode(r.code) || !r.data || r.data->isEmpty())
            co_return;
        m_members.append(r.data->first());
    } catch (...) {
    }
}

// Raises the visible target first and redraws, so members already loaded appear at once, then
// fetches pages until the target is met or the server has no more. Going from 20 to 40 with 25
// loaded shows 25 tiles immediately and then pages for the rest.
QCoro::Task<> ConversationSettings::loadMoreMembers()
{
    QPointer<ConversationSettings> self(this);
    if (m_isLoadingMembers || !m_memberTid)
        co_return;
    m_visibleMemberCount += kMoreMembers;
    refreshMemberGrid();
    while (m_hasMoreMembers && int(m_members.size()) < m_visibleMemberCount) {
        // Copied on each pass, because the current group can change during the wait and the loader
        // compares this id with the current one.
        const QString tid = *m_memberTid;
        const int added = co_await loadNimMembers(tid, false);
        if (!self)
            co_return;
        // A failed page or one that brings nobody new ends the paging for now.
        if (m_isLoadingMembers || added <= 0)
            break;
    }
    refreshMemberGrid();
}

void ConversationSettings::cancelMemberChangeSubs()
{
    m_memberChangeSubs.clear();
}

// Keeps the loaded list in step with joins, departures and role or profile changes. The old
// subscriptions are dropped first so that handlers do not pile up when this is called for another
// group.
void ConversationSettings::listenMemberChanges(const QString &tid)
{
    cancelMemberChangeSubs();
    NimService &nim = *m_blocs.conversationEnv().nim;
    QPointer<ConversationSettings> self(this);
    // One event may carry members of several teams; the handlers work on those of this team alone.
    auto ofTeam = [tid](const QList<im::TeamMember> &list) {
        QList<im::TeamMember> out;
        for (const auto &m : list) {
            if (m.teamId == tid)
                out << m;
        }
        return out;
    };
    // Guards every handler: true only while the panel lives and still holds this group's members,
    // so self may be used without another check after it.
    auto current = [self, tid] { return self && self->m_memberTid == tid; };
    m_memberChangeSubs += nim.teamMemberJoined().listen([self, ofTeam, current](const QList<im::TeamMember> &list) {
        const auto mine = ofTeam(list);
        if (mine.isEmpty() || !current())
            return;
        QSet<QString> loaded;
        for (const auto &m : std::as_const(self->m_members))
            loaded.insert(m.accountId);
        QStringList ids;
        for (const auto &m : mine) {
            if (loaded.contains(m.accountId))
                continue;
            self->m_members.append(m);
            // Added as the loop goes, so an account listed twice in one event is appended once.
            loaded.insert(m.accountId);
            ids << m.accountId;
        }
        if (ids.isEmpty())
            return;
        sortMembers(self->m_members, self->m_blocs.conversationEnv().ownAccountId());
        self->publishMembers();
        self->m_blocs.conversationEnv().biz->ensureUsers(ids);
    });
    // Shared by the left and kicked events, which differ in cause but not in their effect on the
    // list. Nothing is redrawn if none of the accounts were loaded.
    auto removeThem = [self, ofTeam, current](const QList<im::TeamMember> &list) {
        const auto mine = ofTeam(list);
        if (mine.isEmpty() || !current())
            return;
        QSet<QString> gone;
        for (const auto &m : mine)
            gone.insert(m.accountId);
        const auto before = self->m_members.size();
        self->m_members.removeIf([&](const im::TeamMember &m) { return gone.contains(m.accountId); });
        if (self->m_members.size() != before)
            self->publishMembers();
    };
    m_memberChangeSubs += nim.teamMemberLeft().listen(removeThem);
    m_memberChangeSubs += nim.teamMemberKicked().listen(removeThem);
    m_memberChangeSubs += nim.teamMemberInfoUpdated().listen([self, ofTeam, current](const QList<im::TeamMember> &list) {
        const auto mine = ofTeam(list);
        if (mine.isEmpty() || !current())
            return;
        QHash<QString, im::TeamMember> byId;
        for (const auto &m : mine)
            byId.insert(m.accountId, m);
        // Updates touch loaded members only; an account that has not been paged in yet is not
        // added. The list is sorted again afterwards because a changed role changes the rank.
        for (auto &m : self->m_members) {
            const auto it = byId.constFind(m.accountId);
            if (it != byId.constEnd())
                m = *it;
        }
        sortMembers(self->m_members, self->m_blocs.conversationEnv().ownAccountId());
        self->publishMembers();
    });
}

void ConversationSettings::listenUserUpdates()
{
    QPointer<ConversationSettings> self(this);
    // Called after every loaded page; assigning to the single member replaces the previous
    // subscription, so one listener remains. It redraws once, and only if the updated account is
    // among the loaded members.
    m_userUpdateSub = m_blocs.conversationEnv().biz->onUserUpdated().listen([self](const QString &accid) {
        if (!self)
            return;
        for (const auto &m : std::as_const(self->m_members)) {
            if (m.accountId == accid) {
                self->refreshMemberGrid();
                return;
            }
        }
    });
}

// Opens the profile dialog with both roles filled in. The other member's role is asked from the
// service at tap time instead of being read from m_members. If the answer is unsuccessful or
// empty, the role stays unset and the dialog opens all the same.
QCoro::Task<> ConversationSettings::openMember(QString accountId)
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    conversation_dialogs::ProfileRequest req;
    req.kind = conversation_dialogs::ProfileKind::group;
    req.accountId = accountId;
    if (sel && sel->isTeam()) {
        const auto &team = static_cast<const TeamConversation &>(*sel);
        req.groupTid = team.targetId;
        req.myGroupRole = team.isOwner() ? QStringLiteral("owner") : team.isAdmin() ? QStringLiteral("admin") : QStringLiteral("member");
        const QStringList ids{accountId};
        const auto r = co_await env.nim->getTeamMemberListByIds(team.targetId, ids);
        if (!self)
            co_return;
        if (im::isSuccessCode(r.code) && r.data && !r.data->isEmpty())
            req.targetGroupRole = roleText(r.data->first().memberRole);
    }
    co_await conversation_dialogs::openProfile(self, req);
}

// After the dialog reports an addition, the group is loaded again through the business data
// provider. The grid is not changed here, and an error in the reload is ignored because the
// members have already been added.
QCoro::Task<> ConversationSettings::addGroupMembers()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
    if (!m_shown || !m_shown->isTeam())
        co_return;
    const QString tid = m_shown->targetId;
    const bool added = co_await conversation_dialogs::addGroupMember(m_blocs.contactServices(), this, tid);
    if (!added)
        co_return;
    try {
        co_await env.biz->loadGroup(tid, true);
    } catch (...) {
    }
}

// Optimistic change: the local mode is switched before the request and put back if it fails.
// Turning the ban on sets BannedNormal at once, and a failed request sets None again. The provider
// pointer is kept in a local, so the rollback also happens when the panel has closed; only the
// notice needs the panel.
QCoro::Task<> ConversationSettings::changeMuteAll(bool value)
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
    if (!m_shown || !m_shown->isTeam())
        co_return;
    const QString tid = m_shown->targetId;
    BizDataProvider *biz = env.biz;
    const auto on = im::TeamChatBannedMode::BannedNormal;
    const auto off = im::TeamChatBannedMode::None;
    biz->updateGroupChatBannedMode(tid, value ? on : off);
    const auto result = co_await env.muteAll(tid, value);
    if (result.isSuccess())
        co_return;
    biz->updateGroupChatBannedMode(tid, value ? off : on);
    if (self)
        utils::showFailureNotice(this, result.failure().message.isEmpty()
                                           ? QStringLiteral("操作失败")
                                           : QStringLiteral("操作失败: ") + result.failure().message);
}

QCoro::Task<> ConversationSettings::leaveGroup()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
    // A local copy, so the dialog and the requests stay with the group the user was asked about
    // even if m_shown moves on during the waits.
    const auto sel = m_shown;
    if (!sel || !sel->isTeam())
        co_return;
    const auto &team = static_cast<const TeamConversation &>(*sel);
    // Both refusals come before the confirmation, so nobody confirms something that is then
    // denied.
    if (team.isOwner()) {
        utils::showNotice(this, QStringLiteral("群主需先转让群主身份后才能退出"));
        co_return;
    }
    if (hasActiveOrder(sel)) {
        utils::showNotice(this, QStringLiteral("该群有进行中的订单，无法退出"));
        co_return;
    }
    const bool ok = co_await BaseDialog::showConfirm(this, QStringLiteral("确定要退出该群聊吗？退出后将不再接收此群消息。"),
                                                     QStringLiteral("删除并退出群聊"));
    if (!ok || !self)
        co_return;
    const auto result = co_await env.leaveGroup(team.targetId);
    if (!self)
        co_return;
    if (!result.isSuccess()) {
        utils::showFailureNotice(this, result.failure().message.isEmpty() ? QStringLiteral("操作失败") : result.failure().message);
        co_return;
    }
    // The local conversation is removed only after leaving has succeeded; a failed request returns
    // earlier and keeps it.
    co_await env.nim->deleteConversation(sel->conversationId());
    if (!self)
        co_return;
    // The window is fetched before the selection is cleared, because clearing it may take this
    // panel away. The notice is attached to the window so that it can outlast the panel.
    QWidget *noticeContext = window();
    m_blocs.conversation().add(ConversationSelect{m_tab, nullptr});
    utils::showNotice(noticeContext, QStringLiteral("已退出群聊"), utils::NoticeKind::normal, utils::kNoticeMinorMs);
}

// Follows the same steps as leaveGroup: refuse while an order is active, confirm, send the
// request, delete the conversation, clear the selection. A failure at the request stops there and
// leaves the conversation selected.
QCoro::Task<> ConversationSettings::dismissGroup()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    QPointer<ConversationSettings> self(this);
    const auto sel = m_shown;
    if (!sel || !sel->isTeam())
        co_return;
    if (hasActiveOrder(sel)) {
        utils::showNotice(this, QStringLiteral("该群有进行中的订单，无法退出"));
        co_return;
    }
    const bool ok = co_await BaseDialog::showConfirm(
        this, QStringLiteral("确定要解散该群聊吗？解散后所有成员将被移除，且无法恢复。"), QStringLiteral("解散群聊"));
    if (!ok || !self)
        co_return;
    const auto result = co_await env.dismissGroup(sel->targetId);
    if (!self)
        co_return;
    if (!result.isSuccess()) {
        const QString message = result.failure().message;
        utils::showFailureNotice(this, message.isEmpty() ? QStringLiteral("操作失败") : QStringLiteral("解散失败: ") + message);
        co_return;
    }
    co_await env.nim->deleteConversation(sel->conversationId());
    if (!self)
        co_return;
    QWidget *noticeContext = window();
    m_blocs.conversation().add(ConversationSelect{m_tab, nullptr});
    utils::showNotice(noticeContext, QStringLiteral("群聊已解散"), utils::NoticeKind::normal, utils::kNoticeMinorMs);
}
