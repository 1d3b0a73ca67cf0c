/*
 * Supplies the profile dialog's action buttons and staff rows and runs the requests behind them.
 * start() loads the group roles and reloads them on member updates; actionRow() turns these and
 * the shown user into buttons through profile_rules. A click starts runAction(), which hands over
 * to one coroutine per kind of action. Most of those ask for confirmation, call a service, then
 * close the dialog or refresh it and show a notice. The object works on a dialog it doesn't own,
 * so after each wait the coroutines test a guard before they touch the dialog or a member again.
 */
#include "presentation/profile/user_profile_actions.h"

#include "api/nim/nim_service.h"
#include "presentation/profile/profile_glyphs.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/profile_style.h"
#include "presentation/profile/recharge_dialog.h"
#include "presentation/profile/user_profile_dialog.h"
#include "service/biz/biz_data_provider.h"
#include "ui/base_dialog.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/notice.h"
#include "ui/popup_menu.h"
#include "ui/theme.h"
#include "utils/shown_text.h"
#include "utils/bloc.h"
#include "utils/money.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QUuid>

using profile_rules::ProfileAction;

namespace {

ProfileServices &services()
{
    // Looked up at each use instead of being kept in a member, so a call goes to the services that
    // are current at that moment.
    return ProfileServices::current();
}

constexpr int kButtonHeight = 44;
constexpr int kButtonRadius = 12;
constexpr int kButtonGap = 12;
constexpr int kButtonFont = 15;
constexpr int kBorderAlpha = 77; // 30 %
constexpr int kMoreIcon = 16;
constexpr int kRowHeight = 44;
constexpr int kRowRadius = 10;
constexpr int kRowPadH = 14;
constexpr int kRechargeHeight = 28;
constexpr quint32 kRowBack = profile_style::kPanelBack;
constexpr quint32 kLabel = profile_style::kMutedText;
constexpr quint32 kMoreGrey = profile_style::kMutedText;
constexpr int kMinorNoticeMs = utils::kNoticeMinorMs;

QString rgba(const QColor &c, int alpha)
{
    // The given alpha replaces the colour's own and is on the 0 to 255 scale: pure red with
    // kBorderAlpha becomes "rgba(255,0,0,77)".
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

QString failureText(const QString &message)
{
    // Keeps a failure without a message from showing an empty notice.
    return message.isEmpty() ? QStringLiteral("操作失败") : message;
}

QPushButton *actionButton(const profile_rules::ActionItem &item, QWidget *parent)
{
    // The item decides label, colour and style: a primary action is filled with its colour, while
    // the others get a white button with text in that colour and a border in a fainter shade of
    // it. The click handler is attached by buildActions().
    auto *b = new QPushButton(item.label, parent);
    b->setObjectName("profileActionButton");
    b->setProperty("action", int(item.action));
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(kButtonHeight);
    b->setFont(theme::font(kButtonFont, QFont::Medium));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (item.primary) {
        b->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: %2px; }")
                             .arg(item.color.name(QColor::HexArgb))
                             .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
    } else {
        // arg() fills the lowest-numbered marker that is left, so the values follow the numbers
        // and not their place in the text: white is passed last and lands in %4, although %4
        // stands before %2 and %3.
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %4; border: 1px solid %2;"
                                        " border-radius: %3px; }")
                             .arg(item.color.name(QColor::HexArgb), rgba(item.color, kBorderAlpha))
                             .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
    }
    // On a filled button the focus ring gets its own colour and an inset, and its radius shrinks
    // by that inset to stay parallel to the button's corner. An inset of 3, for instance, would
    // give a radius of 12 - 3 = 9.
    if (item.primary)
        KeyboardFocus::ringButton(b, kButtonRadius - focus_mark::kOnFillInset,
                                  theme::argb(focus_mark::kOnFillColor), focus_mark::kOnFillInset);
    else
        KeyboardFocus::ringButton(b, kButtonRadius);
    return b;
}

} // namespace

UserProfileActions::UserProfileActions(UserProfileDialog &dialog) : m_dialog(dialog) {}

std::optional<QString> UserProfileActions::myGroupRole() const
{
    // A role stored by this object wins over the one the dialog was opened with. If none is
    // stored, including after a load that found none, the opener's value applies.
    return m_myGroupRole ? m_myGroupRole : m_dialog.params().myGroupRole;
}

