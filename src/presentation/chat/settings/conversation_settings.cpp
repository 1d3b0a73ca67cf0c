/*
 * Keeps a side panel in step with the conversation selected for one chat tab and runs the actions
 * its rows offer. Each conversation state goes through refresh(), which reduces the selection to a
 * Fields value and calls rebuild() only when that differs from what was built; while the panel is
 * hidden it just records the difference, and showEvent() catches up. rebuild() replaces the whole
 * content widget and picks one of four forms, the group one being filled by m_group. The actions
 * are coroutines that wait for dialogs and services, so they copy ids before waiting and check a
 * lifetime guard afterwards, because the panel may be gone by then.
 */
#include "presentation/chat/settings/conversation_settings.h"

#include "api/nim/nim_service.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "presentation/avatar/avatar_view.h"
#include "presentation/chat/chat_history_port.h"
#include "presentation/chat/chat_style.h"
#include "presentation/chat/settings/conversation_group_settings.h"
#include "presentation/conversations/conversation_dialogs.h"
#include "presentation/chat/settings/settings_rows.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "ui/base_dialog.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/lifetime.h"
#include "presentation/conversations/jump_to_conversation.h"
#include "utils/shown_text.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace conversation_settings;
namespace rows = settings_rows;

namespace {

// Paints the panel's background in three vertical bands: six one-pixel shadow columns at x = 0 to
// 5, then white from x = 6 to the right edge. The border is filled last because it lies over the
// first white column, x = 6, and would be covered if the white were painted after it.
class PanelFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // A soft shadow to the left, the white column, a thin left border.
        for (int i = 0; i < 6; ++i) {
            QColor c(0, 0, 0, 3 * (6 - i));
            p.fillRect(QRect(i, 0, 1, height()), c);
        }
        p.fillRect(rect().adjusted(6, 0, 0, 0), theme::argb(theme::kWhite));
        p.fillRect(QRect(6, 0, 1, height()), theme::argb(chat_style::settings::kPanelBorder));
    }
};

// Text for a failed action. A failure without a message still yields a readable notice: an empty
// message with prefix "A: " gives "A: 操作失败", and with no prefix just "操作失败".
QString failureText(const Failure &f, const QString &prefix = {})
{
    if (f.message.isEmpty())
        return prefix.isEmpty() ? QStringLiteral("操作失败") : prefix + QStringLiteral("操作失败");
    return prefix + f.message;
}

} // namespace

ConversationSettings::ConversationSettings(ChatType tab, PexoAppBlocs &blocs, QWidget *parent)
    : QWidget(parent), m_tab(tab), m_blocs(blocs), m_avatars(new AvatarImages(blocs.conversationEnv().media, this)),
      m_group(new ConversationGroupSettings(*this))
{
    setObjectName(QStringLiteral("conversationSettings"));
    auto *frame = new PanelFrame(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *fl = new QVBoxLayout(frame);
    // The left margin is what PanelFrame paints there: 6 pixels of shadow plus 1 of border. Change
    // the two together, or the scroll area's white background covers the border or leaves a gap.
    fl->setContentsMargins(7, 0, 0, 0);
    m_scroll = new QScrollArea(frame);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; } QScrollArea > QWidget > QWidget { background: %1; }").arg(theme::cssColor(theme::kWhite)));
    fl->addWidget(m_scroll);

    // Both listeners capture this, so they carry the guard and do nothing once the panel is
    // destroyed.
    const utils::LifetimeGuard alive = utils::guard(this);
    m_subs += m_blocs.conversation().stream().listen([this, alive](const ConversationState &) {
        if (alive)
            refresh();
    });
    m_subs += m_blocs.personal().stream().listen([this, alive](const PersonalState &s) {
        if (alive)
            onPersonal(s);
    });
    // The widget is not visible during construction, so this call only records the selection, the
    // form and whether a build is due. The content itself is made by the first showEvent().
    refresh();
}

ConversationSettings::~ConversationSettings()
{
    // Ends the subscriptions before any member is destroyed, so no state change reaches a
    // half-destroyed panel.
    m_subs.clear();
}

