/*
 * Builds a group's card once in the constructor, then updates just two parts of it: the role chip
 * and the foldable announcement. The role starts as loading; the constructor subscribes to group
 * updates and then starts a forced reload. Each update for this group leads through onChanged(),
 * which reads the role from the provider's cache, to renderRole(). The announcement text never
 * changes after construction, and toggling only switches between its full and its shortened form.
 */
#include "presentation/contacts/dialogs/group_detail_dialog.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/dialog_awaiter.h"
#include "service/biz/biz_data_provider.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kAreaWidth = 360;
constexpr int kAreaMargin = 32;
constexpr int kAvatarSize = 80;
constexpr int kAvatarRadius = 4;
constexpr int kNameSize = 18;
constexpr int kGap = 16;
constexpr int kChipGap = 24;
constexpr int kChipHeight = 22;
constexpr int kChipRadius = 4;
constexpr int kChipPadH = 12;
constexpr int kChipText = 12;
constexpr int kChipSpinner = 14;
constexpr int kSendWidth = 200;
constexpr int kSendHeight = 40;
constexpr int kSendRadius = 8;
constexpr int kAnnouncementLines = 2;

} // namespace

GroupDetailDialog::GroupDetailDialog(ContactServices &services, GroupProfileData group, std::function<void()> onSendMessage, QWidget *parent)
    : BaseDialog(Options{std::nullopt, kWidth, true, QMargins(24, 24, 24, 24)}, parent), m_group(std::move(group)),
      m_onSendMessage(std::move(onSendMessage)), m_biz(services.biz)
{
    setObjectName("groupDetailDialog");
    auto *body = new QWidget;
    auto *outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *area = new QWidget(body);
    // The dialog's 24 px side margins leave 400 - 48 = 352 px, so the minimum picks 352 here and
    // not kAreaWidth's 360.
    area->setFixedWidth(std::min(kAreaWidth, kWidth - 48));
    outer->addWidget(area, 0, Qt::AlignHCenter);
    auto *col = new QVBoxLayout(area);
    col->setContentsMargins(0, kAreaMargin / 2, 0, kAreaMargin / 2);
    col->setSpacing(0);

    auto *avatar = new contact_ui::Avatar(kAvatarSize, contact_ui::Avatar::Shape::rounded, area);
    avatar->setObjectName("groupAvatar");
    avatar->setCornerRadius(kAvatarRadius);
    avatar->setColors(theme::argb(contacts_style::kAvatarFillLight), theme::argb(contacts_style::kTagGrey));
    avatar->setLetter(contact_ui::firstLetter(m_group.name, true));
    // The letter is set in either case; an image is requested only when the group has an avatar
    // path.
    if (!m_group.avatar.isEmpty())
        avatar->setImageUrl(AppConstants::fullUrl(m_group.avatar));
    col->addWidget(avatar, 0, Qt::AlignHCenter);
    col->addSpacing(kGap);

    auto *name = contact_ui::plainLabel(utils::shownName(m_group.name), kNameSize, theme::kTextPrimary, area, QFont::Bold);
    name->setObjectName("groupName");
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    col->addWidget(name);
    col->addSpacing(kGap);

    // In this branch m_announcement and m_more stay null, which renderAnnouncement() checks for.
    if (m_group.announcement.isEmpty()) {
        auto *none = contact_ui::plainLabel(QStringLiteral("暂无公告"), 13, theme::kGrey, area);
        none->setObjectName("noAnnouncement");
        QFont f = none->font();
        f.setItalic(true);
        none->setFont(f);
        none->setAlignment(Qt::AlignCenter);
        col->addWidget(none);
    } else {
        auto *caption = contact_ui::plainLabel(QStringLiteral("群公告"), 12, contacts_style::kGreyText, area, QFont::Bold);
        caption->setObjectName("announcementCaption");
        col->addWidget(caption);
        col->addSpacing(4);
        m_announcement = new QLabel(area);
        m_announcement->setObjectName("announcement");
        // The announcement is free text, so plain format keeps any markup in it from being
        // interpreted as rich text.
        m_announcement->setTextFormat(Qt::PlainText);
        m_announcement->setWordWrap(true);
        m_announcement->setFont(theme::font(13));
        m_announcement->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(theme::kTextSecondary)));
        col->addWidget(m_announcement);
        if (hasMoreButton()) {
            m_more = new QPushButton(area);
            m_more->setObjectName("announcementMore");
            m_more->setFlat(true);
            m_more->setCursor(Qt::PointingHandCursor);
            m_more->setFont(theme::font(12));
            m_more->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                                      .arg(theme::cssColor(theme::kAccent)));
            connect(m_more, &QPushButton::clicked, this, &GroupDetailDialog::toggleAnnouncement);
            col->addWidget(m_more, 0, Qt::AlignLeft);
        }
        // Runs after the button has been created, because it also sets the button's caption.
        renderAnnouncement();
    }
    col->addSpacing(kGap);

    // Holds both the spinner and the role label; renderRole() shows one of them at a time.
    m_chip = new QWidget(area);
    m_chip->setObjectName("roleChip");
    m_chip->setFixedHeight(kChipHeight);
    // Has the widget draw its background through the style, so that the sheets set in renderRole()
    // supply the chip's fill.
    m_chip->setAttribute(Qt::WA_StyledBackground);
    auto *cl = new QHBoxLayout(m_chip);
    cl->setContentsMargins(kChipPadH, 0, kChipPadH, 0);
    m_chipSpinner = new Spinner(kChipSpinner, theme::argb(theme::kGrey), m_chip);
    cl->addWidget(m_chipSpinner);
    m_chipLabel = new QLabel(m_chip);
    m_chipLabel->setObjectName("roleText");
    m_chipLabel->setTextFormat(Qt::PlainText);
    m_chipLabel->setFont(theme::font(kChipText, QFont::Bold));
    cl->addWidget(m_chipLabel);
    col->addWidget(m_chip, 0, Qt::AlignHCenter);
    col->addSpacing(kChipGap);

    auto *send = new QPushButton(QStringLiteral("发消息"), area);
    send->setObjectName("sendMessage");
    send->setFixedSize(kSendWidth, kSendHeight);
    send->setCursor(Qt::PointingHandCursor);
    send->setFont(theme::font(14));
    // Each arg() fills the lowest-numbered placeholder left, whatever its place in the text: the
    // accent goes to %1, the radius to %2 and white to %3, though %3 comes first in the string.
    send->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: %2px; }")
                            .arg(theme::cssColor(theme::kAccent))
                            .arg(kSendRadius).arg(theme::cssColor(theme::kWhite)));
    {
        QPixmap pm(16, 16);
        // A new QPixmap has undefined content, so it is cleared before the icon is painted on it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        contact_ui::paintIcon(p, contact_ui::Icon::chat, QRectF(0, 0, 16, 16), theme::argb(theme::kWhite));
        // Painting must end before the pixmap is copied into the icon, as a pixmap should not be
        // copied while a painter is active on it.
        p.end();
        send->setIcon(QIcon(pm));
    }
    connect(send, &QPushButton::clicked, this, &GroupDetailDialog::sendMessage);
    col->addWidget(send, 0, Qt::AlignHCenter);
    setBody(body);
    // m_role is still loading here, so this first call shows the spinner on a transparent chip.
    renderRole();

    if (m_biz) {
        const utils::LifetimeGuard alive = utils::guard(this);
        // Subscribes before the reload below starts, so that its update cannot be missed. The
        // guard is tested before the dialog is touched.
        m_sub = m_biz->onGroupUpdated().listen([this, alive](const QString &tid) {
            if (alive)
                onChanged(tid);
        });
        // The task captures the provider and the id instead of this, so the reload does not depend
        // on the dialog staying open. Its result is not used here; the role arrives through the
        // subscription.
        BizDataProvider *biz = m_biz;
        const QString tid = m_group.tid;
        utils::fireAndForget("GroupDetailDialog", [biz, tid]() -> QCoro::Task<> { co_await biz->loadGroup(tid, true); });
    }
}

