#include "presentation/home/home_rail.h"

#include "presentation/home/home_style.h"
#include "service/media/media_loader.h"

#include "presentation/home/home_unread.h"
#include "ui/layer_tip.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// The rail's buttons sit at the bottom edge of the window: their tooltips go above them,
// centred, drawn in the window.
bool showToolTipAbove(QWidget *w)
{
    return ui::LayerTip::showAbove(w);
}
constexpr int kTabIcon = 26;
constexpr int kTabLabelGap = 2;
constexpr int kTabLabelSize = 10;
constexpr int kBadgeInset = 6;
constexpr int kBadgeDot = 8;
constexpr int kPillMin = 16;
constexpr int kPillRadius = 8;
constexpr int kPillPadH = 4;
constexpr int kPillPadV = 1;
constexpr int kPillText = 10;
constexpr int kSwitchSize = 24;
constexpr int kSwitchGlyph = 20;
constexpr int kMuteBarW = 20;
constexpr int kMuteBarH = 2;
constexpr qreal kMuteBarAngle = -0.785;
constexpr int kSettingsSize = 24;
constexpr int kUpdateDot = 8;
constexpr int kUpdateDotInset = 8;
constexpr int kAvatarInitialSize = 32;
// Decoded at twice the shown size for high-density screens.
constexpr int kAvatarScale = 2;
// The focus ring: around the small controls, clear of them; inside the tab items, around the
// icon and label.
constexpr int kRingGap = 4;
constexpr int kTabRingInsetH = 6;
constexpr int kRingRadius = 8;

// The rail repaints where the ring around a small control comes and goes.
void repaintRingOf(QWidget *control)
{
    if (QWidget *rail = control->parentWidget())
        rail->update(control->geometry().adjusted(-kRingGap - 2, -kRingGap - 2, kRingGap + 2, kRingGap + 2));
}
} // namespace

QRectF ringOutside(const QWidget *control)
{
    if (!control->hasFocus())
        return {};
    return QRectF(control->geometry()).adjusted(-kRingGap, -kRingGap, kRingGap, kRingGap);
}

HomeAvatarView::HomeAvatarView(QWidget *parent) : KeyControl(parent)
{
    setObjectName("ownAvatar");
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusRingDrawnOutside();
}

void HomeAvatarView::setAvatar(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    m_image = QPixmap();
    const QUrl u(url);
    // Only web addresses are fetched.
    if (!url.isEmpty() && MediaLoader::isFetchable(u)) {
        const QSize shown(kSize * kAvatarScale, kSize * kAvatarScale);
        MediaLoader::instance().requestImage(u, shown, this, [this, url](const QImage &img) {
            if (m_url != url || img.isNull())
                return;
            m_image = QPixmap::fromImage(img);
            update();
        });
    }
    update();
}

void HomeAvatarView::setNameInitial(const QString &initial)
{
    m_initial = initial;
    update();
}

void HomeAvatarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF inner = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (!m_url.isEmpty() && !m_image.isNull()) {
        QPainterPath clip;
        clip.addEllipse(inner);
        p.save();
        p.setClipPath(clip);
        p.drawPixmap(inner.toRect(), m_image.scaled(inner.size().toSize() * 2, Qt::KeepAspectRatioByExpanding,
                                                    Qt::SmoothTransformation));
        p.restore();
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::argb(home_style::kInitialFill));
        p.drawEllipse(inner);
        if (m_url.isEmpty()) {
            p.setPen(theme::argb(home_style::kInitialText));
            p.setFont(theme::font(kAvatarInitialSize));
            p.drawText(inner, Qt::AlignCenter, m_initial);
        }
    }
    p.setPen(QPen(theme::argb(theme::kWhite), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void HomeAvatarView::focusInEvent(QFocusEvent *ev)
{
    KeyControl::focusInEvent(ev);
    repaintRingOf(this);
}

void HomeAvatarView::focusOutEvent(QFocusEvent *ev)
{
    KeyControl::focusOutEvent(ev);
    repaintRingOf(this);
}


HomeTabItem::HomeTabItem(HomeTabType tab, QString label, Glyph glyph, QWidget *parent)
    : KeyControl(parent), m_tab(tab), m_label(std::move(label)), m_glyph(glyph)
{
    setObjectName(QStringLiteral("tab_%1").arg(int(tab)));
    setAccessibleName(m_label);
    setFocusRing(kRingRadius, theme::argb(home_style::kFocusMark), QMarginsF(kTabRingInsetH, 0, kTabRingInsetH, 0));
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    // Its paint fills its whole rect: the rail and the page under it are not painted again for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void HomeTabItem::apply(bool active, int count)
{
    if (m_active == active && m_count == count)
        return;
    const QString shown = badge();
    const bool wasActive = m_active;
    m_active = active;
    m_count = count;
    // A count that moves within what the badge shows ("99+", the contacts' dot) draws nothing new:
    // every message into an open chat raises the count and clears it again.
    if (wasActive != m_active || shown != badge())
        update();
}

QString HomeTabItem::badge() const
{
    if (m_count <= 0)
        return {};
    return m_tab == HomeTabType::contact ? QStringLiteral("dot") : homeBadgeText(m_count);
}

void HomeTabItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::argb(home_style::kRail));
    const QColor c = theme::argb(m_active ? home_style::kActive : home_style::kInactive);
    p.setFont(theme::font(kTabLabelSize));
    const int labelH = p.fontMetrics().height();
    const int total = kTabIcon + kTabLabelGap + labelH;
    const int top = (height() - total) / 2;
    paintGlyph(p, m_glyph, QRectF((width() - kTabIcon) / 2.0, top, kTabIcon, kTabIcon), c);
    p.setPen(c);
    p.drawText(QRect(0, top + kTabIcon + kTabLabelGap, width(), labelH), Qt::AlignCenter, m_label);

    const QString b = badge();
    if (b.isEmpty())
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(theme::argb(home_style::kBadge));
    if (b == QLatin1String("dot")) {
        p.drawEllipse(QRectF(width() - kBadgeInset - kBadgeDot, kBadgeInset, kBadgeDot, kBadgeDot));
        return;
    }
    QFont f = theme::font(kPillText, QFont::Medium);
    p.setFont(f);
    const int textW = p.fontMetrics().horizontalAdvance(b);
    const int w = std::max(kPillMin, textW + 2 * kPillPadH);
    const int h = std::max(kPillMin, p.fontMetrics().height() + 2 * kPillPadV);
    const QRectF pill(width() - kBadgeInset - w, kBadgeInset, w, h);
    p.drawRoundedRect(pill, kPillRadius, kPillRadius);
    p.setPen(theme::argb(theme::kWhite));
    p.drawText(pill, Qt::AlignCenter, b);
}


HomeSoundSwitch::HomeSoundSwitch(QWidget *parent) : KeyControl(parent)
{
    setObjectName("soundSwitch");
    setFixedSize(kSwitchSize, kSwitchSize);
    setCursor(Qt::PointingHandCursor);
    setFocusRingDrawnOutside();
    setMuted(false);
}

void HomeSoundSwitch::setMuted(bool muted)
{
    m_muted = muted;
    setToolTip(muted ? QStringLiteral("打开声音") : QStringLiteral("关闭声音"));
    update();
}

bool HomeSoundSwitch::event(QEvent *ev)
{
    if (ev->type() == QEvent::ToolTip && showToolTipAbove(this))
        return true;
    return KeyControl::event(ev);
}

void HomeSoundSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor grey = theme::argb(home_style::kInactive);
    paintGlyph(p, Glyph::speaker,
               QRectF((width() - kSwitchGlyph) / 2.0, (height() - kSwitchGlyph) / 2.0, kSwitchGlyph, kSwitchGlyph), grey);
    if (m_muted) {
        p.save();
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(qRadiansToDegrees(kMuteBarAngle));
        p.fillRect(QRectF(-kMuteBarW / 2.0, -kMuteBarH / 2.0, kMuteBarW, kMuteBarH), grey);
        p.restore();
    }
}

void HomeSoundSwitch::focusInEvent(QFocusEvent *ev)
{
    KeyControl::focusInEvent(ev);
    repaintRingOf(this);
}

void HomeSoundSwitch::focusOutEvent(QFocusEvent *ev)
{
    KeyControl::focusOutEvent(ev);
    repaintRingOf(this);
}


HomeSettingsButton::HomeSettingsButton(QWidget *parent) : KeyControl(parent)
{
    setObjectName("settingsButton");
    setFixedSize(kSettingsSize + 16, kSettingsSize + 16);
    setCursor(Qt::PointingHandCursor);
    setFocusRing(kRingRadius, theme::argb(home_style::kFocusMark));
    setToolTip(QStringLiteral("设置"));
}

bool HomeSettingsButton::event(QEvent *ev)
{
    if (ev->type() == QEvent::ToolTip && showToolTipAbove(this))
        return true;
    return KeyControl::event(ev);
}

void HomeSettingsButton::setHasUpdate(bool hasUpdate)
{
    m_hasUpdate = hasUpdate;
    update();
}

void HomeSettingsButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlyph(p, Glyph::gear, QRectF(8, 8, kSettingsSize, kSettingsSize), theme::argb(home_style::kInactive));
    if (m_hasUpdate) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::argb(home_style::kBadge));
        p.drawEllipse(QRectF(width() - kUpdateDotInset - kUpdateDot, kUpdateDotInset, kUpdateDot, kUpdateDot));
    }
}


#include "moc_home_rail.cpp"