// Takes the snapshot that decides whether the content must be rebuilt. Anything a form draws from
// the conversation has to be reflected here, or a change to it will leave the old content on
// screen. A non-null selection must also have its inner conversation set, since mute and stickTop
// are read without a check.
std::optional<ConversationSettings::Fields> ConversationSettings::fieldsOf(const ConversationModel &sel)
{
    // No selection becomes nullopt, which equals a m_built of nullopt, so repeated states with
    // nothing selected build nothing.
    if (!sel)
        return std::nullopt;
    Fields f;
    f.id = sel->conversationId();
    f.p2p = sel->isP2P();
    f.name = sel->displayName();
    f.mute = sel->conversation->mute;
    f.stickTop = sel->conversation->stickTop;
    if (f.p2p) {
        const auto &p2p = static_cast<const P2PConversation &>(*sel);
        f.system = AppConstants::isSystemAccount(p2p.targetId);
        f.avatar = p2p.displayAvatar();
        // version stands in for changes that the named fields do not show. It holds the user
        // version for a peer and the state hash for a team; the two are never mistaken for each
        // other because p2p is compared as well.
        f.version = p2p.userVersion;
    } else {
        const auto &team = static_cast<const TeamConversation &>(*sel);
        f.avatar = team.avatarUrl();
        f.version = team.stateHash;
        f.validTeam = team.isValidTeam();
        f.owner = team.isOwner();
        f.admin = team.isAdmin();
        f.chatBanned = team.isChatBanned();
        f.scrolling = team.scrolling();
        f.memberCount = team.memberCount();
        f.announcement = team.announcement();
    }
    return f;
}

// Updates m_shown on every call, even when nothing is rebuilt, because the actions and
// onPersonal() read the current conversation from it.
void ConversationSettings::refresh()
{
    m_shown = m_blocs.conversation().selectionFor(m_tab);
    if (!isVisible()) {
        // Built when shown; the form is known now.
        const auto f = fieldsOf(m_shown);
        // Compares with what was last built, not with the previous call. If A is built and B is
        // selected while hidden, the panel is stale; if A comes back unchanged before the panel is
        // shown, it is not, and the existing content is kept.
        m_stale = f != m_built;
        if (m_stale)
            m_form = !f ? Form::none
                     : f->p2p ? (f->system ? Form::system : Form::p2p)
                              : (f->validTeam ? Form::group : Form::nonMember);
        return;
    }
    m_stale = false;
    // Equal fields are enough to stop only if the content really exists, or if nothing was
    // selected and so none is expected.
    if (fieldsOf(m_shown) == m_built && (m_content || !m_built))
        return;
    rebuild();
}

// Qt already reports the widget as visible when the show event arrives, so refresh() takes its
// building path here instead of marking the panel stale again.
void ConversationSettings::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_stale)
        refresh();
}

// Replaces the content without comparing fields first. The block state is not part of Fields, so
// checkBlacklistState() and toggleBlacklist() call this directly; refresh() would see no
// difference and leave the old switch in place.
void ConversationSettings::rebuild()
{
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    m_shown = sel;
    m_built = fieldsOf(sel);
    m_stale = false;
    // Read before the content is replaced, so that a rebuild caused by, say, flipping a switch can
    // put the reader back at the same offset.
    const int scrollValue = m_scroll->verticalScrollBar()->value();
    if (m_content) {
        // With no selection the method returns before setWidget(), so hiding is what clears the
        // panel at once and deleteLater() is what frees the old content. When there is new
        // content, setWidget() itself deletes the widget it replaces.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = nullptr;
    // The member grid lived inside the old content, so the group part must let go of it before a
    // new one is built.
    m_group->detach();
    // Stays none if nothing is selected. The group form is set below, the other three by their
    // build methods.
    m_form = Form::none;
    if (!sel)
        return;
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("settingsContent"));
    auto *col = new QVBoxLayout(m_content);
    col->setContentsMargins(kHPad, kVPad, kHPad, kVPad);
    col->setSpacing(0);
    if (sel->isP2P()) {
        const auto &p2p = static_cast<const P2PConversation &>(*sel);
        if (AppConstants::isSystemAccount(p2p.targetId))
            buildSystem(col, p2p);
        else
            buildP2P(col, p2p);
    } else {
        const auto &team = static_cast<const TeamConversation &>(*sel);
        if (team.isValidTeam()) {
            m_form = Form::group;
            m_group->build(col, team);
        } else {
            buildNonMember(col, team);
        }
    }
    col->addStretch(1);
    m_scroll->setWidget(m_content);
    // The scroll bar clamps this to its current range, so an offset too large for shorter content
    // is harmless.
    m_scroll->verticalScrollBar()->setValue(scrollValue);
}