QCoro::Task<> GroupDetailDialog::present(ContactServices &services, QWidget *context, GroupProfileData group, std::function<void()> onSendMessage)
{
    // openAndWait() makes the dialog delete itself on close, so this pointer must not be used
    // after the co_await.
    auto *dialog = new GroupDetailDialog(services, std::move(group), std::move(onSendMessage), context);
    co_await contact_dialogs::openAndWait(dialog);
}

void GroupDetailDialog::onChanged(const QString &tid)
{
    // The stream reports updates of other groups too; those must not change this card's role.
    if (tid != m_group.tid || !m_biz)
        return;
    const auto cached = m_biz->getGroup(tid);
    // With nothing cached, the role shown so far is kept.
    if (!cached)
        return;
    const auto &profile = cached->profile;
    // Owner is tested first, so a profile with both flags set counts as owner. A cached group
    // without a profile counts as a plain member, which also ends the loading state.
    m_role = profile && profile->isOwner ? Role::owner : profile && profile->isAdmin ? Role::admin : Role::member;
    renderRole();
}

QString GroupDetailDialog::roleText() const
{
    // Has no default label, so a compiler that warns about unhandled enumerators will point here
    // when a Role is added. The loading state yields an empty string.
    switch (m_role) {
    case Role::owner:
        return QStringLiteral("群角色: 群主");
    case Role::admin:
        return QStringLiteral("群角色: 管理员");
    case Role::member:
        return QStringLiteral("群角色: 成员");
    case Role::loading:
        break;
    }
    return QString();
}

