/*
 * Fills a strip of up to three small labels for a message: send time, role and official mark.
 * BadgeStrip::fill works out the texts, has make create the labels on its first call, then passes
 * each text to show, which hides a label whose text is empty. Later calls reuse the same labels.
 */
#include "presentation/chat/history/message/badge_strip.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/row_label.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/unified_conversation.h"

#include <QHBoxLayout>

namespace {
constexpr int kTimePadX = 4;
constexpr int kTimePadY = 1;
} // namespace

void BadgeStrip::fill(const im::Message &m, const MessageRowContext &ctx)
{
    BizDataProvider *biz = ctx.biz;
    const QString account = shownAccount(m, ctx);
    const QString label = biz ? biz->roleTextFor(account) : QString();
    QString role, official;
    QColor roleFill;
    if (m_own) {
        // For an own message the badge names ctx.ownRole, guest if unset; the provider's text only
        // decides whether it appears.
        const UserRole r = ctx.ownRole.value_or(UserRole::guest);
        if (!label.isEmpty()) {
            role = userRoleLabel(r);
            roleFill = theme::argb(UnifiedConversation::roleColor(r));
        }
        if (r == UserRole::service || r == UserRole::admin)
            official = QStringLiteral("官方");
    } else {
        if (!label.isEmpty()) {
            role = label;
            // A non-empty label came from biz, so biz cannot be null here.
            roleFill = theme::argb(UnifiedConversation::roleColor(biz->roleFor(account)));
        }
        if (biz && biz->isOfficial(m.senderId))
            official = QStringLiteral("官方");
    }
    const auto time = message_format::sendTimeText(m.createTime, QDateTime::fromMSecsSinceEpoch(ctx.nowMs));
    // make creates all three labels together, so testing one is enough.
    if (!m_time)
        make();
    show(m_official, official);
    show(m_time, time.value_or(QString()));
    if (!role.isEmpty())
        m_role->setFill(roleFill);
    show(m_role, role);
}

void BadgeStrip::make()
{
    m_time = new RowLabel(QString(), history_style::kTimeFont, history_style::kNameGrey, m_strip);
    m_time->setContentsMargins(kTimePadX, kTimePadY, kTimePadX, kTimePadY);
    m_time->setObjectName(QStringLiteral("sendTime"));
    m_role = FilledLabel::badge(QString(), 0, m_strip);
    m_role->setObjectName(QStringLiteral("roleBadge"));
    m_official = FilledLabel::badge(QStringLiteral("官方"), history_style::kOfficialGold, m_strip);
    m_official->setObjectName(QStringLiteral("officialBadge"));
    // The two orders mirror each other: time comes first on own messages and last on others.
    const QList<QLabel *> order = m_own ? QList<QLabel *>{m_time, m_role, m_official} : QList<QLabel *>{m_official, m_role, m_time};
    for (QLabel *l : order) {
        l->setVisible(false);
        m_line->addWidget(l);
    }
}

// Unchanged text is not set again, and a label being hidden keeps its old text.
void BadgeStrip::show(QLabel *l, const QString &text)
{
    if (!text.isEmpty() && l->text() != text)
        l->setText(text);
    l->setVisible(!text.isEmpty());
}
