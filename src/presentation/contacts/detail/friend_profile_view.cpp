/*
 * Shows one friend as a centred column and follows changes to the signature. Names, avatar and
 * vanity number come from the FriendItem passed in, while the signature is looked up in the
 * business data and reloaded when that reports the same account as changed. The members are set
 * first, and applyFriend and applySignature then redraw the widgets from them. One event filter
 * turns clicks on the vanity row and the link under the signature into copying and folding.
 */
#include "presentation/contacts/detail/friend_profile_view.h"

#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "service/biz/biz_data_provider.h"
#include "ui/elided_label.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "ui/wrap_anywhere_label.h"
#include "utils/app_constants.h"
#include "utils/clock.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The signature is measured against this width too, in hasMoreLink, so the link is right only
// while the column is laid out at the same width.
constexpr int kColumnWidth = 320;
constexpr int kAvatarSize = 80;
constexpr int kNameSize = 20;
constexpr int kLineSize = 13;
constexpr int kSignSize = 13;
constexpr int kGap = 12;
constexpr int kSendWidth = 200;
constexpr int kSendHeight = 40;
constexpr int kSendRadius = 8;
constexpr int kCopyIconSize = 14;
constexpr int kSignCollapsedLines = 2;

} // namespace

FriendProfileView::FriendProfileView(BizDataProvider *biz, FriendItem friendItem, std::function<void()> onSendMessage,
                                     QWidget *parent)
    : QWidget(parent), m_biz(biz), m_friend(std::move(friendItem)), m_onSendMessage(std::move(onSendMessage))
{
    setObjectName("friendProfileView");
    // Centred between stretches rather than by alignment: an aligned item gets the height of
    // its size hint, so a signature wrapped to more lines than the hint's would be squeezed.
    auto *outer = new QVBoxLayout(this);
    auto *column = new QWidget(this);
    column->setFixedWidth(kColumnWidth);
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(column);
    centre->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kGap);

    m_avatar = new contact_ui::Avatar(kAvatarSize, contact_ui::Avatar::Shape::circle, column);
    col->addWidget(m_avatar, 0, Qt::AlignHCenter);

    // Both names end in an ellipsis when longer than the column.
    const auto elided = [column](int px, quint32 colour, int weight) {
        auto *l = new ElidedLabel(column);
        l->setFont(theme::font(px, weight));
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::cssColor(colour)));
        return l;
    };
    m_name = elided(kNameSize, theme::kTextPrimary, QFont::Bold);
    m_name->setObjectName("friendName");
    m_name->setAlignment(Qt::AlignCenter);
    col->addWidget(m_name);

    m_nickname = elided(kLineSize, contacts_style::kGreyText, QFont::Normal);
    m_nickname->setObjectName("friendNickname");
    m_nickname->setAlignment(Qt::AlignCenter);
    col->addWidget(m_nickname);

    m_vanityRow = new QWidget(column);
    m_vanityRow->setObjectName("vanityRow");
    m_vanityRow->setCursor(Qt::PointingHandCursor);
    // The label and the icon inside leave mouse events unhandled, so a click on either of them
    // travels up to the row and its filter.
    m_vanityRow->installEventFilter(this);
    auto *vr = new QHBoxLayout(m_vanityRow);
    vr->setContentsMargins(0, 0, 0, 0);
    vr->setSpacing(4);
    vr->addStretch();
    m_vanity = contact_ui::plainLabel(QString(), kLineSize, contacts_style::kGreyText, m_vanityRow);
    m_vanity->setObjectName("friendVanity");
    vr->addWidget(m_vanity);
    vr->addWidget(new contact_ui::IconView(contact_ui::Icon::copy, theme::argb(contacts_style::kGreyText), kCopyIconSize, m_vanityRow));
    vr->addStretch();
    col->addWidget(m_vanityRow);

    // Wrapped where a word does not fit, too: a signature without break points (a run of
    // digits) shows whole instead of as one line clipped at both sides.
    m_sign_label = new WrapAnywhereLabel(column);
    m_sign_label->setObjectName("friendSign");
    m_sign_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_sign_label->setFont(theme::font(kSignSize));
    col->addWidget(m_sign_label);

    m_moreLink = contact_ui::plainLabel(QString(), kSignSize, contacts_style::kAccent, column);
    m_moreLink->setObjectName("signMore");
    m_moreLink->setCursor(Qt::PointingHandCursor);
    m_moreLink->setAlignment(Qt::AlignCenter);
    m_moreLink->installEventFilter(this);
    col->addWidget(m_moreLink);

    col->addSpacing(kGap);
    m_send = new QPushButton(QStringLiteral("发消息"), column);
    m_send->setObjectName("sendMessage");
    m_send->setIcon(QIcon());
    m_send->setFixedSize(kSendWidth, kSendHeight);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setFont(theme::font(14));
    m_send->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: %2px; }")
                              .arg(theme::cssColor(theme::kAccent))
                              .arg(kSendRadius).arg(theme::cssColor(theme::kWhite)));
    {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        contact_ui::paintIcon(p, contact_ui::Icon::chat, QRectF(0, 0, 16, 16), theme::argb(theme::kWhite));
        // The painter has to let go of the pixmap before the icon takes its copy.
        p.end();
        m_send->setIcon(QIcon(pm));
    }
    // The callback is read at click time, so one set later through setOnSendMessage works without
    // connecting anew; calling an empty std::function would throw.
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_onSendMessage)
            m_onSendMessage();
    });
    col->addWidget(m_send, 0, Qt::AlignHCenter);

    applyFriend();
    subscribe();
    loadSign();
    // loadSign redraws only when the signature differs from m_sign, which starts without a value,
    // so a friend with no signature gets the placeholder from this call.
    applySignature();
}

