#include "presentation/contacts/dialogs/team_invite_confirm_dialog.h"

#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/invite_badge.h"
#include "presentation/profile/profile_services.h"
#include "ui/busy_button.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
constexpr int kNameSize = 16;
constexpr int kLineSize = 12;
constexpr int kGap = 12;
constexpr int kSmallGap = 6;
constexpr int kButtonGap = 12;
constexpr int kButtonRadius = 12;
constexpr qreal kSpinnerDot = 8;
constexpr qreal kSpinnerGap = 4;

QLabel *centred(const QString &text, int size, int weight, quint32 color, QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}
} // namespace

TeamInviteConfirmDialog::TeamInviteConfirmDialog(qint64 inviteId, QString teamName, QString ownerName,
                                                 QWidget *parent)
    : BaseDialog(BaseDialog::Options{QStringLiteral("团队邀请"), kWidth, true, QMargins(24, 24, 24, 24)}, parent),
      m_inviteId(inviteId)
{
    setObjectName("teamInviteConfirmDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    col->addWidget(new InviteBadge(ProfileGlyph::people, body), 0, Qt::AlignHCenter);
    col->addSpacing(kGap);
    col->addWidget(centred(utils::shownName(teamName), kNameSize, QFont::Bold, theme::kTextPrimary, body, "teamInviteName"));
    col->addSpacing(kSmallGap);
    col->addWidget(
        centred(utils::isolatedName(ownerName) + QStringLiteral(" 邀请你加入商家团队"), kLineSize, QFont::Normal, contacts_style::kFaintText, body, "teamInviteLine"));
    col->addSpacing(kGap * 2);

    m_spinner = new DotLoading(kSpinnerDot, kSpinnerGap, theme::argb(contacts_style::kAccent), body);
    col->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_outcome = centred(QString(), 14, QFont::Normal, contacts_style::kSuccess, body, "teamInviteOutcome");
    col->addWidget(m_outcome);

    m_buttons = new QWidget(body);
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kButtonGap);
    m_refuse = new QPushButton(QStringLiteral("拒绝"), m_buttons);
    m_refuse->setObjectName("teamInviteRefuse");
    m_refuse->setCursor(Qt::PointingHandCursor);
    m_refuse->setFixedHeight(kButtonHeight);
    m_refuse->setFont(theme::font(15));
    m_refuse->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2;"
                                           " border-radius: %3px; } QPushButton:disabled { color: %4; }")
                                .arg(theme::cssColor(theme::kTextSecondary), theme::cssColor(theme::kBorderLight))
                                .arg(kButtonRadius)
                                .arg(theme::cssColor(theme::kTextHint)));
    m_join = new BusyButton(QStringLiteral("加入团队"), Qt::white, m_buttons);
    m_join->setObjectName("teamInviteJoin");
    m_join->setFixedHeight(kButtonHeight);
    m_join->setFont(theme::font(15, QFont::Medium));
    m_join->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: %2px; }")
                              .arg(theme::cssColor(contacts_style::kAccent))
                              .arg(kButtonRadius));
    row->addWidget(m_refuse, 1);
    row->addWidget(m_join, 1);
    col->addWidget(m_buttons);
    setBody(body);

    connect(m_refuse, &QPushButton::clicked, this, [this] {
        if (!m_submitting)
            utils::fireAndForget("TeamInviteConfirmDialog", [this] { return handle(false); });
    });
    connect(m_join, &QPushButton::clicked, this, [this] {
        if (!m_submitting)
            utils::fireAndForget("TeamInviteConfirmDialog", [this] { return handle(true); });
    });
    rebuild();
    utils::fireAndForget("TeamInviteConfirmDialog", [this] { return checkStatus(); });
}

TeamInviteConfirmDialog *TeamInviteConfirmDialog::open(QWidget *context, qint64 inviteId, QString teamName,
                                                       QString ownerName)
{
    auto *dlg = new TeamInviteConfirmDialog(inviteId, std::move(teamName), std::move(ownerName), context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->QDialog::open();
    return dlg;
}

QPushButton *TeamInviteConfirmDialog::refuseButton() const
{
    return m_refuse;
}

bool TeamInviteConfirmDialog::showsButtons() const
{
    return !m_checking && !m_resultText && m_inviteStatus && *m_inviteStatus != kJoined
           && *m_inviteStatus != kRefused;
}

QString TeamInviteConfirmDialog::outcomeText() const
{
    if (m_checking)
        return {};
    if (m_resultText)
        return *m_resultText;
    if (!m_inviteStatus)
        return QStringLiteral("邀请已失效");
    if (*m_inviteStatus == kJoined)
        return QStringLiteral("你已加入该团队");
    if (*m_inviteStatus == kRefused)
        return QStringLiteral("你已拒绝该邀请");
    return {};
}

void TeamInviteConfirmDialog::rebuild()
{
    m_spinner->setVisible(m_checking);
    const QString text = outcomeText();
    quint32 color = contacts_style::kSuccess;
    if (m_resultText)
        color = m_resultIsError ? contacts_style::kFailure : contacts_style::kSuccess;
    else if (!m_inviteStatus)
        color = contacts_style::kFailure;
    else if (*m_inviteStatus == kRefused)
        color = contacts_style::kFaintText;
    m_outcome->setText(text);
    m_outcome->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    m_outcome->setVisible(!text.isEmpty());
    m_buttons->setVisible(showsButtons());
    m_refuse->setEnabled(!m_submitting);
    m_join->setBusy(m_submitting);
}

QCoro::Task<> TeamInviteConfirmDialog::checkStatus()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    auto request = ProfileServices::current().getTeamInviteStatus(m_inviteId);
    const Result<int> r = co_await request;
    if (!alive)
        co_return;
    m_checking = false;
    m_inviteStatus = r.isSuccess() ? std::optional<int>(r.data()) : std::nullopt;
    rebuild();
}

QCoro::Task<> TeamInviteConfirmDialog::handle(bool accept)
{
    if (m_submitting)
        co_return;
    const utils::LifetimeGuard alive = utils::guard(this);
    m_submitting = true;
    rebuild();
    auto request = ProfileServices::current().handleTeamInvite(m_inviteId, accept);
    const Result<Unit> r = co_await request;
    if (!alive)
        co_return;
    m_submitting = false;
    if (r.isSuccess()) {
        m_resultText = accept ? QStringLiteral("已加入团队") : QStringLiteral("已拒绝邀请");
        m_resultIsError = false;
    } else {
        m_resultText = r.message().isEmpty() ? QStringLiteral("操作失败") : r.message();
        m_resultIsError = true;
    }
    rebuild();
}

#include "moc_team_invite_confirm_dialog.cpp"