// Follows the opening and closing of the panel, as distinct from changes of conversation. Any
// state other than opened counts as closed for the group part, which then stops following member
// changes.
void ConversationSettings::onPersonal(PersonalState state)
{
    if (state != PersonalState::opened) {
        m_group->panelClosed();
        return;
    }
    // Opening starts from the top, whereas a rebuild keeps the offset.
    m_scroll->verticalScrollBar()->setValue(0);
    const auto sel = m_shown;
    if (!sel || !sel->isTeam())
        return;
    m_group->panelOpened(sel->targetId);
}

// ---------------------------------------------------------------- one-to-one

void ConversationSettings::buildP2P(QVBoxLayout *col, const P2PConversation &c)
{
    m_form = Form::p2p;
    // The ids are copied because the row callbacks run long after this method returns, when c may
    // no longer exist.
    const QString peer = c.targetId;
    const QString conversationId = c.conversationId();
    // Must come before the blacklist switch is made below: for a new peer it resets the state to
    // false, and without that the switch would show the previous peer's value.
    checkBlacklistState(peer);
    const utils::LifetimeGuard alive = utils::guard(this);

    auto *top = new QWidget(m_content);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(kPeerGap);
    topRow->addStretch(1);
    auto *peerBlock = new SettingsTap([this, alive, peer] {
        if (alive)
            rows::runAction([this, alive, peer]() -> QCoro::Task<> {
                if (!alive)
                    co_return;
                conversation_dialogs::ProfileRequest req;
                req.kind = conversation_dialogs::ProfileKind::p2p;
                req.accountId = peer;
                co_await conversation_dialogs::openProfile(this, req);
            });
    }, top);
    peerBlock->setObjectName(QStringLiteral("settingsPeer"));
    auto *pb = new QVBoxLayout(peerBlock);
    pb->setContentsMargins(0, 0, 0, 0);
    pb->setSpacing(8);
    auto *peerAvatar = rows::avatar(m_avatars, c.displayAvatar(), kPeerAvatar, peerBlock);
    peerAvatar->setObjectName(QStringLiteral("settingsAvatar"));
    pb->addWidget(peerAvatar, 0, Qt::AlignHCenter);
    // Created empty because the text is shortened with the label's own font, which is known only
    // once the label exists. The 80 pixels used for eliding must match the maximum width, or the
    // name is cut off without an ellipsis.
    auto *name = rows::text(QString(), 12, chat_style::settings::kValue, peerBlock);
    name->setMaximumWidth(80);
    name->setText(QFontMetrics(name->font()).elidedText(utils::shownName(c.displayName()), Qt::ElideRight, 80));
    name->setAlignment(Qt::AlignHCenter);
    pb->addWidget(name);
    topRow->addWidget(peerBlock);
    topRow->addWidget(rows::addTile(kP2PAddTile, QString(), rows::tapRunning(*this, [](ConversationSettings &s) -> QCoro::Task<> { co_await s.createGroupWithPeer(); }), top), 0, Qt::AlignTop);
    topRow->addStretch(1);
    col->addWidget(top);

    col->addWidget(new SettingsDivider(m_content));
    const bool muted = c.conversation->mute;
    // The handler only sends an event and changes nothing here. If the conversation's mute flag
    // then changes, the new state comes back through refresh(), where it differs from m_built and
    // redraws the row. Muting is addressed by the peer's id, while pinning below uses the
    // conversation id.
    col->addWidget(rows::switchItem(QStringLiteral("消息免打扰"), muted, [this, alive, peer](bool v) {
        qDebug().noquote() << QStringLiteral("单聊消息免打扰: ") + (v ? QStringLiteral("true") : QStringLiteral("false"));
        if (alive)
            m_blocs.conversationList().add(ConversationListToggleP2PMute{peer, v});
    }, m_content));
    col->addSpacing(kSwitchGap);
    col->addWidget(rows::switchItem(QStringLiteral("置顶聊天"), c.conversation->stickTop, [this, alive, conversationId](bool v) {
        if (alive)
            m_blocs.conversationList().add(ConversationListToggleStickTop{conversationId, v});
    }, m_content));
    col->addWidget(new SettingsDivider(m_content));
    // The initial position comes from m_isBlacklisted, not from the conversation. The handler
    // passes on only the wanted value; toggleBlacklist() takes the peer from m_shown.
    auto *block = rows::switchItem(QStringLiteral("加入黑名单"), m_isBlacklisted.value(), [this, alive](bool v) {
        if (alive)
            rows::runAction([this, alive, v]() -> QCoro::Task<> {
                if (alive)
                    co_await toggleBlacklist(v);
            });
    }, m_content, QColor::fromRgba(chat_style::settings::kSwitchDanger));
    block->setObjectName(QStringLiteral("settingsBlacklist"));
    col->addWidget(block);
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::actionItem(QStringLiteral("投诉"), rows::tapRunning(*this, [peer](ConversationSettings &s) -> QCoro::Task<> { co_await conversation_dialogs::complaint(s.m_blocs.contactServices(), &s, QStringLiteral("user"), peer); }), m_content));
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::actionItem(QStringLiteral("清空聊天记录"), rows::tapRunning(*this, [](ConversationSettings &s) -> QCoro::Task<> { co_await s.clearHistory(); }), m_content));
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::dangerButton(QStringLiteral("删除联系人"), rows::tapRunning(*this, [](ConversationSettings &s) -> QCoro::Task<> { co_await s.deleteContact(); }), m_content));
}

