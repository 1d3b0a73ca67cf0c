#include "presentation/contacts/dialogs/group_invite_confirm_dialog.h"

#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/invite_badge.h"
#include "presentation/profile/profile_services.h"
#include "ui/busy_button.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
constexpr int kNameSize = 16;
constexpr int kLineSize = 12;
constexpr int kGap = 12;
constexpr int kSmallGap = 6;
constexpr int kButtonRadius = 12;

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

GroupInviteConfirmDialog::GroupInviteConfirmDialog(QString tid, QString groupName, QString groupAvatar,
                                                   int memberCount, QString inviterName, QWidget *parent)
    : BaseDialog(BaseDialog::Options{QStringLiteral("群聊邀请"), kWidth, true, QMargins(24, 24, 24, 24)}, parent),
      m_tid(std::move(tid))
{
    setObjectName("groupInviteConfirmDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_badge = new InviteBadge(ProfileGlyph::group, body);
    m_badge->setPictureUrl(groupAvatar);
    col->addWidget(m_badge, 0, Qt::AlignHCenter);
    col->addSpacing(kGap);
    col->addWidget(centred(utils::shownName(groupName), kNameSize, QFont::Bold, theme::kTextPrimary, body, "groupInviteName"));
    col->addSpacing(kSmallGap);
    col->addWidget(centred(QString::number(memberCount) + QStringLiteral("人 · ") + utils::isolatedName(inviterName)
                               + QStringLiteral(" 邀请你加入"),
                           kLineSize, QFont::Normal, contacts_style::kFaintText, body, "groupInviteLine"));
    col->addSpacing(kGap * 2);

    m_result = centred(QString(), 14, QFont::Normal, contacts_style::kSuccess, body, "groupInviteResult");
    col->addWidget(m_result);
    m_button = new BusyButton(QStringLiteral("加入群聊"), Qt::white, body);
    m_button->setObjectName("groupInviteJoin");
    m_button->setFixedHeight(kButtonHeight);
    m_button->setFont(theme::font(15, QFont::Medium));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: %2px; }")
                                .arg(theme::cssColor(contacts_style::kAccent))
                                .arg(kButtonRadius));
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_submitting)
            utils::fireAndForget("GroupInviteConfirmDialog", [this] { return apply(); });
    });
    col->addWidget(m_button);
    setBody(body);
    rebuild();
}

GroupInviteConfirmDialog *GroupInviteConfirmDialog::open(QWidget *context, QString tid, QString groupName,
                                                         QString groupAvatar, int memberCount, QString inviterName)
{
    auto *dlg = new GroupInviteConfirmDialog(std::move(tid), std::move(groupName), std::move(groupAvatar), memberCount,
                                             std::move(inviterName), context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->QDialog::open();
    return dlg;
}

void GroupInviteConfirmDialog::rebuild()
{
    m_result->setVisible(m_resultText.has_value());
    m_result->setText(m_resultText.value_or(QString()));
    m_result->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme::cssColor(m_resultIsError ? contacts_style::kFailure : contacts_style::kSuccess)));
    m_button->setVisible(!m_resultText.has_value());
    m_button->setBusy(m_submitting);
}

QCoro::Task<> GroupInviteConfirmDialog::apply()
{
    if (m_submitting)
        co_return;
    const utils::LifetimeGuard alive = utils::guard(this);
    m_submitting = true;
    rebuild();
    auto request = ProfileServices::current().applyToJoin(m_tid);
    const Result<Unit> r = co_await request;
    if (!alive)
        co_return;
    m_submitting = false;
    if (r.isSuccess()) {
        m_resultText = QStringLiteral("申请已提交，等待审批");
        m_resultIsError = false;
    } else {
        m_resultText = r.message().isEmpty() ? QStringLiteral("操作失败") : r.message();
        m_resultIsError = true;
    }
    rebuild();
}

#include "moc_group_invite_confirm_dialog.cpp"
