// The working half of the profile dialog: the action row, the group membership that
// decides it, and the rows only staff see (registration time, ban, a merchant's balance).

#include "presentation/profile/user_profile_dialog.h"

#include "api/nim/nim_service.h"
#include "presentation/profile/profile_glyphs.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/recharge_dialog.h"
#include "service/biz/biz_data_provider.h"
#include "ui/base_dialog.h"
#include "ui/notice.h"
#include "ui/popup_menu.h"
#include "ui/theme.h"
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
constexpr int kWalletIcon = 18;
constexpr quint32 kRowBack = 0xFFF7F8FA;
constexpr quint32 kLabel = 0xFF8C8C8C;
constexpr quint32 kBlue = profile_rules::kBlue;
constexpr quint32 kMoreGrey = 0xFF8C8C8C;
constexpr int kMinorNoticeMs = utils::kNoticeMinorMs;

QString rgba(const QColor &c, int alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

QString failureText(const QString &message)
{
    return message.isEmpty() ? QStringLiteral("操作失败") : message;
}

QPushButton *actionButton(const profile_rules::ActionItem &item, QWidget *parent)
{
    auto *b = new QPushButton(item.label, parent);
    b->setObjectName("profileActionButton");
    b->setProperty("action", int(item.action));
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(kButtonHeight);
    b->setFont(theme::font(kButtonFont, QFont::Medium));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (item.primary) {
        b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: %2px; }")
                             .arg(item.color.name(QColor::HexArgb))
                             .arg(kButtonRadius));
    } else {
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2;"
                                        " border-radius: %3px; }")
                             .arg(item.color.name(QColor::HexArgb), rgba(item.color, kBorderAlpha))
                             .arg(kButtonRadius));
    }
    return b;
}

} // namespace

// ---- group membership

void UserProfileDialog::initGroupMemberState()
{
    if (m_params.profileContext != ProfileContext::group)
        return;
    m_myGroupRole = m_params.myGroupRole;
    m_targetGroupRole = m_params.targetGroupRole;
    utils::fireAndForget("UserProfileDialog", [this] { return loadGroupMemberState(); });
    const QString tid = m_params.groupTid.value_or(QString());
    const QString accid = m_params.accid.value_or(QString());
    if (tid.isEmpty() || accid.isEmpty())
        return;
    QPointer<UserProfileDialog> self(this);
    m_memberSub = services().nim().teamMemberInfoUpdated().listen([self, tid, accid](const QList<im::TeamMember> &list) {
        if (!self || self->m_closed)
            return;
        const auto me = self->signedInUser();
        const QString own = me ? me->accid : QString();
        for (const im::TeamMember &m : list) {
            if (m.teamId == tid && (m.accountId == accid || (!own.isEmpty() && m.accountId == own))) {
                utils::fireAndForget("UserProfileDialog", [self] { return self->loadGroupMemberState(); });
                return;
            }
        }
    });
}

QCoro::Task<> UserProfileDialog::loadGroupMemberState()
{
    const QString tid = m_params.groupTid.value_or(QString());
    const QString accid = m_resolvedAccid;
    if (m_params.profileContext != ProfileContext::group || tid.isEmpty() || accid.isEmpty())
        co_return;
    QPointer<UserProfileDialog> self(this);
    const auto me = signedInUser();
    const QString own = me ? me->accid : QString();
    QStringList ids{accid};
    if (!own.isEmpty() && own != accid)
        ids << own;
    auto query = services().nim().getTeamMemberListByIds(tid, ids);
    const auto result = co_await query;
    if (!self || self->m_closed)
        co_return;
    if ((result.code != 0 && result.code != 200) || !result.data)
        co_return;
    QList<profile_rules::QueriedMember> members;
    for (const im::TeamMember &m : *result.data)
        members.append({m.accountId, m.memberRole, m.chatBanned});
    const auto state = profile_rules::groupMemberStateFrom(members, accid, own, self->myGroupRole(),
                                                           self->targetGroupRole());
    self->m_chatBanned = state.chatBanned;
    self->m_myGroupRole = state.myRole;
    self->m_targetGroupRole = state.targetRole;
    self->m_isTargetMember = state.isTargetMember;
    self->render();
}

// ---- the action row

profile_rules::ActionRow UserProfileDialog::actionRow() const
{
    profile_rules::ActionInputs in;
    in.context = m_params.profileContext;
    in.hasRecord = m_user != nullptr;
    in.isFriend = m_user && m_user->nimIsFriend.value_or(false);
    in.friendRequested = m_friendRequested;
    in.targetBanned = m_user && m_user->isBanned();
    in.platformRole = hasPlatformRole();
    in.myGroupRole = myGroupRole();
    in.targetGroupRole = targetGroupRole();
    in.isTargetMember = m_isTargetMember;
    in.chatBanned = m_chatBanned;
    return profile_rules::layoutActionRow(profile_rules::actionItems(in));
}

