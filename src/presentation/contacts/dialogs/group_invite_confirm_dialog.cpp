/*
 * Builds the group invitation on top of InviteConfirmDialog, adding the group's picture and one
 * join button. A click runs apply(), which hands the request to the base's submit(). submit()
 * calls rebuild() when the request starts and again when it ends, and there the button turns busy
 * and then gives way to the outcome.
 */
#include "presentation/contacts/dialogs/group_invite_confirm_dialog.h"

#include "presentation/contacts/dialogs/invite_badge.h"
#include "presentation/profile/profile_services.h"
#include "ui/busy_button.h"
#include "utils/bloc.h"
#include "utils/shown_text.h"

#include <QVBoxLayout>

GroupInviteConfirmDialog::GroupInviteConfirmDialog(QString tid, QString groupName, QString groupAvatar,
                                                   int memberCount, QString inviterName, QWidget *parent)
    : InviteConfirmDialog(Texts{QStringLiteral("群聊邀请"), QStringLiteral("groupInvite"), groupName,
                                QString::number(memberCount) + QStringLiteral("人 · ") + utils::isolatedName(inviterName)
                                    + QStringLiteral(" 邀请你加入")},
                          ProfileGlyph::group, parent),
      m_tid(std::move(tid))
{
    setObjectName("groupInviteConfirmDialog");
    badge()->setPictureUrl(groupAvatar);
    m_button = makeJoinButton(QStringLiteral("加入群聊"), body(), [this] {
        utils::fireAndForget("GroupInviteConfirmDialog", [this] { return apply(); });
    });
    column()->addWidget(m_button);
    // rebuild() uses m_button, so it can run only once the button exists.
    rebuild();
}

GroupInviteConfirmDialog *GroupInviteConfirmDialog::open(QWidget *context, QString tid, QString groupName,
                                                         QString groupAvatar, int memberCount, QString inviterName)
{
    auto *dlg = new GroupInviteConfirmDialog(std::move(tid), std::move(groupName), std::move(groupAvatar), memberCount,
                                             std::move(inviterName), context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified, because the static open() of this class hides QDialog::open().
    dlg->QDialog::open();
    return dlg;
}

void GroupInviteConfirmDialog::rebuild()
{
    showOutcome(resultText().value_or(QString()), resultColor());
    // No second try from this dialog, after a failure too.
    m_button->setVisible(!resultText().has_value());
    m_button->setBusy(isSubmitting());
}

QCoro::Task<> GroupInviteConfirmDialog::apply()
{
    // The request carries its own copy of the id and so needs nothing from the dialog while it
    // runs. Success means the application was filed and awaits approval, not that the user is a
    // member.
    const QString tid = m_tid;
    co_await submit([tid] { return ProfileServices::current().applyToJoin(tid); }, QStringLiteral("申请已提交，等待审批"));
}

#include "moc_group_invite_confirm_dialog.cpp"
