/*
 * Shows the glyph on its coloured square until MediaLoader delivers a picture to the callback in
 * setPictureUrl(), after which paintEvent() draws that picture instead.
 */
#include "presentation/contacts/dialogs/invite_badge.h"

#include "presentation/contacts/contacts_style.h"
#include "service/media/media_loader.h"
#include "ui/theme.h"
#include "utils/lifetime.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

InviteBadge::InviteBadge(ProfileGlyph glyph, QWidget *parent) : QWidget(parent), m_glyph(glyph)
{
    setObjectName("inviteBadge");
    setFixedSize(kSide, kSide);
}

void InviteBadge::setPictureUrl(const QString &url)
{
    m_picture = QImage();
    const QUrl u(url);
    if (url.isEmpty() || !MediaLoader::isFetchable(u))
        return;
    // The reply can come after the badge is gone, and no member may be touched then.
    const utils::LifetimeGuard alive = utils::guard(this);
    // Asked for in device pixels: at a ratio of 2 this is 112 × 112 for the 56 × 56 badge.
    const QSize shown(kSide * devicePixelRatio(), kSide * devicePixelRatio());
    MediaLoader::instance().requestImage(u, shown, this, [this, alive](const QImage &img) {
        if (!alive)
            return;
        m_picture = img;
        update();
    });
}

void InviteBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    if (!m_picture.isNull()) {
        p.setClipPath(clip);
        // The picture covers the whole square and its excess is cut evenly: 200 × 100 scales to
        // 112 × 56 and starts at x = -28, so the clip removes 28 on each side.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                           scaled.height()),
                    m_picture);
        return;
    }
    p.fillPath(clip, theme::argb(contacts_style::kAccent));
    const QRectF g((width() - kGlyph) / 2.0, (height() - kGlyph) / 2.0, kGlyph, kGlyph);
    paintProfileGlyph(p, m_glyph, g, theme::argb(theme::kWhite));
}