// Offers only clearing the history. It does not ask for a block state, so m_isBlacklisted and its
// peer keep what the last ordinary one-to-one conversation left there.
void ConversationSettings::buildSystem(QVBoxLayout *col, const P2PConversation &c)
{
    m_form = Form::system;
    auto *systemAvatar = rows::avatar(m_avatars, c.displayAvatar(), kPeerAvatar, m_content);
    systemAvatar->setObjectName(QStringLiteral("settingsAvatar"));
    col->addWidget(systemAvatar, 0, Qt::AlignHCenter);
    col->addSpacing(8);
    auto *name = rows::text(utils::shownName(c.displayName()), 13, chat_style::settings::kLabel, m_content);
    name->setAlignment(Qt::AlignHCenter);
    col->addWidget(name);
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::actionItem(QStringLiteral("清空聊天记录"), rows::tapRunning(*this, [](ConversationSettings &s) -> QCoro::Task<> { co_await s.clearHistory(); }), m_content));
}

void ConversationSettings::buildNonMember(QVBoxLayout *col, const TeamConversation &c)
{
    m_form = Form::nonMember;
    const QString tid = c.targetId;
    col->addWidget(rows::editableInfoItem(QStringLiteral("群名称"), c.displayName(), false, 1, {}, m_content));
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::actionItem(QStringLiteral("投诉"), rows::tapRunning(*this, [tid](ConversationSettings &s) -> QCoro::Task<> { co_await conversation_dialogs::complaint(s.m_blocs.contactServices(), &s, QStringLiteral("group"), tid); }), m_content));
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::actionItem(QStringLiteral("清空聊天记录"), rows::tapRunning(*this, [](ConversationSettings &s) -> QCoro::Task<> { co_await s.clearHistory(); }), m_content));
    col->addWidget(new SettingsDivider(m_content));
    col->addWidget(rows::dangerButton(QStringLiteral("删除会话"), rows::tapRunning(*this, [](ConversationSettings &s) -> QCoro::Task<> { co_await s.deleteNonMemberConversation(); }), m_content));
}