std::optional<QString> UserProfileActions::targetGroupRole() const
{
    return m_targetGroupRole ? m_targetGroupRole : m_dialog.params().targetGroupRole;
}

// ---- group membership

void UserProfileActions::start()
{
    // Outside a group there are no roles to load or watch, so the method does nothing there.
    const auto &params = m_dialog.params();
    if (params.profileContext != ProfileContext::group)
        return;
    m_myGroupRole = params.myGroupRole;
    m_targetGroupRole = params.targetGroupRole;
    utils::fireAndForget("UserProfileDialog", [this] { return loadGroupMemberState(); });
    const QString tid = m_dialog.params().groupTid.value_or(QString());
    const QString accid = m_dialog.params().accid.value_or(QString());
    // Without both ids an update couldn't be matched to this profile, so nothing is subscribed and
    // the load started above is the only one from here.
    if (tid.isEmpty() || accid.isEmpty())
        return;
    const utils::LifetimeGuard open = m_dialog.guard();
    m_memberSub = services().nim().teamMemberInfoUpdated().listen([this, open, tid, accid](const QList<im::TeamMember> &list) {
        if (!open)
            return;
        const auto me = m_dialog.signedInUser();
        const QString own = me ? me->accid : QString();
        for (const im::TeamMember &m : list) {
            // Both members matter, because the available actions depend on the viewer's role as
            // well as the target's. An empty own id is left out so that it can't match an entry
            // with an empty account id.
            if (m.teamId == tid && (m.accountId == accid || (!own.isEmpty() && m.accountId == own))) {
                utils::fireAndForget("UserProfileDialog", [this] { return loadGroupMemberState(); });
                // One reload covers both people, so a batch that names the target and the viewer
                // still starts a single query.
                return;
            }
        }
    });
}

QCoro::Task<> UserProfileActions::loadGroupMemberState()
{
    // Fetches target and viewer in one query, lets profile_rules derive the state from the answer,
    // stores it and redraws. It can run several times for one dialog: once from start() and again
    // for each matching update.
    const QString tid = m_dialog.params().groupTid.value_or(QString());
    const QString accid = m_dialog.resolvedAccid();
    if (m_dialog.params().profileContext != ProfileContext::group || tid.isEmpty() || accid.isEmpty())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    const auto me = m_dialog.signedInUser();
    const QString own = me ? me->accid : QString();
    QStringList ids{accid};
    // On one's own profile target and viewer are the same account, which is then asked for only
    // once.
    if (!own.isEmpty() && own != accid)
        ids << own;
    auto query = services().nim().getTeamMemberListByIds(tid, ids);
    const auto result = co_await query;
    if (!open)
        co_return;
    // Both 0 and 200 count as success. On any other code, or without data, the roles and flags
    // known so far stay as they are.
    if ((result.code != 0 && result.code != 200) || !result.data)
        co_return;
    QList<profile_rules::QueriedMember> members;
    for (const im::TeamMember &m : *result.data)
        members.append({m.accountId, m.memberRole, m.chatBanned});
    // The roles known up to now go in along with the fetched members. They are read before the
    // assignments below overwrite them.
    const auto state = profile_rules::groupMemberStateFrom(members, accid, own, myGroupRole(),
                                                           targetGroupRole());
    m_chatBanned = state.chatBanned;
    m_myGroupRole = state.myRole;
    m_targetGroupRole = state.targetRole;
    m_isTargetMember = state.isTargetMember;
    // Comes after all four fields are set, so the row is rebuilt from one consistent state.
    m_dialog.refresh();
}

// ---- the action row

profile_rules::ActionRow UserProfileActions::actionRow() const
{
    // Collects the current state afresh on each call and leaves the decision about what is offered
    // to profile_rules. Without a user record, the friend and banned inputs are false; a record
    // with an unknown friend state counts as not a friend.
    const auto user = m_dialog.shownUser();
    profile_rules::ActionInputs in;
    in.context = m_dialog.params().profileContext;
    in.hasRecord = user != nullptr;
    in.isFriend = user && user->nimIsFriend.value_or(false);
    in.friendRequested = m_friendRequested;
    in.targetBanned = user && user->isBanned();
    in.platformRole = m_dialog.hasPlatformRole();
    in.myGroupRole = myGroupRole();
    in.targetGroupRole = targetGroupRole();
    in.isTargetMember = m_isTargetMember;
    in.chatBanned = m_chatBanned;
    return profile_rules::layoutActionRow(profile_rules::actionItems(in));
}

