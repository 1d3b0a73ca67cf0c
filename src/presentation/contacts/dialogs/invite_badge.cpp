#include "presentation/contacts/dialogs/invite_badge.h"

#include "service/media/media_loader.h"
#include "ui/theme.h"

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
    QPointer<InviteBadge> self(this);
    const QSize shown(kSide * devicePixelRatio(), kSide * devicePixelRatio());
    MediaLoader::instance().requestImage(u, shown, this, [self](const QImage &img) {
        if (!self)
            return;
        self->m_picture = img;
        self->update();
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
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                           scaled.height()),
                    m_picture);
        return;
    }
    p.fillPath(clip, theme::argb(kBlue));
    const QRectF g((width() - kGlyph) / 2.0, (height() - kGlyph) / 2.0, kGlyph, kGlyph);
    paintProfileGlyph(p, m_glyph, g, Qt::white);
}
