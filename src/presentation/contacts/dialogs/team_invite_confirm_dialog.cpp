/*
 * Shows one of three things under the names: the dots while the invitation's status is asked for,
 * the two buttons while it can be answered, or a line with the outcome. The constructor starts
 * checkStatus(), whose reply clears m_checking and sets m_inviteStatus. A click on either button
 * runs handle(), which goes through the base's submit(). After each step rebuild() derives what is
 * visible from these fields and the stored result.
 */
#include "presentation/contacts/dialogs/team_invite_confirm_dialog.h"

#include "presentation/contacts/contacts_style.h"
#include "presentation/profile/profile_services.h"
#include "ui/busy_button.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
constexpr int kButtonGap = 12;
constexpr int kButtonRadius = 12;
constexpr qreal kSpinnerDot = 8;
constexpr qreal kSpinnerGap = 4;
} // namespace

TeamInviteConfirmDialog::TeamInviteConfirmDialog(qint64 inviteId, QString teamName, QString ownerName,
                                                 QWidget *parent)
    : InviteConfirmDialog(Texts{QStringLiteral("团队邀请"), QStringLiteral("teamInvite"), teamName,
                                utils::isolatedName(ownerName) + QStringLiteral(" 邀请你加入商家团队")},
                          ProfileGlyph::people, parent),
      m_inviteId(inviteId)
{
    setObjectName("teamInviteConfirmDialog");
    m_spinner = new DotLoading(kSpinnerDot, kSpinnerGap, theme::argb(contacts_style::kAccent), body());
    column()->addWidget(m_spinner, 0, Qt::AlignHCenter);

    m_buttons = new QWidget(body());
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kButtonGap);
    m_refuse = new QPushButton(QStringLiteral("拒绝"), m_buttons);
    m_refuse->setObjectName("teamInviteRefuse");
    m_refuse->setCursor(Qt::PointingHandCursor);
    m_refuse->setFixedHeight(kButtonHeight);
    m_refuse->setFont(theme::font(15));
    // The values go to the markers by number: %1 and %2 from the first arg(), then the radius, the
    // disabled text colour and the background.
    m_refuse->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %5; border: 1px solid %2;"
                                           " border-radius: %3px; } QPushButton:disabled { color: %4; }")
                                .arg(theme::cssColor(theme::kTextSecondary), theme::cssColor(theme::kBorderLight))
                                .arg(kButtonRadius)
                                .arg(theme::cssColor(theme::kTextHint)).arg(theme::cssColor(theme::kWhite)));
    m_join = makeJoinButton(QStringLiteral("加入团队"), m_buttons, [this] {
        utils::fireAndForget("TeamInviteConfirmDialog", [this] { return handle(true); });
    });
    row->addWidget(m_refuse, 1);
    row->addWidget(m_join, 1);
    column()->addWidget(m_buttons);

    // The join button has the same test built in by makeJoinButton(); here it has to be made by
    // hand.
    connect(m_refuse, &QPushButton::clicked, this, [this] {
        if (!isSubmitting())
            utils::fireAndForget("TeamInviteConfirmDialog", [this] { return handle(false); });
    });
    // Shows the dots before the status request begins, since m_checking starts true.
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

// Any known status other than joined or refused leaves the invitation open, so a status of 0 shows
// the buttons. Once a result is stored they stay hidden, after a failure too.
bool TeamInviteConfirmDialog::showsButtons() const
{
    return !m_checking && !resultText() && m_inviteStatus && *m_inviteStatus != kJoined
           && *m_inviteStatus != kRefused;
}

// The user's own answer outranks the status, which handle() does not update: after joining, the
// text is the one given to submit(). This is empty exactly when the dots or the buttons show, so
// it must agree with showsButtons().
QString TeamInviteConfirmDialog::outcomeText() const
{
    if (m_checking)
        return {};
    if (resultText())
        return *resultText();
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
    // Follows the order of outcomeText(), so that colour and text speak of the same case. During
    // the check the failure colour is picked, but the empty text keeps the line hidden.
    quint32 color = contacts_style::kSuccess;
    if (resultText())
        color = resultColor();
    else if (!m_inviteStatus)
        color = contacts_style::kFailure;
    else if (*m_inviteStatus == kRefused)
        color = contacts_style::kFaintText;
    showOutcome(outcomeText(), color);
    m_buttons->setVisible(showsButtons());
    m_refuse->setEnabled(!isSubmitting());
    m_join->setBusy(isSubmitting());
}

QCoro::Task<> TeamInviteConfirmDialog::checkStatus()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    auto request = ProfileServices::current().getTeamInviteStatus(m_inviteId);
    const Result<int> r = co_await request;
    if (!alive)
        co_return;
    m_checking = false;
    // A failed request leaves the status empty, which outcomeText() words in the same way as an
    // invitation that is no longer valid.
    m_inviteStatus = r.isSuccess() ? std::optional<int>(r.data()) : std::nullopt;
    rebuild();
}

QCoro::Task<> TeamInviteConfirmDialog::handle(bool accept)
{
    // The id is copied so that the request does not reach back into the dialog.
    const qint64 id = m_inviteId;
    const QString done = accept ? QStringLiteral("已加入团队") : QStringLiteral("已拒绝邀请");
    co_await submit([id, accept] { return ProfileServices::current().handleTeamInvite(id, accept); }, done);
}

#include "moc_team_invite_confirm_dialog.cpp"