// Asks the service once per change of peer whether that peer is blocked. buildP2P() calls this on
// every build, so the early return both saves requests and stops a loop: the answer may trigger
// rebuild(), which ends up here again with the same peer.
void ConversationSettings::checkBlacklistState(const QString &peer)
{
    if (m_blacklistPeerAccid == peer)
        return;
    // Set before the request goes out, so that the answer can be matched against it. It also stays
    // set when the request fails; the switch then remains off and the same peer is not asked about
    // again until another peer has been shown.
    m_blacklistPeerAccid = peer;
    m_isBlacklisted.publish(false);
    const utils::LifetimeGuard alive = utils::guard(this);
    NimService *nim = m_blocs.conversationEnv().nim;
    // The coroutine reads its captures after the wait, so runAction has to keep the lambda alive
    // until the coroutine ends.
    rows::runAction([this, alive, nim, peer]() -> QCoro::Task<> {
        try {
            const QStringList ids{peer};
            const auto r = co_await nim->checkBlock(ids);
            if (!alive)
                co_return;
            // An answer for a peer no longer shown is dropped.
            if (m_blacklistPeerAccid != peer)
                co_return;
            if (im::isSuccessCode(r.code) && r.data) {
                // A peer missing from the answer counts as not blocked.
                const bool blocked = r.data->value(peer, false);
                // A new peer starts at false, so an answer of false leaves the content alone,
                // while true publishes the value and rebuilds once to turn the switch on.
                if (blocked != m_isBlacklisted.value()) {
                    m_isBlacklisted.publish(blocked);
                    rebuild();
                }
            } else {
                qDebug().noquote() << QStringLiteral("[ConversationSettings] checkBlock failed for ") + peer + QStringLiteral(": ")
                                          + QString::number(r.code) + QStringLiteral(" ") + r.errorDetails;
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[ConversationSettings] checkBlock error for ") + peer + QStringLiteral(": ")
                                      + QString::fromUtf8(e.what());
        }
    });
}

// Adds the shown peer to the blacklist or removes it. Only adding asks for confirmation; removing
// goes straight to the service. The published state changes only after the service reports
// success.
QCoro::Task<> ConversationSettings::toggleBlacklist(bool value)
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString peer = m_shown && m_shown->isP2P() ? m_shown->targetId : QString();
    if (peer.isEmpty()) {
        utils::showFailureNotice(this, QStringLiteral("无法获取用户信息"), utils::kNoticeDefaultMs);
        co_return;
    }
    if (value) {
        const bool ok = co_await BaseDialog::showConfirm(this, QStringLiteral("加入黑名单后，你将不再收到对方的消息。"),
                                                         QStringLiteral("加入黑名单"));
        if (!ok || !alive)
            co_return;
    }
    // Merely a starting value; one of the two branches below always overwrites it.
    Result<Unit> result = Result<Unit>::failure(QString());
    if (value)
        result = co_await env.blacklistAdd(peer);
    else
        result = co_await env.blacklistRemove(peer);
    if (!alive)
        co_return;
    if (result.isSuccess()) {
        m_isBlacklisted.publish(value);
        rebuild();
        utils::showNotice(this, value ? QStringLiteral("已加入黑名单") : QStringLiteral("已移除黑名单"), utils::NoticeKind::normal,
                          utils::kNoticeMinorMs);
    } else {
        utils::showFailureNotice(this, failureText(result.failure()));
    }
}