void GroupDetailDialog::renderRole()
{
    const bool loading = m_role == Role::loading;
    m_chipSpinner->setVisible(loading);
    m_chipLabel->setVisible(!loading);
    if (loading) {
        // The id selector limits the rule to the chip, so the label and spinner inside it do not
        // inherit the background.
        m_chip->setStyleSheet(QStringLiteral("#roleChip { background: transparent; }"));
        return;
    }
    const quint32 color = m_role == Role::owner ? contacts_style::kOwner : m_role == Role::admin ? contacts_style::kAccent : contacts_style::kGreyText;
    QColor bg = theme::argb(color);
    // The fill is the text colour at 10 percent opacity. It has to be written out as HexArgb
    // below, since the default name() format drops alpha and would give a solid chip.
    bg.setAlphaF(0.1f);
    m_chip->setStyleSheet(QStringLiteral("#roleChip { background: %1; border-radius: %2px; }")
                              .arg(bg.name(QColor::HexArgb))
                              .arg(kChipRadius));
    m_chipLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::cssColor(color)));
    m_chipLabel->setText(roleText());
}

bool GroupDetailDialog::hasMoreButton() const
{
    // Strictly greater: 50 characters get no button, 51 do. size() counts UTF-16 units, so an
    // emoji outside the basic plane counts as two.
    return m_group.announcement.size() > kAnnouncementFoldChars;
}

void GroupDetailDialog::toggleAnnouncement()
{
    m_expanded = !m_expanded;
    renderAnnouncement();
}

void GroupDetailDialog::renderAnnouncement()
{
    if (!m_announcement)
        return;
    // Shortening needs a pixel width. If the parent has none, this falls back to the constructor's
    // formula, which gives 352; keep the two in step.
    const int width = m_announcement->parentWidget()->width() > 0 ? m_announcement->parentWidget()->width()
                                                                   : std::min(kAreaWidth, kWidth - 48);
    m_announcement->setText(m_expanded ? m_group.announcement
                                       : contact_ui::elideToLines(m_group.announcement, m_announcement->font(), width,
                                                                  kAnnouncementLines));
    // The caption names what the next click does, not the current state.
    if (m_more)
        m_more->setText(m_expanded ? QStringLiteral("收起") : QStringLiteral("更多"));
}

void GroupDetailDialog::sendMessage()
{
    // Calling an empty std::function throws, hence the test. The dialog does not close itself
    // here; that is left to the callback.
    if (m_onSendMessage)
        m_onSendMessage();
}

#include "moc_group_detail_dialog.cpp"