QWidget *UserProfileDialog::buildActions()
{
    const auto row = actionRow();
    if (row.buttons.empty())
        return nullptr;
    auto *w = new QWidget;
    w->setObjectName("profileActions");
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(kButtonGap);
    QPointer<UserProfileDialog> self(this);
    for (const auto &item : row.buttons) {
        auto *b = actionButton(item, w);
        const ProfileAction action = item.action;
        connect(b, &QPushButton::clicked, this, [self, action] {
            if (self)
                utils::fireAndForget("UserProfileDialog", [self, action] { return self->runAction(action); });
        });
        l->addWidget(b, 1);
    }
    if (row.hasMore()) {
        auto *more = new QPushButton(QStringLiteral("更多"), w);
        more->setObjectName("profileMore");
        more->setCursor(Qt::PointingHandCursor);
        more->setFixedHeight(kButtonHeight);
        more->setFont(theme::font(kButtonFont));
        more->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QPixmap pm(kMoreIcon * 2, kMoreIcon * 2);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            paintProfileGlyph(p, ProfileGlyph::dots, QRectF(0, 0, pm.width(), pm.height()), theme::argb(kMoreGrey));
        }
        more->setIcon(QIcon(pm));
        more->setIconSize(QSize(kMoreIcon, kMoreIcon));
        more->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2;"
                                           " border-radius: %3px; }")
                                .arg(theme::cssColor(kMoreGrey), rgba(theme::argb(kMoreGrey), kBorderAlpha))
                                .arg(kButtonRadius));
        m_moreButton = more;
        connect(more, &QPushButton::clicked, this, [self, more] {
            if (self)
                self->showMoreMenu(more);
        });
        l->addWidget(more, 1);
    }
    return w;
}

void UserProfileDialog::showMoreMenu(QWidget *anchor)
{
    std::vector<PopupMenuOverlayItem> items;
    QPointer<UserProfileDialog> self(this);
    for (const auto &entry : actionRow().more) {
        const ProfileAction action = entry.action;
        items.push_back(PopupMenuOverlayItem{entry.label, entry.color, std::nullopt, [self, action] {
                                                 if (self)
                                                     utils::fireAndForget("UserProfileDialog", [self, action] {
                                                         return self->runAction(action);
                                                     });
                                             }});
    }
    PopupMenuOverlay::show(anchor, std::move(items));
}

QCoro::Task<> UserProfileDialog::runAction(ProfileAction action)
{
    switch (action) {
    case ProfileAction::sendMessage: co_await openChat(); break;
    case ProfileAction::addFriend: co_await sendFriendRequest(); break;
    case ProfileAction::requested: break;
    case ProfileAction::ban: co_await setBanned(true); break;
    case ProfileAction::unban: co_await setBanned(false); break;
    case ProfileAction::mute:
    case ProfileAction::unmute: co_await muteGroupMember(); break;
    case ProfileAction::kick: co_await kickGroupMember(); break;
    case ProfileAction::addAdmin: co_await updateMemberRole(true); break;
    case ProfileAction::removeAdmin: co_await updateMemberRole(false); break;
    case ProfileAction::transferOwner: co_await transferOwnership(); break;
    }
}

QString UserProfileDialog::shownName() const
{
    return m_user ? m_user->displayName() : QString();
}

QCoro::Task<> UserProfileDialog::openChat()
{
    const auto me = signedInUser();
    const QString accid = m_resolvedAccid;
    if (!me || me->accid.isEmpty() || accid == me->accid || !m_user || !m_user->nimIsFriend.value_or(false))
        co_return;
    QPointer<UserProfileDialog> self(this);
    const QString conversationId = me->accid + QStringLiteral("|1|") + accid;
    auto &jump = services().jumpToConversation;
    if (jump) {
        auto going = jump(this, conversationId);
        co_await going;
    }
    if (self && !self->m_closed)
        self->done(QDialog::Accepted);
}

QCoro::Task<> UserProfileDialog::sendFriendRequest()
{
    if (!m_user || !m_user->profile)
        co_return;
    QPointer<UserProfileDialog> self(this);
    m_busy = true;
    render();
    auto request = services().sendFriendRequest(m_user->accountId);
    const Result<QString> r = co_await request;
    if (!self || self->m_closed)
        co_return;
    self->m_busy = false;
    if (r.isSuccess()) {
        self->m_friendRequested = true;
        utils::showSuccessNotice(self->noticeHost(), QStringLiteral("好友申请已发送"));
    } else {
        utils::showFailureNotice(self->noticeHost(), failureText(r.message()));
    }
    self->render();
}