QWidget *UserProfileActions::buildActions()
{
    const auto row = actionRow();
    // The caller must expect null here: no buttons means no widget at all, not an empty one.
    if (row.buttons.empty())
        return nullptr;
    // Created without a parent, so the caller has to place it in a layout or otherwise take
    // ownership.
    auto *w = new QWidget;
    w->setObjectName("profileActions");
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(kButtonGap);
    const utils::LifetimeGuard alive = utils::guard(&m_dialog);
    for (const auto &item : row.buttons) {
        auto *b = actionButton(item, w);
        // Copied out because item refers to the local row, which is gone by the time the button is
        // clicked.
        const ProfileAction action = item.action;
        QObject::connect(b, &QPushButton::clicked, &m_dialog, [this, alive, action] {
            if (alive)
                utils::fireAndForget("UserProfileDialog", [this, action] { return runAction(action); });
        });
        // Equal stretch factors share the width evenly among the buttons, including the one for
        // the overflow menu below.
        l->addWidget(b, 1);
    }
    if (row.hasMore()) {
        auto *more = new QPushButton(QStringLiteral("更多"), w);
        more->setObjectName("profileMore");
        more->setCursor(Qt::PointingHandCursor);
        more->setFixedHeight(kButtonHeight);
        more->setFont(theme::font(kButtonFont));
        more->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Drawn at twice the shown size, 32 pixels for a 16 pixel icon, so that it has detail to
        // spare on dense screens. No device pixel ratio is set, hence the glyph's rectangle is
        // given in real pixels.
        QPixmap pm(kMoreIcon * 2, kMoreIcon * 2);
        pm.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is copied into the icon; a pixmap
            // shouldn't be copied while it is still being painted on.
            QPainter p(&pm);
            paintProfileGlyph(p, ProfileGlyph::dots, QRectF(0, 0, pm.width(), pm.height()), theme::argb(kMoreGrey));
        }
        more->setIcon(QIcon(pm));
        more->setIconSize(QSize(kMoreIcon, kMoreIcon));
        more->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %4; border: 1px solid %2;"
                                           " border-radius: %3px; }")
                                .arg(theme::cssColor(kMoreGrey), rgba(theme::argb(kMoreGrey), kBorderAlpha))
                                .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
        KeyboardFocus::ringButton(more, kButtonRadius);
        QObject::connect(more, &QPushButton::clicked, &m_dialog, [this, alive, more] {
            if (alive)
                showMoreMenu(more);
        });
        l->addWidget(more, 1);
    }
    return w;
}

void UserProfileActions::showMoreMenu(QWidget *anchor)
{
    std::vector<PopupMenuOverlayItem> items;
    const utils::LifetimeGuard alive = utils::guard(&m_dialog);
    // The row is computed again when the menu opens, so its entries reflect roles and flags that
    // changed after the button was built.
    for (const auto &entry : actionRow().more) {
        const ProfileAction action = entry.action;
        // The entry captures this, so its callback is tied to the dialog's guard in the same way
        // as the button clicks.
        items.push_back(PopupMenuOverlayItem{entry.label, entry.color, std::nullopt, utils::guarded(alive, [this, action] {
                                                 utils::fireAndForget("UserProfileDialog",
                                                                      [this, action] { return runAction(action); });
                                             })});
    }
    PopupMenuOverlay::show(anchor, std::move(items));
}

QCoro::Task<> UserProfileActions::runAction(ProfileAction action)
{
    // The switch lists the actions without a default, which lets the compiler warn when a new one
    // isn't handled.
    switch (action) {
    case ProfileAction::sendMessage: co_await openChat(); break;
    case ProfileAction::addFriend: co_await sendFriendRequest(); break;
    // Stands for a request that has already been sent, so a click on it has nothing to run.
    case ProfileAction::requested: break;
    case ProfileAction::ban: co_await setBanned(true); break;
    case ProfileAction::unban: co_await setBanned(false); break;
    case ProfileAction::mute:
    // Both go to the same method, which works out the direction itself from m_chatBanned.
    case ProfileAction::unmute: co_await muteGroupMember(); break;
    case ProfileAction::kick: co_await kickGroupMember(); break;
    case ProfileAction::addAdmin: co_await updateMemberRole(true); break;
    case ProfileAction::removeAdmin: co_await updateMemberRole(false); break;
    case ProfileAction::transferOwner: co_await transferOwnership(); break;
    }
}