// Removes the friend first and the conversation second. If the first step fails, the conversation,
// the selection and the panel are left as they were.
QCoro::Task<> ConversationSettings::deleteContact()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(this);
    // A copy held across the waits, so the conversation deleted further down is the confirmed
    // contact's even if another one has been selected meanwhile.
    const auto sel = m_shown;
    const QString peer = sel && sel->isP2P() ? sel->targetId : QString();
    if (peer.isEmpty()) {
        utils::showFailureNotice(this, QStringLiteral("无法获取用户信息"), utils::kNoticeDefaultMs);
        co_return;
    }
    const bool ok = co_await BaseDialog::showConfirm(this, QStringLiteral("删除后将解除好友关系，确定要删除吗？"),
                                                     QStringLiteral("删除联系人"));
    if (!ok || !alive)
        co_return;
    const auto result = co_await env.deleteFriend(peer);
    if (!alive)
        co_return;
    if (!result.isSuccess()) {
        utils::showFailureNotice(this, failureText(result.failure()));
        co_return;
    }
    const QString id = sel->conversationId();
    co_await env.nim->deleteConversation(id);
    if (!alive)
        co_return;
    // Everything needed after this point is copied into locals, so clearing the selection and
    // closing the panel cannot pull it away. The notice uses the window for the same reason: the
    // panel itself is being closed.
    PexoAppBlocs &blocs = m_blocs;
    const ChatType tab = m_tab;
    QWidget *noticeContext = window();
    blocs.conversation().add(ConversationSelect{tab, nullptr});
    blocs.personal().forceClose();
    utils::showNotice(noticeContext, QStringLiteral("已删除联系人"), utils::NoticeKind::normal, utils::kNoticeMinorMs);
}

QCoro::Task<> ConversationSettings::clearHistory()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    if (!m_shown)
        co_return;
    // Taken before the dialog opens, so what is cleared is the conversation the user was asked
    // about and not whichever is selected when the answer comes.
    const QString id = m_shown->conversationId();
    const bool ok =
        co_await BaseDialog::showConfirm(this, QStringLiteral("确定清空聊天记录？清空后将无法恢复。"), QStringLiteral("清空聊天记录"));
    if (!ok || !alive)
        co_return;
    QWidget *noticeContext = window();
    const bool cleared = co_await chat_history::clearConversation(m_blocs, id);
    if (!alive)
        co_return;
    // Shown only once the IM service cleared it.
    if (cleared)
        utils::showNotice(noticeContext, QStringLiteral("聊天记录已清空"), utils::NoticeKind::normal, utils::kNoticeMinorMs);
    else
        utils::showFailureNotice(noticeContext, QStringLiteral("操作失败"));
}

QCoro::Task<> ConversationSettings::deleteNonMemberConversation()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(this);
    if (!m_shown)
        co_return;
    const QString id = m_shown->conversationId();
    const bool ok = co_await BaseDialog::showConfirm(this, QStringLiteral("确定要删除该会话吗？删除后聊天记录将被清除。"),
                                                     QStringLiteral("删除会话"));
    if (!ok || !alive)
        co_return;
    const auto result = co_await env.nim->deleteConversation(id);
    if (!alive)
        co_return;
    // The selection is dropped only after a successful deletion; on failure the conversation stays
    // selected, with the service's own error text shown if there is one.
    if (!im::isSuccessCode(result.code)) {
        utils::showFailureNotice(this, result.errorDetails.isEmpty() ? QStringLiteral("操作失败") : result.errorDetails);
        co_return;
    }
    m_blocs.conversation().add(ConversationSelect{m_tab, nullptr});
}

// Creates a group starting from the shown peer and then jumps to it. If no group id comes back, or
// the user's own account id is empty, it ends without a notice.
QCoro::Task<> ConversationSettings::createGroupWithPeer()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(this);
    if (!m_shown || !m_shown->isP2P())
        co_return;
    const std::optional<QString> peer = m_shown->targetId;
    const auto tid = co_await conversation_dialogs::createGroup(m_blocs.contactServices(), this, peer);
    if (!alive || !tid || tid->isEmpty())
        co_return;
    const QString own = env.ownAccountId();
    if (own.isEmpty())
        co_return;
    // The id is put together locally from the two account and group ids: own "u1" and group "42"
    // give "u1|2|42".
    const QString conversationId = own + QStringLiteral("|2|") + *tid;
    // Awaited before the jump, so that the new group has its chance to reach local data before its
    // conversation is opened.
    co_await waitForGroupSync(*env.biz, *tid);
    if (!alive)
        co_return;
    co_await jumpToConversation(this, conversationId);
}

#include "moc_conversation_settings.cpp"