QCoro::Task<> UserProfileDialog::setBanned(bool banned)
{
    QPointer<UserProfileDialog> self(this);
    const QString name = shownName();
    const QString accid = m_resolvedAccid;
    const QString title = banned ? QStringLiteral("封号") : QStringLiteral("解封");
    const QString text = (banned ? QStringLiteral("确定封禁用户 ") : QStringLiteral("确定解封用户 ")) + name
                         + QStringLiteral(" ？");
    const QColor color = banned ? theme::argb(theme::kDanger) : theme::argb(profile_rules::kGreen);
    auto confirm = BaseDialog::showConfirm(this, text, title, color);
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    self->m_busy = true;
    self->render();
    QPointer<QWidget> host = self->noticeHost();
    auto &call = banned ? self->services().banUser : self->services().unbanUser;
    auto request = call(accid);
    const Result<Unit> r = co_await request;
    if (!self || self->m_closed)
        co_return;
    self->m_busy = false;
    if (r.isSuccess()) {
        self->done(QDialog::Accepted);
        utils::showSuccessNotice(host, banned ? QStringLiteral("已封号") : QStringLiteral("已解封"));
        co_return;
    }
    self->render();
    utils::showFailureNotice(host, failureText(r.message()));
}

QCoro::Task<> UserProfileDialog::muteGroupMember()
{
    const QString tid = m_params.groupTid.value_or(QString());
    if (tid.isEmpty() || !m_user || m_user->accountId.isEmpty())
        co_return;
    QPointer<UserProfileDialog> self(this);
    const bool mute = !m_chatBanned;
    const QString name = shownName();
    const QString accid = m_user->accountId;
    const QString title = mute ? QStringLiteral("禁言") : QStringLiteral("取消禁言");
    const QString text = mute ? QStringLiteral("确定禁言 ") + name + QStringLiteral(" ？禁言后该成员将无法发送消息。")
                              : QStringLiteral("确定取消 ") + name + QStringLiteral(" 的禁言？");
    auto confirm = BaseDialog::showConfirm(this, text, title, theme::argb(kBlue));
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    auto request = self->services().muteMember(tid, accid, mute);
    const Result<Unit> r = co_await request;
    if (!self || self->m_closed)
        co_return;
    if (r.isSuccess()) {
        self->m_chatBanned = mute;
        self->render();
        utils::showNotice(self->noticeHost(), mute ? QStringLiteral("已禁言") : QStringLiteral("已取消禁言"),
                          utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    utils::showFailureNotice(self->noticeHost(), failureText(r.message()));
}

QCoro::Task<> UserProfileDialog::kickGroupMember()
{
    const QString tid = m_params.groupTid.value_or(QString());
    if (tid.isEmpty() || !m_user || m_user->accountId.isEmpty())
        co_return;
    QPointer<UserProfileDialog> self(this);
    const QString accid = m_user->accountId;
    const QString text = QStringLiteral("确定将 ") + shownName() + QStringLiteral(" 踢出群聊？");
    auto confirm = BaseDialog::showConfirm(this, text, QStringLiteral("踢出成员"));
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    QPointer<QWidget> host = self->noticeHost();
    auto request = self->services().kickMember(tid, accid);
    const Result<Unit> r = co_await request;
    if (!self || self->m_closed)
        co_return;
    if (r.isSuccess()) {
        utils::fireAndForget("UserProfileDialog", [tid]() -> QCoro::Task<> {
            co_await ProfileServices::current().biz().loadGroup(tid, true);
        });
        self->done(QDialog::Accepted);
        utils::showNotice(host, QStringLiteral("已踢出"), utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    utils::showFailureNotice(host, failureText(r.message()));
}

QCoro::Task<> UserProfileDialog::updateMemberRole(bool manager)
{
    const QString tid = m_params.groupTid.value_or(QString());
    if (tid.isEmpty() || !m_user || m_user->accountId.isEmpty())
        co_return;
    QPointer<UserProfileDialog> self(this);
    const QString accid = m_user->accountId;
    const QString name = shownName();
    const QString title = manager ? QStringLiteral("设为管理员") : QStringLiteral("移除管理员");
    const QString text = manager ? QStringLiteral("确定将 ") + name + QStringLiteral(" 设为管理员？")
                                 : QStringLiteral("确定移除 ") + name + QStringLiteral(" 的管理员身份？");
    auto confirm = BaseDialog::showConfirm(this, text, title, theme::argb(kBlue));
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    QPointer<QWidget> host = self->noticeHost();
    auto &call = manager ? self->services().addAdmin : self->services().removeAdmin;
    auto request = call(tid, accid);
    const Result<Unit> r = co_await request;
    if (!self || self->m_closed)
        co_return;
    if (r.isSuccess()) {
        utils::fireAndForget("UserProfileDialog", [tid]() -> QCoro::Task<> {
            co_await ProfileServices::current().biz().loadGroup(tid, true);
        });
        self->done(QDialog::Accepted);
        utils::showNotice(host, manager ? QStringLiteral("已设为管理员") : QStringLiteral("已移除管理员"),
                          utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    utils::showFailureNotice(host, failureText(r.message()));
}

QCoro::Task<> UserProfileDialog::transferOwnership()
{
    const QString tid = m_params.groupTid.value_or(QString());
    const QString accid = m_resolvedAccid;
    if (tid.isEmpty() || accid.isEmpty())
        co_return;
    QPointer<UserProfileDialog> self(this);
    const QString text =
        QStringLiteral("确定将群主转让给 ") + shownName() + QStringLiteral("？转让后你将变为普通成员。");
    auto confirm = BaseDialog::showConfirm(this, text, QStringLiteral("转让群主"), theme::argb(profile_rules::kDeepOrange));
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    QPointer<QWidget> host = self->noticeHost();
    auto request = self->services().transferOwner(tid, accid);
    const Result<Unit> r = co_await request;
    if (!self || self->m_closed)
        co_return;
    if (r.isSuccess()) {
        self->done(QDialog::Accepted);
        utils::showNotice(host, QStringLiteral("群主已转让"), utils::NoticeKind::normal, kMinorNoticeMs);
        co_return;
    }
    utils::showFailureNotice(host, QStringLiteral("操作失败: ") + r.message());
}

// ---- staff rows

QWidget *UserProfileDialog::buildRegistrationRow()
{
    auto *box = new QFrame;
    box->setObjectName("profileRegistration");
    box->setFixedHeight(kRowHeight);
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
    const auto &profile = m_user->profile;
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

QWidget *UserProfileDialog::buildBalanceRow()
{
    auto *panel = new QFrame;
    panel->setObjectName("profileBalance");
    panel->setFixedHeight(kRowHeight + 4);
    panel->setStyleSheet(QStringLiteral("#profileBalance { background: %1; border-radius: %2px; }")
                             .arg(theme::cssColor(kRowBack))
                             .arg(kRowRadius));
    auto *l = new QHBoxLayout(panel);
    l->setContentsMargins(kRowPadH, 0, kRowPadH, 0);
    l->setSpacing(8);
    l->addWidget(new ProfileGlyphView(ProfileGlyph::wallet, theme::argb(kBlue), kWalletIcon, panel));
    auto *label = new QLabel(QStringLiteral("余额"), panel);
    label->setFont(theme::font(14));
    l->addWidget(label);
    const double balance = m_user->profile ? m_user->profile->balance : 0;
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
    recharge->setEnabled(!m_busy);
    recharge->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                                           " padding: 0 14px; } QPushButton:disabled { background: %2; }")
                                .arg(theme::cssColor(kBlue), theme::cssColor(theme::kTextHint)));
    QPointer<UserProfileDialog> self(this);
    connect(recharge, &QPushButton::clicked, this, [self] {
        if (self && !self->m_busy)
            utils::fireAndForget("UserProfileDialog", [self] { return self->showRechargeDialog(); });
    });
    l->addWidget(recharge);
    return panel;
}

QCoro::Task<> UserProfileDialog::showRechargeDialog()
{
    if (m_busy)
        co_return;
    QPointer<UserProfileDialog> self(this);
    auto ask = RechargeDialog::ask(this, shownName());
    const std::optional<qint64> cents = co_await ask;
    if (!cents || *cents <= 0 || !self || self->m_closed || !self->m_user || !self->m_user->profile)
        co_return;
    const qint64 userId = self->m_user->profile->id;
    const QString accid = self->m_user->accountId;
    if (!self->m_pendingRecharge || self->m_pendingRecharge->userId != userId || self->m_pendingRecharge->cents != *cents)
        self->m_pendingRecharge =
            PendingRecharge{userId, *cents, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()};
    const QString key = self->m_pendingRecharge->key;
    self->m_busy = true;
    self->render();
    auto request = self->services().adminRecharge(userId, *cents, key);
    const Result<double> r = co_await request;
    if (!self || self->m_closed)
        co_return;
    self->m_busy = false;
    self->render();
    if (r.isSuccess()) {
        self->m_pendingRecharge.reset();
        utils::fireAndForget("UserProfileDialog", [accid]() -> QCoro::Task<> {
            co_await ProfileServices::current().biz().loadUser(accid, true);
        });
        utils::showSuccessNotice(self->noticeHost(), QStringLiteral("充值成功"));
        co_return;
    }
    utils::showFailureNotice(self->noticeHost(), failureText(r.message()));
}
