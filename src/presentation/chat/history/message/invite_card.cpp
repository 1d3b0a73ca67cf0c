/*
 * Builds a fixed-width card with an avatar tile, a title and subtitle, a divider, a text and a
 * link line, and runs one callback when it is clicked. The constructor lays everything out once;
 * afterwards the avatar load fills m_image and asks m_icon to repaint. The card draws its own
 * frame in paintEvent, while the tile is drawn from an event filter on m_icon, which spares a
 * separate widget class.
 */
#include "presentation/chat/history/message/invite_card.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/elided_text.h"
#include "presentation/chat/history/message/message_media.h"
#include "presentation/chat/history/message/row_label.h"
#include "ui/pexo_app_glyphs.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int kTitleFont = 14;
constexpr int kSubtitleFont = 11;
constexpr int kTextFont = 12;
} // namespace

InviteCard::InviteCard(const QString &title, const QString &subtitle, const QString &text, std::optional<QString> avatar,
                       std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("inviteCard"));
    setFixedWidth(history_style::kCardWidth);
    setCursor(Qt::PointingHandCursor);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(0);
    auto *top = new QHBoxLayout();
    top->setSpacing(10);
    m_avatar = avatar;
    m_icon = new QWidget(this);
    m_icon->setFixedSize(40, 40);
    // Routes the tile's paint events to eventFilter, which does the drawing in its place.
    m_icon->installEventFilter(this);
    if (avatar && !avatar->isEmpty()) {
        message_media::loadImage(*avatar, this, [this](QImage img) {
            // A null image may be stored as it is: the paint code then keeps showing the
            // placeholder.
            m_image = img;
            m_icon->update();
        });
    }
    top->addWidget(m_icon);
    auto *names = new QVBoxLayout();
    names->setSpacing(2);
    // Created empty so that its own font can measure the title in the next step.
    auto *t = new RowLabel(QString(), kTitleFont, theme::kTextPrimary, this, QFont::Medium);
    // The space left for the title is the card width less 24 for the two side margins and 50 for
    // the 40 wide tile plus the gap of 10. These figures must follow the margins, spacing and tile
    // size set above. The card's width is fixed, so eliding once is enough.
    t->setText(QFontMetrics(t->font()).elidedText(title, Qt::ElideRight, history_style::kCardWidth - 24 - 50));
    names->addWidget(t);
    names->addWidget(new RowLabel(subtitle, kSubtitleFont, theme::kGrey, this));
    top->addLayout(names, 1);
    v->addLayout(top);
    v->addSpacing(10);
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    // Its own role: inside the list's viewport the inherited background role is Base.
    divider->setBackgroundRole(QPalette::Window);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, theme::argb(history_style::kCardDivider));
    divider->setPalette(line);
    v->addWidget(divider);
    v->addSpacing(9);
    v->addWidget(new ElidedText(text, 2, theme::font(kTextFont), theme::argb(history_style::kCardText), this));
    v->addSpacing(8);
    v->addWidget(new RowLabel(QStringLiteral("查看详情 >"), kTextFont, history_style::kCardLink, this), 0, Qt::AlignRight);
}

void InviteCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::argb(history_style::kCardBorder), 1));
    p.setBrush(theme::argb(theme::kWhite));
    // Moved in by half a pixel, because a 1 wide pen is centred on the path; on the bare rectangle
    // half of the border would fall outside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), history_style::kCardRadius, history_style::kCardRadius);
}
bool InviteCard::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_icon && e->type() == QEvent::Paint) {
        QPainter p(m_icon);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(m_icon->rect(), 6, 6);
        p.setClipPath(clip);
        if (!m_image.isNull()) {
            p.drawImage(m_icon->rect(), m_image.scaled(40, 40, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        } else {
            p.fillRect(m_icon->rect(), theme::argb(theme::kAccent));
            // The glyph is centred in the tile: 9 + 22 + 9 = 40.
            paintGlyph(p, Glyph::people, QRectF(9, 9, 22, 22), theme::argb(theme::kWhite));
        }
        // Marks the paint event as handled, so m_icon's own paintEvent does not run.
        return true;
    }
    return QWidget::eventFilter(o, e);
}
// Releasing outside the card cancels the tap. Clicks on m_icon arrive here too, since a plain
// QWidget ignores mouse events and they pass to its parent.
void InviteCard::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
}