// Replaces the listener made for the friend before. The stream carries the id of the changed
// account, which must match the one subscribed for; m_friend is compared as well, so that a report
// for the earlier friend is dropped after a switch.
void FriendProfileView::subscribe()
{
    m_userSub.cancel();
    if (!m_biz)
        return;
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString accid = m_friend.accid;
    m_userSub = m_biz->onUserUpdated().listen([this, alive, accid](const QString &changed) {
        if (alive && changed == accid && m_friend.accid == accid)
            loadSign();
    });
}

void FriendProfileView::setFriend(const FriendItem &friendItem)
{
    // Compared before m_friend is overwritten. For the same account the subscription, the
    // signature and its unfolded state stay as they are.
    const bool otherAccount = friendItem.accid != m_friend.accid;
    m_friend = friendItem;
    applyFriend();
    if (otherAccount) {
        m_expanded = false;
        subscribe();
        loadSign();
        // Needed even after loadSign: if both friends have the signature "hi", loadSign sees no
        // change and the label would keep the unfolded state of the friend before.
        applySignature();
    }
}

void FriendProfileView::applyFriend()
{
    const QString avatar = m_friend.avatar.value_or(QString());
    m_avatar->setLetter(contact_ui::firstLetter(m_friend.nickname, true));
    // An empty path is passed on as empty instead of being made into a full address, which keeps
    // Avatar on its letter.
    m_avatar->setImageUrl(avatar.isEmpty() ? QString() : AppConstants::fullUrl(avatar));
    m_name->setText(utils::shownName(m_friend.displayName()));
    m_nickname->setVisible(!m_friend.alias.isEmpty());
    m_nickname->setText(QStringLiteral("昵称: ") + utils::isolatedName(m_friend.nickname));
    m_vanityRow->setVisible(m_friend.vanityNumber > 0);
    m_vanity->setText(QStringLiteral("璞梭号: ") + QString::number(m_friend.vanityNumber));
}

// No provider or an unknown user leaves sign without a value, which applySignature treats like an
// empty text. The comparison spares a redraw when an update touched other data of the user.
void FriendProfileView::loadSign()
{
    std::optional<QString> sign;
    if (m_biz) {
        if (const auto user = m_biz->getUser(m_friend.accid))
            sign = user->displaySign();
    }
    if (sign != m_sign) {
        m_sign = sign;
        applySignature();
    }
}

// Measures with the font the label has now, so applySignature sets the upright font before asking.
bool FriendProfileView::hasMoreLink() const
{
    if (!m_sign || m_sign->isEmpty())
        return false;
    return contact_ui::exceedsOneLine(*m_sign, m_sign_label->font(), kColumnWidth);
}

// Sets font, colour, line limit and text on each run, because the label switches between the
// italic placeholder and a real signature and would keep leftovers of the other. A limit of 0 goes
// with text shown whole, 2 with a folded signature.
void FriendProfileView::applySignature()
{
    const bool none = !m_sign || m_sign->isEmpty();
    QFont f = theme::font(kSignSize);
    f.setItalic(none);
    m_sign_label->setFont(f);
    m_sign_label->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme::cssColor(none ? theme::kGrey : theme::kTextSecondary)));
    if (none) {
        m_sign_label->setMaximumLineCount(0);
        m_sign_label->setText(QStringLiteral("暂无签名"));
        m_moreLink->hide();
        return;
    }
    m_sign_label->setMaximumLineCount(m_expanded ? 0 : kSignCollapsedLines);
    m_sign_label->setText(*m_sign);
    m_moreLink->setVisible(hasMoreLink());
    m_moreLink->setText(m_expanded ? QStringLiteral("收起") : QStringLiteral("更多"));
}

void FriendProfileView::toggleSignature()
{
    m_expanded = !m_expanded;
    applySignature();
}

void FriendProfileView::copyVanityNumber()
{
    if (m_friend.vanityNumber <= 0)
        return;
    QGuiApplication::clipboard()->setText(QString::number(m_friend.vanityNumber));
    const qint64 now = utils::Clock::instance().nowMs();
    // Only the notice is held back, not the copying. The stamp moves only when a notice is shown,
    // so quick clicks do not push the next one back: after a notice at 0 ms, a copy at 30000 stays
    // silent and one at 30001 shows it again.
    if (m_lastCopyNoticeMs && now - *m_lastCopyNoticeMs <= kCopyNoticeThrottleMs)
        return;
    m_lastCopyNoticeMs = now;
    utils::showNotice(this, QStringLiteral("已复制"));
}

// Acts when the left button is released and returns true, which keeps the event from going
// further; other events are passed to QWidget.
bool FriendProfileView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton) {
            if (watched == m_vanityRow) {
                copyVanityNumber();
                return true;
            }
            if (watched == m_moreLink) {
                toggleSignature();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_friend_profile_view.cpp"