QString UserProfileActions::shownName() const
{
    const auto user = m_dialog.shownUser();
    return user ? user->displayName() : QString();
}

QCoro::Task<> UserProfileActions::openChat()
{
    const auto user = m_dialog.shownUser();
    const auto me = m_dialog.signedInUser();
    const QString accid = m_dialog.resolvedAccid();
    // A chat opens only for a signed-in viewer and a friend other than the viewer; in other cases
    // the click is ignored without a notice.
    if (!me || me->accid.isEmpty() || accid == me->accid || !user || !user->nimIsFriend.value_or(false))
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    // The own id comes first: viewer "a" and target "b" give "a|1|b".
    const QString conversationId = me->accid + QStringLiteral("|1|") + accid;
    auto &jump = services().jumpToConversation;
    // The jump is optional. Whether or not one is set, the dialog closes afterwards, unless it
    // went away during the wait.
    if (jump) {
        auto going = jump(&m_dialog, conversationId);
        co_await going;
    }
    if (open)
        m_dialog.done(QDialog::Accepted);
}

QCoro::Task<> UserProfileActions::sendFriendRequest()
{
    const auto user = m_dialog.shownUser();
    if (!user || !user->profile)
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    // The flag is set before the refresh so that the redrawn dialog already shows the busy state.
    // The same order is used when the request ends.
    m_dialog.setBusy(true);
    m_dialog.refresh();
    auto request = services().sendFriendRequest(user->accountId);
    const Result<QString> r = co_await request;
    if (!open)
        co_return;
    m_dialog.setBusy(false);
    if (r.isSuccess()) {
        // Feeds actionRow(), so the refresh at the end redraws the row with the request marked as
        // sent. After a failure it stays unset and the action can be tried again.
        m_friendRequested = true;
        utils::showSuccessNotice(m_dialog.noticeHost(), QStringLiteral("好友申请已发送"));
    } else {
        utils::showFailureNotice(m_dialog.noticeHost(), failureText(r.message()));
    }
    m_dialog.refresh();
}

QCoro::Task<> UserProfileActions::setBanned(bool banned)
{
    const utils::LifetimeGuard open = m_dialog.guard();
    // Name and account are read before the question is asked, so the request goes to the user
    // named in it even if the shown record changes meanwhile.
    const QString name = shownName();
    const QString accid = m_dialog.resolvedAccid();
    const QString title = banned ? QStringLiteral("封号") : QStringLiteral("解封");
    const QString text = (banned ? QStringLiteral("确定封禁用户 ") : QStringLiteral("确定解封用户 ")) + utils::isolatedName(name)
                         + QStringLiteral(" ？");
    const QColor color = banned ? theme::argb(theme::kDanger) : theme::argb(profile_style::kUnbanGreen);
    auto confirm = BaseDialog::showConfirm(&m_dialog, text, title, color);
    const bool yes = co_await confirm;
    // Saying no and losing the dialog during the question both end here, before anything was sent
    // or marked busy.
    if (!yes || !open)
        co_return;
    m_dialog.setBusy(true);
    m_dialog.refresh();
    // Fetched while the dialog is still open, because the success notice is shown after it has
    // closed. The QPointer turns null if the host is destroyed during the request.
    QPointer<QWidget> host = m_dialog.noticeHost();
    // Binds to the chosen service function without calling or copying it; the call follows on the
    // next line.
    auto &call = banned ? services().banUser : services().unbanUser;
    auto request = call(accid);
    const Result<Unit> r = co_await request;
    if (!open)
        co_return;
    m_dialog.setBusy(false);
    if (r.isSuccess()) {
        // Closing makes a redraw needless on success. On failure the dialog stays, so it is
        // refreshed to drop the busy look.
        m_dialog.done(QDialog::Accepted);
        utils::showSuccessNotice(host, banned ? QStringLiteral("已封号") : QStringLiteral("已解封"));
        co_return;
    }
    m_dialog.refresh();
    utils::showFailureNotice(host, failureText(r.message()));
}

