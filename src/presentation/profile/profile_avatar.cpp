/*
 * Paints a round avatar with a presence dot and, when editable, a camera badge. setPicture()
 * stores the name's initial and asks MediaLoader for the image; the initial is drawn until an
 * image arrives, or for good if none does. The setters store their values and schedule a repaint,
 * and paintEvent() draws from that state alone. A left click on an editable avatar runs the stored
 * callback.
 */
#include "presentation/profile/profile_avatar.h"

#include "presentation/profile/profile_glyphs.h"
#include "service/media/media_loader.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {
constexpr int kSide = 2 * ProfileAvatar::kRadius;
constexpr int kMargin = 4; // room for the badge and the dot's ring outside the circle
constexpr int kDotRing = 3;
constexpr int kInitialSize = 36;
constexpr int kBadgeGlyph = 14;
} // namespace

ProfileAvatar::ProfileAvatar(QWidget *parent) : QWidget(parent)
{
    setObjectName("profileAvatar");
    setFixedSize(kSide + 2 * kMargin, kSide + 2 * kMargin);
}

QString ProfileAvatar::initialOf(const QString &name)
{
    return utils::initialOf(name).toUpper();
}

void ProfileAvatar::setPicture(const QString &url, const QString &name)
{
    m_initial = initialOf(name);
    // The same url keeps the current picture and starts no new request, while the initial still
    // follows the name.
    if (url != m_url) {
        m_url = url;
        // Dropped at once, so the previous picture is not shown under the new name while loading.
        m_picture = QImage();
        if (!url.isEmpty()) {
            const QUrl full(AppConstants::fullUrl(url));
            if (MediaLoader::isFetchable(full)) {
                // Requested in device pixels: a ratio of 2 doubles both sides, which keeps the
                // circle sharp.
                const QSize shown(kSide * devicePixelRatio(), kSide * devicePixelRatio());
                const utils::LifetimeGuard alive = utils::guard(this);
                MediaLoader::instance().requestImage(full, shown, this, [this, alive, url](const QImage &img) {
                    // alive comes first because m_url belongs to the widget. The url check drops
                    // late answers: if A is replaced by B while loading, A's image is ignored.
                    if (!alive || m_url != url)
                        return;
                    m_picture = img;
                    update();
                });
            }
        }
    }
    update();
}

void ProfileAvatar::setOnline(bool online)
{
    m_online = online;
    update();
}

void ProfileAvatar::setEditable(bool editable, std::function<void()> onClick)
{
    m_editable = editable;
    // Replaced on each call, so an empty function removes the earlier callback.
    m_onClick = std::move(onClick);
    setCursor(editable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void ProfileAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(kMargin, kMargin, kSide, kSide);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_picture.isNull()) {
        p.save();
        p.setClipPath(clip);
        // Covers the whole circle without distortion, and the clip cuts off the rest. For a circle
        // 100 across, a 400 × 200 picture becomes 200 × 100 and loses 50 on the left and right.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(circle.center().x() - scaled.width() / 2, circle.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p.drawImage(target, m_picture);
        p.restore();
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::argb(kInitialBack));
        p.drawEllipse(circle);
        p.setPen(theme::argb(kInitialText));
        p.setFont(theme::font(kInitialSize, QFont::DemiBold));
        p.drawText(circle, Qt::AlignCenter, m_initial);
    }

    // Presence at the lower right, ringed in white.
    const qreal d = kDot;
    // 0.7071 is the sine and cosine of 45°, which puts the centre on the circle's edge; y grows
    // downward, so this is the lower right.
    const QPointF dotCentre = circle.center() + QPointF(kRadius * 0.7071, kRadius * 0.7071);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::argb(theme::kWhite));
    p.drawEllipse(dotCentre, d / 2, d / 2);
    p.setBrush(theme::argb(m_online ? kOnline : kOffline));
    // Smaller than the white disc beneath by kDotRing in radius, which leaves a 3 px ring.
    p.drawEllipse(dotCentre, d / 2 - kDotRing, d / 2 - kDotRing);

    if (m_editable) {
        // The negative y offset mirrors the dot's position to the upper right.
        const QPointF badgeCentre = circle.center() + QPointF(kRadius * 0.7071, -kRadius * 0.7071);
        p.setBrush(theme::argb(theme::kWhite));
        p.drawEllipse(badgeCentre, kBadge / 2.0, kBadge / 2.0);
        p.setBrush(theme::argb(kBadgeBack));
        p.drawEllipse(badgeCentre, kBadge / 2.0 - 2, kBadge / 2.0 - 2);
        const QRectF glyph(badgeCentre.x() - kBadgeGlyph / 2.0, badgeCentre.y() - kBadgeGlyph / 2.0, kBadgeGlyph,
                           kBadgeGlyph);
        paintProfileGlyph(p, ProfileGlyph::camera, glyph, theme::argb(theme::kWhite));
    }
}

void ProfileAvatar::mouseReleaseEvent(QMouseEvent *ev)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // letting go outside cancels the click. The whole square counts, corners included.
    if (m_editable && ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()) && m_onClick)
        m_onClick();
}