QCoro::Task<> UserProfileActions::muteGroupMember()
{
    const auto user = m_dialog.shownUser();
    const QString tid = m_dialog.params().groupTid.value_or(QString());
    if (tid.isEmpty() || !user || user->accountId.isEmpty())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    // Decided once, before the question: with m_chatBanned false this is true and the member gets
    // muted. Title, text, request and stored result all use this value, so they agree even if a
    // member update changes the flag while the question is open.
    const bool mute = !m_chatBanned;
    const QString name = shownName();
    const QString accid = user->accountId;
    const QString title = mute ? QStringLiteral("禁言") : QStringLiteral("取消禁言");
    const QString text = mute ? QStringLiteral("确定禁言 ") + utils::isolatedName(name) + QStringLiteral(" ？禁言后该成员将无法发送消息。")
                              : QStringLiteral("确定取消 ") + utils::isolatedName(name) + QStringLiteral(" 的禁言？");
    auto confirm = BaseDialog::showConfirm(&m_dialog, text, title, theme::argb(profile_style::kAccent));
    const bool yes = co_await confirm;
    if (!yes || !open)
        co_return;
    auto request = services().muteMember(tid, accid, mute);
    const Result<Unit> r = co_await request;
    if (!open)
        co_return;
    if (r.isSuccess()) {
        // The new state is taken from what was sent, without waiting for a reload. The dialog
        // stays open, and the refresh swaps the action for its opposite.
        m_chatBanned = mute;
        m_dialog.refresh();
        utils::showNotice(m_dialog.noticeHost(), mute ? QStringLiteral("已禁言") : QStringLiteral("已取消禁言"),
                          utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    utils::showFailureNotice(m_dialog.noticeHost(), failureText(r.message()));
}

QCoro::Task<> UserProfileActions::kickGroupMember()
{
    const auto user = m_dialog.shownUser();
    const QString tid = m_dialog.params().groupTid.value_or(QString());
    // The request needs both a group and an account, so a missing record or an empty id ends the
    // action before the question appears.
    if (tid.isEmpty() || !user || user->accountId.isEmpty())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    const QString accid = user->accountId;
    const QString text = QStringLiteral("确定将 ") + utils::isolatedName(shownName()) + QStringLiteral(" 踢出群聊？");
    auto confirm = BaseDialog::showConfirm(&m_dialog, text, QStringLiteral("踢出成员"));
    const bool yes = co_await confirm;
    if (!yes || !open)
        co_return;
    QPointer<QWidget> host = m_dialog.noticeHost();
    auto request = services().kickMember(tid, accid);
    const Result<Unit> r = co_await request;
    if (!open)
        co_return;
    if (r.isSuccess()) {
        // Runs detached, since the dialog closes on the next line. It captures only the group id
        // and looks the services up again, so it needs neither this object nor the dialog.
        utils::fireAndForget("UserProfileDialog", [tid]() -> QCoro::Task<> {
            co_await ProfileServices::current().biz().loadGroup(tid, true);
        });
        m_dialog.done(QDialog::Accepted);
        utils::showNotice(host, QStringLiteral("已踢出"), utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    utils::showFailureNotice(host, failureText(r.message()));
}

// One method serves both directions: true makes the member an administrator, false takes the role
// away. The flag picks the title, the question, the service call and the notice, so these four
// have to stay in step.
QCoro::Task<> UserProfileActions::updateMemberRole(bool manager)
{
    const auto user = m_dialog.shownUser();
    const QString tid = m_dialog.params().groupTid.value_or(QString());
    if (tid.isEmpty() || !user || user->accountId.isEmpty())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    const QString accid = user->accountId;
    const QString name = shownName();
    const QString title = manager ? QStringLiteral("设为管理员") : QStringLiteral("移除管理员");
    const QString text = manager ? QStringLiteral("确定将 ") + utils::isolatedName(name) + QStringLiteral(" 设为管理员？")
                                 : QStringLiteral("确定移除 ") + utils::isolatedName(name) + QStringLiteral(" 的管理员身份？");
    auto confirm = BaseDialog::showConfirm(&m_dialog, text, title, theme::argb(profile_style::kAccent));
    const bool yes = co_await confirm;
    if (!yes || !open)
        co_return;
    QPointer<QWidget> host = m_dialog.noticeHost();
    auto &call = manager ? services().addAdmin : services().removeAdmin;
    auto request = call(tid, accid);
    const Result<Unit> r = co_await request;
    if (!open)
        co_return;
    if (r.isSuccess()) {
        // Reloads the group independently of this object, as after a kick, because the dialog is
        // about to close.
        utils::fireAndForget("UserProfileDialog", [tid]() -> QCoro::Task<> {
            co_await ProfileServices::current().biz().loadGroup(tid, true);
        });
        m_dialog.done(QDialog::Accepted);
        utils::showNotice(host, manager ? QStringLiteral("已设为管理员") : QStringLiteral("已移除管理员"),
                          utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    utils::showFailureNotice(host, failureText(r.message()));
}

QCoro::Task<> UserProfileActions::transferOwnership()
{
    const QString tid = m_dialog.params().groupTid.value_or(QString());
    // Uses the resolved account id and not the shown record, so the transfer doesn't depend on the
    // user record being loaded.
    const QString accid = m_dialog.resolvedAccid();
    if (tid.isEmpty() || accid.isEmpty())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    const QString text =
        QStringLiteral("确定将群主转让给 ") + utils::isolatedName(shownName()) + QStringLiteral("？转让后你将变为普通成员。");
    auto confirm = BaseDialog::showConfirm(&m_dialog, text, QStringLiteral("转让群主"), theme::argb(profile_style::kTransferOrange));
    const bool yes = co_await confirm;
    if (!yes || !open)
        co_return;
    QPointer<QWidget> host = m_dialog.noticeHost();
    auto request = services().transferOwner(tid, accid);
    const Result<Unit> r = co_await request;
    if (!open)
        co_return;
    if (r.isSuccess()) {
        m_dialog.done(QDialog::Accepted);
        utils::showNotice(host, QStringLiteral("群主已转让"), utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    // The reason follows a fixed prefix, so the notice has text even when the message is empty.
    utils::showFailureNotice(host, QStringLiteral("操作失败: ") + r.message());
}

// ---- staff rows

QWidget *UserProfileActions::buildRegistrationRow()
{
    // Needs a shown user, whose record is read below. The row has no parent; whoever asks for it
    // takes ownership.
    auto *box = new QFrame;
    box->setObjectName("profileRegistration");
    box->setFixedHeight(kRowHeight);
    // Selecting by object name keeps background and rounded corners off the labels inside, which
    // are QFrames themselves.
    box->setStyleSheet(QStringLiteral("#profileRegistration { background: %1; border-radius: %2px; }")
                           .arg(theme::cssColor(kRowBack))
                           .arg(kRowRadius));
    auto *l = new QHBoxLayout(box);
    l->setContentsMargins(kRowPadH, 0, kRowPadH, 0);
    auto *label = new QLabel(QStringLiteral("注册时间:"), box);
    label->setFont(theme::font(13));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(kLabel)));
    l->addWidget(label);
    l->addStretch(1);
    const auto user = m_dialog.shownUser();
    const auto &profile = user->profile;
    // A missing profile, a missing date and an invalid date all lead to the same placeholder text.
    const QString when = profile && profile->createdAt && profile->createdAt->isValid()
                             ? profile->createdAt->toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                             : QStringLiteral("未知");
    auto *value = new QLabel(when, box);
    value->setObjectName("profileRegistrationValue");
    value->setTextFormat(Qt::PlainText);
    value->setFont(theme::font(13, QFont::Bold));
    value->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(theme::kTextPrimary)));
    l->addWidget(value);
    return box;
}

QWidget *UserProfileActions::buildBalanceRow()
{
    // Must not be null, as with the registration row; only the profile inside the record may be
    // missing.
    const auto user = m_dialog.shownUser();
    auto *panel = new QFrame;
    panel->setObjectName("profileBalance");
    panel->setFixedHeight(kRowHeight + 4);
    panel->setStyleSheet(QStringLiteral("#profileBalance { background: %1; border-radius: %2px; }")
                             .arg(theme::cssColor(kRowBack))
                             .arg(kRowRadius));
    auto *l = new QHBoxLayout(panel);
    l->setContentsMargins(kRowPadH, 0, kRowPadH, 0);
    l->setSpacing(8);
    l->addWidget(new ProfileGlyphView(ProfileGlyph::wallet, theme::argb(profile_style::kAccent), profile_style::kWalletIcon, panel));
    auto *label = new QLabel(QStringLiteral("余额"), panel);
    label->setFont(theme::font(14));
    l->addWidget(label);
    // A missing profile shows as a zero balance, and so does a value that money::fromDouble can't
    // convert.
    const double balance = user->profile ? user->profile->balance : 0;
    const qint64 cents = money::fromDouble(balance).value_or(0);
    auto *amount = new QLabel(QStringLiteral("¥") + money::text(cents), panel);
    amount->setObjectName("profileBalanceAmount");
    amount->setFont(theme::font(15, QFont::Bold));
    l->addWidget(amount);
    l->addStretch(1);
    auto *recharge = new QPushButton(QStringLiteral("充值"), panel);
    recharge->setObjectName("profileRecharge");
    recharge->setCursor(Qt::PointingHandCursor);
    recharge->setFixedHeight(kRechargeHeight);
    recharge->setFont(theme::font(13));
    // Read once while the row is built, so a change of the busy flag reaches the button only
    // through a refresh. The click handler checks the flag again for the time in between.
    recharge->setEnabled(!m_dialog.isBusy());
    recharge->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: 6px;"
                                           " padding: 0 14px; } QPushButton:disabled { background: %2; }")
                                .arg(theme::cssColor(profile_style::kAccent), theme::cssColor(theme::kTextHint)).arg(theme::cssColor(theme::kWhite)));
    const utils::LifetimeGuard alive = utils::guard(&m_dialog);
    QObject::connect(recharge, &QPushButton::clicked, &m_dialog, [this, alive] {
        if (alive && !m_dialog.isBusy())
            utils::fireAndForget("UserProfileDialog", [this] { return showRechargeDialog(); });
    });
    l->addWidget(recharge);
    return panel;
}

QCoro::Task<> UserProfileActions::showRechargeDialog()
{
    if (m_dialog.isBusy())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    auto ask = RechargeDialog::ask(&m_dialog, shownName());
    const std::optional<qint64> cents = co_await ask;
    // The user is read again after the amount dialog has closed, because the record may have
    // changed or gone. With the profile dialog itself gone, m_dialog must not be touched, hence
    // the null.
    const auto user = open ? m_dialog.shownUser() : nullptr;
    // No amount means the amount dialog was dismissed. Without a profile there is no user id to
    // send the recharge to.
    if (!cents || *cents <= 0 || !user || !user->profile)
        co_return;
    const qint64 userId = user->profile->id;
    const QString accid = user->accountId;
    // A retry for the same user and amount keeps the key of the failed attempt, which lets the
    // receiver recognise it as the same recharge. If 5000 cents fail, another 5000 goes out with
    // the old key, while 6000 gets a new one.
    if (!m_pendingRecharge || m_pendingRecharge->userId != userId || m_pendingRecharge->cents != *cents)
        m_pendingRecharge =
            PendingRecharge{userId, *cents, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()};
    // A copy of its own, so the request doesn't depend on m_pendingRecharge staying unchanged
    // during the wait.
    const QString key = m_pendingRecharge->key;
    m_dialog.setBusy(true);
    m_dialog.refresh();
    auto request = services().adminRecharge(userId, *cents, key);
    const Result<double> r = co_await request;
    if (!open)
        co_return;
    m_dialog.setBusy(false);
    m_dialog.refresh();
    if (r.isSuccess()) {
        // Forgets the key once the recharge has gone through, so that the same amount entered
        // again counts as a new one. On failure it is kept for the retry.
        m_pendingRecharge.reset();
        // Fetches the user again without holding up the notice. Only the account id is captured,
        // so the load can outlast the dialog.
        utils::fireAndForget("UserProfileDialog", [accid]() -> QCoro::Task<> {
            co_await ProfileServices::current().biz().loadUser(accid, true);
        });
        utils::showSuccessNotice(m_dialog.noticeHost(), QStringLiteral("充值成功"));
        co_return;
    }
    utils::showFailureNotice(m_dialog.noticeHost(), failureText(r.message()));
}
